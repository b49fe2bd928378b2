// The bias of the extended CIR step where the Feller condition fails by far (the README's "Step length"): the
// mean simulated discount factor to 5 years, E[exp(-integral of x)] over the model's steps from x = 0, against
// the square-root bond's closed form, in basis points of the value with one standard error. Speed 0.3; the
// volatilities and shifts of the README's table; 6-month, weekly and daily steps.
//
// The same measurement as the test ExtendedCirModel.MeanDiscountFactorsAreTheBondPriceWhenTheFellerConditionFails,
// on more paths. A plain program rather than a Google Benchmark: it measures an error, not a time.
//
//   extended_cir_discount_bias [--paths-scale x] [--threads n] [--seed n] [case ...]
//
// Paths: 2^24 on 6-month steps, 2^21 on weekly and 2^19 on daily ones, times --paths-scale; Mersenne Twister
// normals, one stream per block of 2^16 paths (seeded from --seed and the block), so that the figures do not
// depend on the threads (2 by default). Cases are numbered from 0 in the order printed; all run without any.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Analytics/models/model_extended_cir.h"
#include "Analytics/parameters/parameter_extended_cir.h"
#include "Analytics/tests/square_root_bond.h"
#include "Util/datetime.h"
#include "Vectorization/matrix.h"

namespace {

using namespace qavrek;

const datetime valuation(2024, 1, 15);
constexpr double kappa = 0.3;
constexpr int horizon_days = 1826;
constexpr size_t block = size_t{1} << 16;

struct measured_case {
  double sigma, theta;
  int step_days;
  size_t paths;
};

struct sums {
  double sum = 0.0, sum_of_squares = 0.0;
};

ptr_const<parameter_extended_cir> constant_parameter(double sigma, double theta) {
  const std::vector<datetime> far{datetime(valuation.serial() + 20000)};
  return std::make_shared<const parameter_extended_cir>(matrix<double>{{kappa}}, matrix<double>{{sigma}},
                                                        matrix<double>{{theta}}, matrix<double>{{1.0}}, far, far, far,
                                                        std::make_shared<const day_count_convention>());
}

std::vector<datetime> steps_of(int step_days) {
  std::vector<datetime> dates{valuation};
  for (int d = step_days; d < horizon_days; d += step_days) dates.emplace_back(valuation.serial() + d);
  dates.emplace_back(valuation.serial() + horizon_days);
  return dates;
}

// The discount factors of one block of paths, exp(-trapezoid integral of x) over the steps (the model's
// discounting row holds that integral less the log of its own bond price, the closed form's here only to the
// accuracy of the model's tables), summed.
sums simulate_block(const model_extended_cir& model, const std::vector<datetime>& dates, size_t seed) {
  matrix<double> states(2, block), previous, draws(1, block);
  std::vector<double> integral(block, 0.0);
  std::mt19937_64 generator(seed);
  std::normal_distribution<double> normal;
  for (size_t i = 1; i < dates.size(); ++i) {
    for (double& z : draws) z = normal(generator);
    model.evolve(change_of_measure(), i, draws, previous, states);
    const double half_tau = 0.5 * (dates[i].serial() - dates[i - 1].serial()) / 365.0;
    for (size_t p = 0; p < block; ++p) integral[p] += half_tau * (previous(0, p) + states(0, p));
  }
  sums out;
  for (double value : integral) {
    const double discount = std::exp(-value);
    out.sum += discount;
    out.sum_of_squares += discount * discount;
  }
  return out;
}

void measure(const measured_case& c, size_t threads, size_t seed) {
  const auto parameter = constant_parameter(c.sigma, c.theta);
  const std::vector<datetime> dates = steps_of(c.step_days);
  const model_extended_cir model(*parameter, valuation, dates, false);
  const size_t blocks = std::max<size_t>(1, c.paths / block);
  std::vector<sums> per_block(blocks);
  std::atomic<size_t> next{0};
  std::vector<std::thread> running;
  for (size_t t = 0; t < threads; ++t)
    running.emplace_back([&] {
      for (size_t b = next++; b < blocks; b = next++)
        per_block[b] = simulate_block(model, dates, seed + 1000003 * b + static_cast<size_t>(c.step_days));
    });
  for (auto& thread : running) thread.join();

  double sum = 0.0, sum_of_squares = 0.0;
  for (const sums& s : per_block) sum += s.sum, sum_of_squares += s.sum_of_squares;
  const double n = static_cast<double>(blocks * block);
  const double mean = sum / n;
  const double error = std::sqrt((sum_of_squares / n - mean * mean) / (n - 1.0));
  const double exact =
      square_root_bond::square_root_mean_discount_factor(kappa, c.sigma, c.theta, horizon_days / 365.0);
  std::printf("volatility %.3g, shift %.3g (4 kappa theta / sigma^2 = %.3g), %d-day steps, %zu paths: "
              "%+.2f +- %.2f bp (%.1f standard errors)\n",
              c.sigma, c.theta, 4.0 * kappa * c.theta / (c.sigma * c.sigma), c.step_days, blocks * block,
              1e4 * (mean / exact - 1.0), 1e4 * error / exact, (mean - exact) / error);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double paths_scale = 1.0;
  size_t threads = 2, seed = 20240601;
  std::vector<size_t> picked;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--paths-scale" && i + 1 < argc) {
      paths_scale = std::atof(argv[++i]);
    } else if (argument == "--threads" && i + 1 < argc) {
      threads = static_cast<size_t>(std::atoi(argv[++i]));
    } else if (argument == "--seed" && i + 1 < argc) {
      seed = static_cast<size_t>(std::atoll(argv[++i]));
    } else if (!argument.empty() && argument.find_first_not_of("0123456789") == std::string::npos) {
      picked.push_back(static_cast<size_t>(std::atoi(argument.c_str())));
    } else {
      std::printf("extended_cir_discount_bias [--paths-scale x] [--threads n] [--seed n] [case ...]\n");
      return argument == "--help" ? 0 : 1;
    }
  }
  const auto paths = [&](double base) { return static_cast<size_t>(base * paths_scale); };
  const std::vector<measured_case> cases = {
      {0.1, 0.03, 182, paths(1 << 24)},  {0.5, 0.02, 182, paths(1 << 24)},  {0.2, 0.005, 182, paths(1 << 24)},
      {0.5, 0.001, 182, paths(1 << 24)}, {0.5, 0.02, 7, paths(1 << 21)},    {0.5, 0.001, 7, paths(1 << 21)},
      {0.5, 0.02, 1, paths(1 << 19)},    {0.2, 0.005, 1, paths(1 << 19)},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    if (picked.empty() || std::find(picked.begin(), picked.end(), i) != picked.end()) measure(cases[i], threads, seed);
  return 0;
}
