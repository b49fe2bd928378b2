// The PDE manager's correlation against its grids and its diffusions' own: the cross terms take the manager's, the
// models' coefficients their sets', so the two must be one but for the rounding a file leaves.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Analytics/models/model_cheyette.h"
#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/pde_pricing/pde_manager.h"
#include "Analytics/tests/captured_log.h"
#include "Core/error.h"
#include "hjm_model_test_support.h"
#include "pde_manager_test_support.h"

namespace qavrek {
namespace {

using namespace pde_test;
using hjm_test::days;
using hjm_test::valuation;

// Model dates of every model here; the manager runs from the first to the last of them as its only
// key dates.
const std::vector<datetime> dates = days({0, 365, 1825, 3650});

// A model with the parameter set it points to, kept alive together.
template <class Parameter, class Model>
struct model_with_set {
  // Declared before model, so it is built first and model is handed a finished set; swapping the
  // two members would hand it an unbuilt one.
  Parameter parameter;
  Model model;
  template <class... Arguments>
  explicit model_with_set(Parameter set, const Arguments&... arguments)
      : parameter(std::move(set)), model(parameter, arguments...) {}
};

template <class Model, class Parameter, class... Arguments>
ptr_const<Model> model_owning(Parameter parameter, const Arguments&... arguments) {
  // One allocation holds set and model together.
  const auto both = std::make_shared<const model_with_set<Parameter, Model>>(std::move(parameter), arguments...);
  // The aliasing constructor: the result points at the model but shares ownership of the pair, so
  // the set lives as long as any copy of the model pointer.
  return ptr_const<Model>(both, &both->model);
}

// An HJM rate with the given correlation: decays 0.05, 0.35, 0.65, volatilities 1%, 0.8%, 0.6%.
ptr_const<model_markovian_hjm> hjm_model(const matrix<double>& rho) {
  // One factor per correlation row; decays and volatilities are single rows on the one date.
  const size_t n = rho.rows();
  matrix<double> decays(1, n), volatilities(1, n);
  for (size_t k = 0; k < n; ++k) {
    decays(0, k) = 0.05 + 0.3 * double(k);
    volatilities(0, k) = 0.01 - 0.002 * double(k);
  }
  return model_owning<model_markovian_hjm>(
      hjm_test::make_parameter(parameter_markovian_hjm_type::HULL_WHITE, decays, days({3650}), volatilities,
                               days({3650}), rho),
      valuation(), dates, false);
}

ptr_const<model_cheyette> cheyette_model(const matrix<double>& rho) {
  // The Cheyette set wraps an HJM set of decay 0.03 and volatility 0.01 per factor, shared through
  // a pointer.
  const auto hjm = std::make_shared<const parameter_markovian_hjm>(hjm_test::make_parameter(
      parameter_markovian_hjm_type::HULL_WHITE, matrix<double>(1, rho.rows(), 0.03), days({3650}),
      matrix<double>(1, rho.rows(), 0.01), days({3650}), rho));
  return model_owning<model_cheyette>(parameter_cheyette(hjm, matrix<double>(1, rho.rows(), 0.5), days({3650}), 0.5),
                                      valuation(), dates, false, false);
}

std::vector<ptr_const<space_grid>> grids_of(size_t count) {
  // count copies of one grid pointer: every factor gets the same grid.
  return std::vector<ptr_const<space_grid>>(count, steps_of(0.01, 5, 5));
}

using diffusions_of = std::function<std::vector<ptr_const<diffusion>>(const std::vector<ptr_const<space_grid>>&)>;

// The manager over `count` grids with the diffusions and correlation given; the error's text, or empty.
std::string refusal(const diffusions_of& diffusions, size_t count, const matrix<double>& correlation) {
  const auto grids = grids_of(count);
  const captured_log narrow_grid_warnings;  // the grids are narrow: the correlation alone is under test
  try {
    // Only the constructor is under test: it throws, or the manager is discarded at once. The
    // per-grid vectors have count entries, so a refusal comes from the diffusions' grids or the
    // correlation.
    pde_manager(diffusions(grids), key_dates({dates.front(), dates.back()}, {}, false), std::vector<size_t>(count, 5),
                grids, std::vector<size_t>(count, 3), std::vector<bool>(count, false),
                pde_scheme_type::HUNDSDORFER_VERWER, false, correlation);
  } catch (const Error& e) {
    // An Error's text is the result; other exceptions pass through and fail the test.
    return e.what();
  }
  // Empty text means the manager was built.
  return {};
}

diffusions_of one_hjm(const matrix<double>& rho) {
  // rho is captured by value, so the lambda stays valid after the caller's matrix is gone.
  return [rho](const std::vector<ptr_const<space_grid>>& grids) {
    return std::vector{pde_diffusion(dates, hjm_model(rho), grids)};
  };
}

// Prints value in format and parses it back, giving the value a text file would hold: with "%.6f",
// a becomes -0.412346.
double printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return std::strtod(text, nullptr);
}

// Applies round to every element, the diagonal included; each rounding used here leaves 1.0 as it
// is.
matrix<double> rounded(const matrix<double>& m, const std::function<double(double)>& round) {
  matrix<double> out(m.rows(), m.columns());
  for (size_t i = 0; i < m.rows(); ++i)
    for (size_t j = 0; j < m.columns(); ++j) out(i, j) = round(m(i, j));
  return out;
}

// Sixteen significant digits, so each rounding below changes them.
const double a = -0.4123456789012346, b = 0.2718281828459045, c = 0.1414213562373095;
// Symmetric with a unit diagonal; two is its upper-left block.
const matrix<double> three{{1.0, a, b}, {a, 1.0, c}, {b, c, 1.0}};
const matrix<double> two{{1.0, a}, {a, 1.0}};

struct manager_case {
  const char* label;
  diffusions_of diffusions;
  size_t grids;
  matrix<double> correlation;
  const char* expected;  // empty: taken
};

// A two-factor HJM set of correlation -0.6 priced with +0.6 left P(0, 10Y) 7.5e-3 off the curve: refused as the
// simulation refuses it, with both values, the gap, the tolerance and the mend; and a matrix that is not one row
// and column per grid. Managers of one to three factors, several diffusions and correlations rounded in a file or
// to float32 are taken.
TEST(PdeManagerCorrelation, DisagreeingOrMisshapedCorrelationsAreRefusedAndRoundedOnesTaken) {
  // Opposite signs: the gap at (1, 0) is 1.2, the figure the expected message quotes.
  const matrix<double> minus{{1.0, -0.6}, {-0.6, 1.0}}, plus{{1.0, 0.6}, {0.6, 1.0}};
  // Rounding to float moves these values by less than 1e-7, inside the 1e-6 tolerance.
  const auto f32 = [](double v) { return double(static_cast<float>(v)); };
  // Two diffusions over three grids: the two-factor HJM on grids 0 and 1, a one-factor HJM on grid
  // 2.
  const auto two_rates = [](const std::vector<ptr_const<space_grid>>& grids) {
    return std::vector{pde_diffusion(dates, hjm_model(two), {grids[0], grids[1]}),
                       pde_diffusion(dates, hjm_model({{1.0}}), {grids[2]})};
  };
  // No model holds a correlation across the two diffusions, so 0.3 and -0.2 are checked against
  // nothing; only the block of grids 0 and 1 must match the first model's a.
  matrix<double> two_rates_correlation{{1.0, a, 0.3}, {a, 1.0, -0.2}, {0.3, -0.2, 1.0}};
  matrix<double> two_rates_repaired = two_rates_correlation;
  // Moves only the entry inside the first diffusion, by 0.12, leaving the cross entries, so the
  // refusal names diffusion 0.
  two_rates_repaired(1, 0) = two_rates_repaired(0, 1) = a + 0.12;
  // Refusals match by fragment. An empty manager correlation counts as 0 off the diagonal, so a
  // set correlated -0.6 is refused and an uncorrelated one taken; rounding on either side, in the
  // set or in the manager, is taken while under 1e-6; a one-factor Cheyette diffusion spans two
  // grids and takes no matrix or the identity.
  const std::vector<manager_case> cases = {
      {"+0.6 for a set of -0.6", one_hjm(minus), 2, plus,
       "the correlation between factors 0 and 1 of diffusion 0 "
       "(qavrek::pde_test::model_pde_diffusion<qavrek::model_markovian_hjm>) is -0.6 in its model but 0.6 in the PDE "
       "manager's correlation at (1, 0): they differ by 1.2, more than the 1e-06 that rounding a correlation in a "
       "file or to float32 leaves, so the cross terms would not have the covariance that the model's coefficients "
       "take; build the manager's block from the set's `correlation()`"},
      {"no correlation for a correlated set", one_hjm(minus), 2, matrix<double>(),
       "is -0.6 in its model but 0 in the PDE manager's correlation at (1, 0)"},
      {"mended on one side", one_hjm(two), 2, rounded(two, [](double v) { return v == 1.0 ? v : v + 0.12; }),
       "they differ by 0.12, more than the 1e-06"},
      {"two rates, float32", two_rates, 3, rounded(two_rates_correlation, f32), ""},
      {"a repair on the first of two diffusions", two_rates, 3, two_rates_repaired,
       "of diffusion 0 (qavrek::pde_test::model_pde_diffusion<qavrek::model_markovian_hjm>) is -0.4123456789012346 "
       "in its model"},
      {"3 x 3 for two grids", one_hjm(two), 2, three, "the correlation must be 2 x 2 (one row and column per space "
                                                      "grid) or empty, got 3 x 3"},
      {"1 x 1 for two grids", one_hjm(two), 2, matrix<double>{{1.0}}, "must be 2 x 2"},
      {"three factors on two grids", one_hjm(three), 2, two,
       "takes grids 0 to 2 for its factors, but the manager has 2 space grids"},
      // Taken.
      {"one factor, no correlation", one_hjm({{1.0}}), 1, matrix<double>(), ""},
      {"one factor", one_hjm({{1.0}}), 1, matrix<double>{{1.0}}, ""},
      {"two factors", one_hjm(two), 2, two, ""},
      {"two factors, float32", one_hjm(two), 2, rounded(two, f32), ""},
      {"two factors, the set float32", one_hjm(rounded(two, f32)), 2, two, ""},
      {"two factors, six significant digits", one_hjm(two), 2,
       rounded(two, [](double v) { return printed("%.5e", v); }), ""},
      {"three factors, ten decimals", one_hjm(three), 3, rounded(three, [](double v) { return printed("%.10f", v); }),
       ""},
      {"three factors, six decimals", one_hjm(three), 3, rounded(three, [](double v) { return printed("%.6f", v); }),
       ""},
      {"three factors, eight significant digits", one_hjm(three), 3,
       rounded(three, [](double v) { return printed("%.7e", v); }), ""},
      {"two independent factors, no correlation", one_hjm({{1.0, 0.0}, {0.0, 1.0}}), 2, matrix<double>(), ""},
      {"two rates", two_rates, 3, two_rates_correlation, ""},
      {"Cheyette on x and y",
       [](const auto& grids) { return std::vector{pde_diffusion(dates, cheyette_model({{1.0}}), grids)}; }, 2,
       matrix<double>(), ""},
      {"Cheyette on x and y, uncorrelated grids",
       [](const auto& grids) { return std::vector{pde_diffusion(dates, cheyette_model({{1.0}}), grids)}; }, 2,
       matrix<double>{{1.0, 0.0}, {0.0, 1.0}}, ""},
  };
  // Each case builds a fresh manager; the trace names the case on failure.
  for (const manager_case& m : cases) {
    SCOPED_TRACE(m.label);
    const std::string message = refusal(m.diffusions, m.grids, m.correlation);
    // An empty expected text means the manager must be built without error; otherwise the error
    // must contain the fragment, and the whole text is printed when it does not.
    if (std::string(m.expected).empty())
      EXPECT_EQ(message, "");
    else
      EXPECT_NE(message.find(m.expected), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace qavrek
