#include "Analytics/models/model_markovian_hjm.h"

#include <cmath>
#include <cstddef>

#include "Analytics/models/hull_white_kernel.h"
#include "Analytics/models/markovian_hjm_kernel.h"
#include "Analytics/models/model_markovian_hjm_loading_walk.h"

// The runs of the factors' scales: where each falls or rises, the run loadings the tables hold, and a loading from a
// model date across runs.

namespace qavrek {
namespace {

using markovian_hjm_details::hull_white_kernel;
using markovian_hjm_details::visit_piece_kernel;

// Whether a factor's scale rises on an interval of decay kappa, in a model that spans `span` years.
bool scale_rises(parameter_markovian_hjm_type type, double kappa, double span) {
  return visit_piece_kernel(type, [=](auto kernel) { return kernel.scale_rises(kappa, span); });
}

}  // namespace

// Per factor, the runs of intervals on which its scale keeps falling or keeps rising. A decay above -1/H, H the
// model's span in years, counts as falling: its scale grows by less than e over the whole model, which costs the
// falling side's differences less than that factor, and a decay near zero keeps the tables' meaning on both sides.
void model_markovian_hjm::fill_runs() {
  const size_t m = model_dates_.size();
  const size_t n = number_of_factors();
  std::fill(run_boundary_.begin(), run_boundary_.end(), 0);
  scales_fall_ = true;
  // Where no scale rises, a loading is at most e times its span, unless a decay after the last date lets it grow.
  const double* last = parameter_->decays()[parameter_->decays().rows() - 1];
  last_rows_fall_ = visit_piece_kernel(parameter_->model_type(), [last, n](auto kernel) {
    return std::none_of(last, last + n, [](double kappa) { return decltype(kernel)::scale_may_grow(kappa); });
  });
  if (!any_scale_rises()) {
    // One falling run a factor, from the first model date to the last.
    std::fill(run_rising_.begin(), run_rising_.end(), 0);
    std::fill(run_start_.begin(), run_start_.end(), 0);
    std::fill(run_end_.begin(), run_end_.end(), m - 1);
    loadings_bounded_ = last_rows_fall_;
    return;
  }
  const double span = year_fraction(model_dates_.front(), model_dates_.back());
  for (size_t k = 0; k < n; ++k) {
    for (size_t i = 0; i + 1 < m; ++i) {
      run_rising_[run_entry(i, k)] = scale_rises(parameter_->model_type(), whole_interval(i).kappa[k], span) ? 1 : 0;
      if (rising(i, k)) scales_fall_ = false;
      const bool continues = i > 0 && rising(i, k) == rising(i - 1, k);
      run_start_[run_entry(i, k)] = continues ? run_start(i - 1, k) : i;
      if (i > 0 && !continues) run_boundary_[i] = 1;
    }
    for (size_t i = m - 1; i-- > 0;)
      run_end_[run_entry(i, k)] = i + 2 < m && rising(i, k) == rising(i + 1, k) ? run_end(i + 1, k) : i + 1;
    // The last date belongs to the run of the interval before it.
    run_rising_[run_entry(m - 1, k)] = run_rising_[run_entry(m - 2, k)];
    run_start_[run_entry(m - 1, k)] = run_start(m - 2, k);
    run_end_[run_entry(m - 1, k)] = m - 1;
  }
  loadings_bounded_ = scales_fall_ && last_rows_fall_;
}

bool model_markovian_hjm::any_scale_rises() const {
  const double span = year_fraction(model_dates_.front(), model_dates_.back());
  const size_t n = number_of_factors();
  for (size_t i = 0; i + 1 < model_dates_.size(); ++i) {
    const double* kappa = parameter_->decays()[decays_row_after(i)];
    for (size_t k = 0; k < n; ++k)
      if (scale_rises(parameter_->model_type(), kappa[k], span)) return true;
  }
  return false;
}

// Falling runs: H_i = b_i + e_{i+1}/e_i H_{i+1} from the run's last date (H = 0) back; rising runs: F_{i+1} =
// e_i/e_{i+1} F_i + the interval's loading measured at its end, from the run's first date (F = 0) on. Each a sum of
// positive terms with weights at most 1.
void model_markovian_hjm::fill_loadings() {
  const size_t m = model_dates_.size();
  const size_t n = number_of_factors();
  peak_loading_.fill(0.0);
  if (scales_fall_) {
    // One falling run a factor: H_i = B(t_i, t_last), the last row 0.
    for (size_t i = m - 1; i-- > 0;)
      for (size_t k = 0; k < n; ++k)
        run_loadings_(i, k) = interval_loading_(i, k) + interval_decay_(i, k) * run_loadings_(i + 1, k);
    return;
  }
  for (size_t k = 0; k < n; ++k) {
    for (size_t start = 0; start + 1 < m; start = run_end(start, k)) {
      const size_t end = run_end(start, k);
      if (!rising(start, k)) {
        for (size_t i = end; i-- > start;)
          run_loadings_(i, k) =
              interval_loading_(i, k) + interval_decay_(i, k) * (i + 1 == end ? 0.0 : run_loadings_(i + 1, k));
        continue;
      }
      double loading = 0.0;
      run_loadings_(start, k) = 0.0;
      for (size_t i = start; i < end; ++i) {
        loading = rising_step(i, k, loading);
        // The run's last date belongs to the next run, unless it is the last model date.
        if (i + 1 < end || end + 1 == m) run_loadings_(i + 1, k) = loading;
      }
      peak_loading_(end, k) = loading;
    }
  }
}

double model_markovian_hjm::rising_step(size_t i, size_t k, double loading) const {
  const interval_piece p = whole_interval(i);
  // Rising scales are HULL_WHITE's: at -kappa its piece's decay is e_i / e_{i+1} = e^{kappa tau} < 1 and its loading
  // the integral over the interval measured at its end.
  double decay = 0.0;
  const double end_loading = hull_white_kernel::loading_and_decay(-p.kappa[k], p.tau, decay);
  return decay * loading + end_loading;
}

size_t model_markovian_hjm::runs_passed(size_t k, size_t a, size_t j, double& passed, double& scale) const {
  size_t p = a;
  passed = 0.0;
  scale = 1.0;
  for (size_t end = run_end(p, k); end < j; end = run_end(p, k)) {
    const double s = std::exp(log_scale_between(p, end, k));
    passed += scale * run_loading(k, p, end, s);
    scale *= s;
    p = end;
  }
  return p;
}

void model_markovian_hjm::loadings_from_date(size_t a, size_t j, const double* tail, double* out) const {
  for (size_t k = 0; k < number_of_factors(); ++k) {
    double passed = 0.0;
    double scale = 1.0;
    const size_t p = run_end(a, k) < j ? runs_passed(k, a, j, passed, scale) : a;
    const double s = std::exp(log_scale_between(p, j, k));
    double current = run_loading(k, p, j, s);
    if (tail != nullptr) current += s * tail[k];
    out[k] = passed + scale * current;
  }
}

}  // namespace qavrek
