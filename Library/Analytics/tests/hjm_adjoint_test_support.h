#pragma once

// What the HJM adjoint tests share: central differences in a set's state parameters and their comparison with the
// adjoints.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/parameters/parameter_markovian_hjm.h"

namespace qavrek::hjm_test {

// The smallest step of each kind of state parameter (decays, volatilities, correlations), so that a parameter near
// zero is stepped across it by a step of its kind's size.
struct step_floors {
  double decay = 1e-2;
  double volatility = 1e-3;
  double correlation = 1e-1;
};

// Central differences of `value()` in each state parameter of `parameter`, stepped by `relative` of its size (no
// less than its kind's floor); `model` is filled again after every step and left as it was.
template <class Value>
std::vector<double> central_differences(parameter_markovian_hjm& parameter, model_markovian_hjm& model,
                                        const Value& value, double relative, const step_floors& floors = {}) {
  const size_t decays = parameter.decays().size();
  const size_t volatilities = parameter.volatilities().size();
  std::vector<double> state(parameter.state_parameters_size());
  parameter.get_state_parameters(state.data());
  std::vector<double> differences(state.size());
  for (size_t j = 0; j < state.size(); ++j) {
    const double floor = j < decays ? floors.decay : j < decays + volatilities ? floors.volatility : floors.correlation;
    const double step = relative * std::max(std::abs(state[j]), floor);
    const auto bumped_value = [&](double shift) {
      std::vector<double> bumped = state;
      bumped[j] += shift;
      parameter.set_state_parameters(bumped.data());
      model.fill();
      return value();
    };
    differences[j] = (bumped_value(step) - bumped_value(-step)) / (2.0 * step);
  }
  parameter.set_state_parameters(state.data());
  model.fill();
  return differences;
}

// Each adjoint within `relative` of its central difference, or of 1e-3 of the largest difference for derivatives
// that are (nearly) zero, where the differences carry only their absolute noise.
inline void expect_adjoints_match_differences(const std::vector<double>& adjoints,
                                              const std::vector<double>& differences,
                                              const parameter_markovian_hjm& parameter, double relative) {
  double largest = 0.0;
  for (double value : differences) largest = std::max(largest, std::abs(value));
  ASSERT_GT(largest, 0.0);
  for (size_t j = 0; j < differences.size(); ++j) {
    const double denominator = std::max(std::abs(differences[j]), 1e-3 * largest);
    EXPECT_LE(std::abs(adjoints[j] - differences[j]) / denominator, relative)
        << "state parameter " << j << " (" << parameter.decays().size() << " decays, "
        << parameter.volatilities().size() << " volatilities, then correlations): adjoint " << adjoints[j]
        << ", finite difference " << differences[j];
  }
}

}  // namespace qavrek::hjm_test
