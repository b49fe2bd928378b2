/*
 * Checks that pde_model_coefficients and pde_storage start with the shapes and values the scheme
 * relies on. Coefficient tensors take the given dimensions, but correlation gets shape {0} when it
 * is not requested. Diffusion, convection and reaction start at zero and correlation values at 1.
 * Storage keeps two zeroed result tensors in separate buffers and one default boundary key
 * grouping every entry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "PDE/scheme/pde_model_coefficients.h"
#include "PDE/scheme/pde_storage.h"

namespace qavrek {
namespace {

// True when every value is exactly 0.0; an empty tensor also passes, since std::all_of is true on
// an empty range.
bool all_zero(const tensor<double>& t) {
  return std::all_of(t.begin(), t.end(), [](double v) { return v == 0.0; });
}

TEST(ModelCoefficients, ShapesAndStartValues) {
  const std::vector<size_t> dimensions{30, 20};
  for (bool with_correlation : {false, true}) {
    const pde_model_coefficients coefficients(dimensions, with_correlation);
    EXPECT_EQ(coefficients.diffusion().shape(), dimensions);
    EXPECT_EQ(coefficients.convection().shape(), dimensions);
    EXPECT_EQ(coefficients.reaction().shape(), dimensions);
    if (with_correlation) {
      EXPECT_EQ(coefficients.correlation().shape(), dimensions);
    } else {
      // With shape {0} the loop over correlation values below runs no times, so the +1 rule is
      // checked only when correlation is requested.
      EXPECT_EQ(coefficients.correlation().shape(), std::vector<size_t>{0});
      EXPECT_TRUE(coefficients.correlation().empty());
    }
    // A coefficient that no model fills must be absent from the equation, not garbage.
    for (const tensor<double>* t : {&coefficients.diffusion(), &coefficients.convection(), &coefficients.reaction()}) {
      EXPECT_TRUE(all_zero(*t));
    }
    // The sign of a loading that no model writes is +1: the cross terms are the correlation's, not left out.
    for (double c : coefficients.correlation()) EXPECT_EQ(c, 1.0);
  }
}

TEST(ModelCoefficients, TensorsAreAlignedForTheVectorLoops) {
  pde_model_coefficients coefficients({7, 3}, true);
  for (tensor<double>* t : {&coefficients.diffusion(), &coefficients.convection(), &coefficients.reaction(),
                            &coefficients.correlation()}) {
    // Each buffer, correlation included, must start on a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t->data()) % 64, 0u);
  }
}

TEST(Storage, ShapesAndDefaultKey) {
  struct storage_case {
    size_t entries, results;
    std::vector<size_t> sizes;
  };
  // The second case has three dimensions, so the default key holds three configurations; the last
  // has no entries and so no key at all.
  for (const storage_case& c : {storage_case{1, 1, {50}}, storage_case{1, 3, {3, 40, 20}},
                                storage_case{3, 2, {2, 10}}, storage_case{0, 1, {25}}}) {
    const pde_storage storage(c.entries, c.results, c.sizes);
    EXPECT_EQ(storage.sizes(), c.sizes);
    EXPECT_EQ(storage.number_of_results(), c.results);
    EXPECT_EQ(storage.result().shape(), c.sizes);
    EXPECT_EQ(storage.previous_result().shape(), c.sizes);
    EXPECT_TRUE(all_zero(storage.result()));
    EXPECT_TRUE(all_zero(storage.previous_result()));
    // Separate buffers keep writing the new result from overwriting the previous one.
    EXPECT_NE(storage.result().data(), storage.previous_result().data());

    ASSERT_EQ(storage.entries().size(), c.entries);
    if (c.entries == 0) {
      EXPECT_TRUE(storage.boundary_configs().empty());
      continue;
    }
    // One key of default configurations, one per entry of the shape, grouping every entry.
    ASSERT_EQ(storage.boundary_configs().size(), 1u);
    // The key holds one configuration per dimension; the group holds entry indices 0 to entries -
    // 1.
    const auto& [key, group] = *storage.boundary_configs().begin();
    ASSERT_EQ(key.size(), c.sizes.size());
    for (const pde_boundary_config& config : key) {
      EXPECT_FALSE(config.is_up_floating());
      EXPECT_FALSE(config.is_down_floating());
      EXPECT_EQ(config.up_type(), pde_boundary_config::boundary_conditions_type::NO_DIFFUSION);
      EXPECT_EQ(config.down_type(), pde_boundary_config::boundary_conditions_type::NO_DIFFUSION);
    }
    std::set<size_t> all;
    for (size_t i = 0; i < c.entries; ++i) all.insert(i);
    EXPECT_EQ(group, all);
  }
}

}  // namespace
}  // namespace qavrek
