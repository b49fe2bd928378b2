#pragma once

namespace qavrek::markovian_hjm_details {

// What the piece kernels of the Markovian HJM model (internal to the model: no public header includes them) hand to
// its adjoints. One factor over a piece: the state's decay e and the loading b, with their slopes in the decay kappa.
struct decay_and_loading {
  double decay = 1.0, decay_slope = 0.0;
  double loading = 0.0, loading_slope = 0.0;
};

// One factor over a piece, what the moments of a span add: the state's own variance v = sigma^2 integral of
// (e(end)/e(u))^2, and the per-factor integrals c of sigma^2 (e(end)/e(u)) B(u, end) and q of sigma^2 B(u, end)^2,
// with their slopes in kappa and in sigma.
struct moment_terms {
  double variance = 0.0, cross = 0.0, square = 0.0;
  double variance_kappa = 0.0, cross_kappa = 0.0, square_kappa = 0.0;
  double variance_sigma = 0.0, cross_sigma = 0.0, square_sigma = 0.0;
};

}  // namespace qavrek::markovian_hjm_details
