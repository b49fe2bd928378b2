// The correlation manager: blocks by id, its checks and messages, and its persisted forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "Analytics/common/correlation_manager.h"
#include "Analytics/diffusion/fx/id/diffusion_fx_id.h"
#include "Analytics/diffusion/ir/id/diffusion_ir_id.h"
#include "Serialization/common/matrix_form.h"
#include "Serialization/serialization_impl.h"
#include "ids_test_support.h"

namespace qavrek::ids_test {
namespace {

// The source path that the manager's errors carry; each expected error link pairs it with the
// raising function, a line and the message.
constexpr const char* manager_file = "Library/Analytics/common/correlation_manager";

using id_list = std::vector<ptr_const<diffusion_id>>;

// A diffusion id that no registry knows.
class unregistered_id : public diffusion_id {
 public:
  // Every answer is fixed: the same hash for each instance, equality with any data_id, and a
  // discovery that adds nothing, so only its class decides how persistence treats it.
  std::string to_string() const override { return "unregistered"; }
  size_t hash() const override { return 1; }
  void discovery(const ptr_const<diffusion_id>&, const ptr_const<any_container>&,
                 std::unordered_set<ptr_const<diffusion_id>>&) const override {}

 protected:
  bool equals(const data_id&) const override { return true; }
};

ptr_const<diffusion_id> rate() { return std::make_shared<const diffusion_ir_id>(discount("OIS", "EUR")); }
ptr_const<diffusion_id> exchange() {
  // The saved forms list these two curves in this order, OIS EUR first and SOFR USD second.
  return std::make_shared<const diffusion_fx_id>(discount("OIS", "EUR"), discount("SOFR", "USD"));
}

// The rows of a matrix, to compare with expected values written out.
std::vector<std::vector<double>> rows_of(const matrix<double>& m) {
  // Copies row r as the columns() values starting at m[r], so results compare directly with nested
  // brace lists.
  std::vector<std::vector<double>> rows(m.rows());
  for (size_t r = 0; r < m.rows(); ++r) rows[r].assign(m[r], m[r] + m.columns());
  return rows;
}

// A rate id A with one factor and an exchange rate B with two, over a correlation matrix M whose entries
// off the diagonal all differ, M(i, j) = (i + j) / 10, so that every copied block shows where it came from
// (up to the transposition that a symmetric matrix does not see).
class CorrelationManager : public scratch_files {
 protected:
  const ptr_const<diffusion_id> a = rate();
  const ptr_const<diffusion_id> b = exchange();
  // Factor indices: A owns 0, B owns 1 and 2, so the A–B block holds M(0,1) = 0.1 and M(0,2) =
  // 0.2, and B's own block holds 0.3 off its diagonal.
  const matrix<double> m{{1.0, 0.1, 0.2}, {0.1, 1.0, 0.3}, {0.2, 0.3, 1.0}};
  // Each call builds a fresh id, so passing these results to the manager shows that it matches ids
  // by value, not by pointer.
  const datetime valuation_date{2024, 3, 15};
  // The counts 1 and 2 sum to 3, the size of M.
  const correlation_manager manager{valuation_date, {a, b}, {1, 2}, m};

  // The static writers and serialization::save take a shared pointer, so each call copies the
  // fixture's manager into a new one.
  ptr_const<correlation_manager> shared() const { return std::make_shared<const correlation_manager>(manager); }

  // The manager's JSON form with `correlation` in place of M.
  ordered_json json_with(const matrix<double>& correlation) const {
    // Saves the valid manager and swaps only the matrix, so a refusal on loading can come from the
    // matrix alone, with the date, counts and ids left as saved.
    auto json = ordered_json::parse(correlation_manager::json_to_string(shared()));
    matrix_to_json(json["correlation"], correlation);
    return json;
  }

  // The manager's binary form with `correlation`, of M's shape, in place of M.
  multi_process_stream binary_with(const matrix<double>& correlation) const {
    multi_process_stream saved;
    serialization::save(saved, shared());
    std::vector<unsigned char> bytes = saved.GetRawData();
    // M's nine doubles are found by their raw bytes and overwritten in place, so the row and
    // column counts and every other field keep their saved values; callers pass only 3 x 3
    // matrices.
    const auto* m_bytes = reinterpret_cast<const unsigned char*>(m.data());
    const auto m_at = std::search(bytes.begin(), bytes.end(), m_bytes, m_bytes + 9 * sizeof(double));
    if (m_at == bytes.end()) {
      // A missing pattern fails the test but still returns the unchanged stream, so the caller
      // runs on.
      ADD_FAILURE() << "M is not in the binary form";
      return saved;
    }
    const auto* values = reinterpret_cast<const unsigned char*>(correlation.data());
    std::copy(values, values + 9 * sizeof(double), m_at);
    multi_process_stream binary;
    binary.SetRawData(bytes);
    return binary;
  }
};

TEST_F(CorrelationManager, BlocksFollowTheListsGiven) {
  // Rows follow the first list's factors and columns the second's: b gives rows 1 and 2, a gives
  // column 0, so the block is M(1,0) = 0.1 and M(2,0) = 0.2.
  EXPECT_EQ(rows_of(manager.pair_correlation_matrix({b}, {a})), (std::vector<std::vector<double>>{{0.1}, {0.2}}));
  // Indices 0, 1, 2 against 1, 2: the first row is A against B's two factors, and the rest is B's
  // own block.
  EXPECT_EQ(rows_of(manager.pair_correlation_matrix({a, b}, {b})),
            (std::vector<std::vector<double>>{{0.1, 0.2}, {1.0, 0.3}, {0.3, 1.0}}));
  // Order and repeats are kept: rows b then a give indices 1, 2, 0, and a listed twice repeats
  // column 0.
  EXPECT_EQ(rows_of(manager.pair_correlation_matrix({b, a}, {a, a})),
            (std::vector<std::vector<double>>{{0.1, 0.1}, {0.2, 0.2}, {1.0, 1.0}}));
  EXPECT_EQ(rows_of(manager.pair_correlation_matrix(manager.ids(), manager.ids())), rows_of(m));
  // An empty row list still counts the columns, giving a 0 x 1 matrix rather than an error.
  const auto nothing = manager.pair_correlation_matrix({}, {a});
  EXPECT_EQ(nothing.rows(), 0u);
  EXPECT_EQ(nothing.columns(), 1u);
}

TEST_F(CorrelationManager, IdsAreFoundByValue) {
  // Ids built apart from those the manager holds.
  EXPECT_EQ(manager.number_of_factors(rate()), 1u);
  EXPECT_EQ(manager.number_of_factors(exchange()), 2u);
  // The block equals the one from the fixture's own ids, so value-equal ids land on the same
  // factor indices.
  EXPECT_EQ(rows_of(manager.pair_correlation_matrix({exchange()}, {rate()})),
            (std::vector<std::vector<double>>{{0.1}, {0.2}}));
}

TEST_F(CorrelationManager, IdWithoutFactorsHasNoBlock) {
  // Its curve is not in the fixture, so c differs by value from a and from both curves inside b.
  const auto c = std::make_shared<const diffusion_ir_id>(discount("SOFR", "USD"));
  // c sits between a and b with no factors; the counts still sum to 3, so b keeps indices 1 and 2
  // and M needs no row for c.
  const correlation_manager with_empty(valuation_date, {a, c, b}, {1, 0, 2}, m);
  EXPECT_EQ(with_empty.number_of_factors(c), 0u);
  // c adds no rows and no columns, leaving b's rows against a's column: the same 0.1 and 0.2 as
  // for ({b}, {a}).
  EXPECT_EQ(rows_of(with_empty.pair_correlation_matrix({c, b}, {a, c})),
            (std::vector<std::vector<double>>{{0.1}, {0.2}}));
}

TEST_F(CorrelationManager, IdsAreReachedByCheckedIndex) {
  EXPECT_EQ(manager.id(1), b);
  // An index equal to the number of ids is the first one refused, and the message names both
  // numbers.
  const auto error = root_cause([&] { manager.id(2); });
  EXPECT_NE(error.message.find("id index 2 is out of range: the manager holds 2 ids"), std::string::npos);
}

TEST_F(CorrelationManager, UnknownIdIsNotFound) {
  // Every failed lookup below ends in this single link from find; neither the count nor the block
  // query wraps it in an error of its own.
  const error_link not_found{"find", manager_file, 115, " id not fount in the list"};
  // Only the currency differs from a's curve, so equality by value, not by class, decides the
  // lookup.
  const auto other = std::make_shared<const diffusion_ir_id>(discount("OIS", "USD"));
  EXPECT_EQ(chain_of([&] { manager.number_of_factors(other); }), std::vector<error_link>{not_found});
  // One unknown id among known ones refuses the whole block.
  EXPECT_EQ(chain_of([&] { manager.pair_correlation_matrix({a}, {b, other}); }), std::vector<error_link>{not_found});
  // A null id ends in the same error as an unknown one.
  EXPECT_EQ(chain_of([&] { manager.number_of_factors(nullptr); }), std::vector<error_link>{not_found});
}

TEST_F(CorrelationManager, ConstructionChecksTheListsInOrder) {
  struct refusal {
    const char* label;
    id_list ids;
    std::vector<size_t> factors;
    error_link error;
  };
  // Cases run in the order the checks do: with both lists empty only the ids are reported, and the
  // size comparison is reached only when both lists hold something.
  const std::vector<refusal> refusals = {
      {"no ids nor factors", {}, {}, {"validate", manager_file, 139, "ids_ are empty!"}},
      {"no ids", {}, {1}, {"validate", manager_file, 139, "ids_ are empty!"}},
      {"no factors", {a}, {}, {"validate", manager_file, 140, "factors are empty!"}},
      {"three ids, two factors",
       {a, b, rate()},
       {1, 2},
       {"validate", manager_file, 146,
        "Expected ids_.size() == factors_.size() to be true, but got false.  factors size 2 is different from ids "
        "size 3"}},
  };
  // Building a temporary is enough, because the constructor runs the checks, and each refusal is a
  // single link raised by validate.
  for (const auto& r : refusals)
    EXPECT_EQ(chain_of([&] { correlation_manager(valuation_date, r.ids, r.factors, m); }),
              std::vector<error_link>{r.error})
        << r.label;
}

// The matrix is not checked as a correlation (its blocks are only copied out), but an entry that is no number
// would reach every simulation that reads its block.
TEST_F(CorrelationManager, EntriesThatAreNoNumbersAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct refusal {
    size_t row;
    size_t column;
    double value;
    const char* message;
  };
  const std::vector<refusal> refusals = {
      {1, 1, nan, "the correlation holds nan at (1, 1): a correlation is a finite number"},
      {0, 2, nan, "the correlation holds nan at (0, 2): a correlation is a finite number"},
      {2, 0, -infinity, "the correlation holds -inf at (2, 0): a correlation is a finite number"},
  };
  for (const auto& r : refusals) {
    matrix<double> damaged(m);
    // Only one entry changes, so (0, 2) and (2, 0) also stop mirroring each other, and -inf is
    // below -1. The message still names the non-finite value, so that check outranks the symmetry,
    // range and diagonal checks.
    damaged(r.row, r.column) = r.value;
    const auto error = root_cause([&] { correlation_manager(valuation_date, {a, b}, {1, 2}, damaged); });
    EXPECT_EQ(error.function, "validate") << r.message;
    EXPECT_EQ(error.message, r.message);
  }
}

// The matrix is a correlation matrix, as the lognormal calibrations ask of theirs: one that is not is refused
// where it enters, built or loaded from either form, not by the simulation that factors a block of it later.
// Definiteness is that simulation's check: an indefinite matrix with entries of a correlation is kept.
TEST_F(CorrelationManager, MatricesThatAreNoCorrelationMatricesAreRefusedBuiltOrLoaded) {
  struct refusal {
    const char* label;
    matrix<double> correlation;
    std::string message;
  };
  // Out-of-range entries come in mirrored pairs so that only the range check fails, and the
  // message names the one above the diagonal. The asymmetric case names (2, 1) against its mirror
  // (1, 2).
  const std::vector<refusal> refusals = {
      {"an entry above 1", {{1.0, 1.5, 0.2}, {1.5, 1.0, 0.3}, {0.2, 0.3, 1.0}},
       "the correlation holds 1.5 at (0, 1): a correlation lies in [-1, 1]"},
      {"an entry below -1", {{1.0, 0.1, 0.2}, {0.1, 1.0, -1.25}, {0.2, -1.25, 1.0}},
       "the correlation holds -1.25 at (1, 2): a correlation lies in [-1, 1]"},
      {"asymmetric", {{1.0, 0.1, 0.2}, {0.1, 1.0, 0.3}, {0.2, -0.3, 1.0}},
       "correlation matrix is not symetric: (2, 1) holds -0.3 and (1, 2) holds 0.3"},
      {"a diagonal below 1", {{1.0, 0.1, 0.2}, {0.1, 0.9, 0.3}, {0.2, 0.3, 1.0}},
       "the correlation holds 0.9 at (1, 1): a correlation matrix has 1 on its diagonal"},
      {"not square", {{1.0, 0.1}, {0.1, 1.0}, {0.2, 0.3}},
       "Expected correlation.columns() == n to be true, but got false.  the correlation is 3 x 2"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.label);
    // The same message is expected from construction, from the JSON form and, for 3 x 3 matrices,
    // from the binary form.
    const auto built = root_cause([&] { correlation_manager(valuation_date, {a, b}, {1, 2}, r.correlation); });
    EXPECT_EQ(built.function, "validate");
    EXPECT_EQ(built.message, r.message);

    const ordered_json json = json_with(r.correlation);
    ptr_const<correlation_manager> loaded;
    EXPECT_EQ(root_cause([&] { serialization::load_shared_object(json, loaded); }).message, r.message);
    // A refused load leaves the target pointer null.
    EXPECT_EQ(loaded, nullptr);

    // The binary form with the damaged matrix in place of M, where it has M's shape.
    if (r.correlation.rows() != 3 || r.correlation.columns() != 3) continue;
    multi_process_stream binary = binary_with(r.correlation);
    EXPECT_EQ(root_cause([&] { serialization::load_shared_object(binary, loaded); }).message, r.message);
    EXPECT_EQ(loaded, nullptr);
  }

  // Its entries and diagonal are those of a correlation, but its determinant is 0.19 - 2 * 0.9 *
  // 1.71 = -2.888, so it has a negative eigenvalue; the manager keeps it unchanged.
  const matrix<double> indefinite{{1.0, 0.9, -0.9}, {0.9, 1.0, 0.9}, {-0.9, 0.9, 1.0}};
  EXPECT_EQ(rows_of(correlation_manager(valuation_date, {a, b}, {1, 2}, indefinite).correlation()),
            rows_of(indefinite));
}

// Correlations as users compute them, C_ij / (s_i s_j) with s_i = sqrt(C_ii) from a covariance C, or by
// scaling the rows and then the columns of C: their diagonals and mirrored entries come out some ulps apart.
// Each is accepted, and its files, JSON and binary, load back to the same bits.
TEST_F(CorrelationManager, CorrelationsComputedFromCovariancesAreAcceptedBuiltAndLoaded) {
  // A fixed seed makes the 200 matrices the same on every run.
  std::mt19937_64 generator(20240517);
  std::normal_distribution<double> normal;
  size_t off_by_rounding = 0;
  constexpr size_t cases = 200;
  for (size_t k = 0; k < cases; ++k) {
    // Sizes cycle through 2 to 6, and the counts {1, n - 1} always sum to n, so each matrix fits
    // the two ids.
    const size_t n = 2 + k % 5;
    // A covariance from random loadings, with variances that differ by orders of magnitude.
    matrix<double> loadings(n, n);
    // Scaling a normal draw by exp of another spreads the loadings, and with them the variances
    // C_ii, over orders of magnitude.
    for (double& x : loadings) x = normal(generator) * std::exp(normal(generator));
    matrix<double> covariance(n, n);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j)
        for (size_t l = 0; l < n; ++l) covariance(i, j) += loadings(i, l) * loadings(j, l);
    std::vector<double> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = std::sqrt(covariance(i, i));
    matrix<double> correlation(n, n);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j)
        correlation(i, j) = k % 2 == 0 ? covariance(i, j) / (s[i] * s[j]) : covariance(i, j) / s[i] / s[j];
    bool exact = true;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) exact = exact && correlation(i, j) == (i == j ? 1.0 : correlation(j, i));
    if (!exact) ++off_by_rounding;

    SCOPED_TRACE("case " + std::to_string(k));
    std::shared_ptr<const correlation_manager> built;
    // A refusal stops the test at the first such case, and the trace gives its number.
    ASSERT_NO_THROW(built = std::make_shared<const correlation_manager>(valuation_date, id_list{a, b},
                                                                         std::vector<size_t>{1, n - 1}, correlation));
    // Both files are rewritten for each case, so the reads below see the current matrix.
    correlation_manager::write_to_json(path("computed.json"), built);
    correlation_manager::write_to_binary(path("computed.bin"), built);
    // Both forms must give back the very doubles that were built, not values moved by the check's
    // tolerance.
    for (const auto& loaded : {correlation_manager::read_from_json(path("computed.json")),
                               correlation_manager::read_from_binary(path("computed.bin"))})
      EXPECT_EQ(rows_of(loaded->correlation()), rows_of(correlation));
  }
  // The table is about rounding: most of its matrices are no correlation matrix to the last bit.
  EXPECT_GT(off_by_rounding, cases / 2);
}

// One tolerance, 1e-12 absolute, on the diagonal being 1, on the symmetry and on the range [-1, 1]: matrices
// just inside each are kept, just outside refused with the value to the digit that shows it, built and loaded
// from either form alike.
TEST_F(CorrelationManager, EachToleranceKeepsWhatIsInsideAndRefusesWhatIsOutside) {
  struct edge_case {
    const char* label;
    std::function<void(matrix<double>&)> change;
    std::string refusal;  // empty: accepted
  };
  // pair sets an entry and its mirror, so only the range check is tried. entry changes one entry,
  // which tries the unit-diagonal check on the diagonal and the symmetry check off it.
  const auto pair = [](size_t i, size_t j, double value) {
    return [=](matrix<double>& c) { c(i, j) = c(j, i) = value; };
  };
  const auto entry = [](size_t i, size_t j, double value) { return [=](matrix<double>& c) { c(i, j) = value; }; };
  const std::string diagonal = ": a correlation matrix has 1 on its diagonal";
  const std::string range = ": a correlation lies in [-1, 1]";
  // Each bound is probed at 0.9e-12 and 1.1e-12 past it. For example, 0.3 + 1.1e-12 lies 1.1e-12
  // from its mirror 0.3, above 1e-12, and prints as 0.3000000000011.
  const std::vector<edge_case> cases = {
      {"a diagonal 1e-13 above 1", entry(1, 1, 1.0 + 1e-13), ""},
      {"a diagonal 0.9e-12 above 1", entry(1, 1, 1.0 + 0.9e-12), ""},
      {"a diagonal 0.9e-12 below 1", entry(2, 2, 1.0 - 0.9e-12), ""},
      {"a diagonal 1.1e-12 above 1", entry(1, 1, 1.0 + 1.1e-12),
       "the correlation holds 1.0000000000011 at (1, 1)" + diagonal},
      {"a diagonal 1.1e-12 below 1", entry(0, 0, 1.0 - 1.1e-12),
       "the correlation holds 0.9999999999989 at (0, 0)" + diagonal},
      {"mirrored entries 0.9e-12 apart", entry(2, 1, 0.3 + 0.9e-12), ""},
      {"mirrored entries 1.1e-12 apart", entry(2, 1, 0.3 + 1.1e-12),
       "correlation matrix is not symetric: (2, 1) holds 0.3000000000011 and (1, 2) holds 0.3"},
      {"a pair 0.9e-12 above 1", pair(0, 1, 1.0 + 0.9e-12), ""},
      {"a pair 0.9e-12 below -1", pair(0, 2, -1.0 - 0.9e-12), ""},
      {"a pair 1.1e-12 above 1", pair(0, 1, 1.0 + 1.1e-12), "the correlation holds 1.0000000000011 at (0, 1)" + range},
      {"a pair 1.1e-12 below -1", pair(1, 2, -1.0 - 1.1e-12),
       "the correlation holds -1.0000000000011 at (1, 2)" + range},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from M, so each change shows only its own effect.
    matrix<double> correlation = m;
    c.change(correlation);
    const ordered_json json = json_with(correlation);
    // The shape stays 3 x 3, so binary_with can swap the matrix into the binary form.
    multi_process_stream binary = binary_with(correlation);

    ptr_const<correlation_manager> from_json, from_binary;
    // The constructor and both loads must agree, and an accepted case expects an empty message
    // from each.
    const std::vector<error_link> outcomes = {
        root_cause([&] { correlation_manager(valuation_date, {a, b}, {1, 2}, correlation); }),
        root_cause([&] { serialization::load_shared_object(json, from_json); }),
        root_cause([&] { serialization::load_shared_object(binary, from_binary); })};
    for (const error_link& outcome : outcomes) EXPECT_EQ(outcome.message, c.refusal);
    if (!c.refusal.empty()) continue;
    // Accepted matrices load back with the changed entry as written, not clamped to the bound.
    for (const auto& loaded : {from_json, from_binary}) {
      ASSERT_NE(loaded, nullptr);
      EXPECT_EQ(rows_of(loaded->correlation()), rows_of(correlation));
    }
  }
}

TEST_F(CorrelationManager, BlocksOutsideASmallMatrixAreRefusedNotRead) {
  // The counts call for 3 factors but the matrix is 2 x 2, and construction accepts it; only a's
  // index 0 lies inside.
  const correlation_manager small(valuation_date, {a, b}, {1, 2}, matrix<double>{{1.0, 0.5}, {0.5, 1.0}});
  EXPECT_EQ(rows_of(small.pair_correlation_matrix({a}, {a})), (std::vector<std::vector<double>>{{1.0}}));
  // b's indices 1 and 2 pass the matrix's edge, so any block touching b throws, whether b gives
  // rows or columns.
  EXPECT_THROW(small.pair_correlation_matrix({b}, {a}), Error);
  EXPECT_THROW(small.pair_correlation_matrix({a}, {b}), Error);
  // Counts so large that their sum wraps around must not lead back inside the matrix.
  const auto c = std::make_shared<const diffusion_ir_id>(discount("SOFR", "USD"));
  // c's first index is 1 + ~0, which wraps to 0 in unsigned arithmetic, so a plain sum would place
  // its block back at row 0 of M; the query must still throw.
  const correlation_manager huge(valuation_date, {a, b, c}, {1, ~size_t{0}, 2}, m);
  EXPECT_THROW(huge.pair_correlation_matrix({c}, {c}), Error);
}

TEST_F(CorrelationManager, JsonHoldsDateCountsMatrixAndIdEnvelopes) {
  const auto json = ordered_json::parse(correlation_manager::json_to_string(shared()));
  // The date is saved as its serial number in floating point.
  EXPECT_TRUE(json["valuation_date"].is_number_float());
  EXPECT_EQ(json["valuation_date"].get<double>(), valuation_date.serial());
  EXPECT_EQ(json["factors"], (ordered_json{1, 2}));
  // Counts are written as unsigned integers, not as doubles.
  for (const auto& count : json["factors"]) EXPECT_TRUE(count.is_number_unsigned());
  EXPECT_EQ(keys_of(json["correlation"]), (std::vector<std::string>{"class", "rows", "columns", "data"}));
  EXPECT_EQ(json["correlation"]["class"], "qavrek.matrix");
  EXPECT_EQ(json["correlation"]["data"][0], (ordered_json{1.0, 0.1, 0.2}));  // by column
  // Each id is an object led by its Class, and the fx id nests its two rate ids under keys of its
  // own.
  ASSERT_EQ(json["ids"].size(), 2u);
  EXPECT_EQ(json["ids"][0]["Class"], "qavrek::diffusion_ir_id");
  EXPECT_EQ(json["ids"][1]["Class"], "qavrek::diffusion_fx_id");
  EXPECT_EQ(keys_of(json["ids"][1]),
            (std::vector<std::string>{"Class", "diffusion_ir_id_domestic", "diffusion_ir_id_foreign"}));
}

TEST_F(CorrelationManager, BinaryListsEachIdUnderItsNameTwice) {
  multi_process_stream saved;
  serialization::save(saved, shared());

  // One discount curve: its class name, the definition's class name and value, then the currency's
  // class name and value.
  const auto curve = [](multi_process_stream& s, const char* definition, const char* ccy) {
    s << std::string("qavrek::discount_id") << std::string("qavrek::discount_definition") << std::string(definition)
      << std::string("qavrek::currency") << std::string(ccy);
  };
  multi_process_stream expected;
  // The header holds the class name, then the date serial.
  expected << std::string("qavrek::correlation_manager") << valuation_date.serial();
  // The number of counts as 32 bits, then each count as 64 bits.
  expected << std::uint32_t{2} << std::uint64_t{1} << std::uint64_t{2};
  // Rows and columns as 64 bits each, then the nine entries in M's storage order.
  expected << std::uint64_t{3} << std::uint64_t{3};
  expected.Push(m.data(), 9);
  // The number of ids as 32 bits; each top-level id writes its class name twice, while each rate
  // id nested in the fx id writes it once.
  expected << std::uint32_t{2};
  expected << std::string("qavrek::diffusion_ir_id") << std::string("qavrek::diffusion_ir_id");
  curve(expected, "OIS", "EUR");
  expected << std::string("qavrek::diffusion_fx_id") << std::string("qavrek::diffusion_fx_id");
  expected << std::string("qavrek::diffusion_ir_id");
  curve(expected, "OIS", "EUR");
  expected << std::string("qavrek::diffusion_ir_id");
  curve(expected, "SOFR", "USD");
  EXPECT_EQ(saved.GetRawData(), expected.GetRawData());
}

TEST_F(CorrelationManager, LoadedManagerAnswersAsTheOriginal) {
  const auto json_file = path("manager.json");
  const auto binary_file = path("manager.bin");
  correlation_manager::write_to_json(json_file, shared());
  correlation_manager::write_to_binary(binary_file, shared());
  for (const auto& loaded : {correlation_manager::read_from_json(json_file),
                             correlation_manager::read_from_binary(binary_file)}) {
    EXPECT_EQ(loaded->valuation_date().serial(), valuation_date.serial());
    // A freshly built id is found in the loaded manager too, so lookup by value survives the round
    // trip.
    EXPECT_EQ(loaded->number_of_factors(exchange()), 2u);
    EXPECT_EQ(rows_of(loaded->pair_correlation_matrix({a, b}, {b})),
              (std::vector<std::vector<double>>{{0.1, 0.2}, {1.0, 0.3}, {0.3, 1.0}}));
  }
}

TEST_F(CorrelationManager, NumbersAreAcceptedInAnyNumericEncoding) {
  auto json = ordered_json::parse(correlation_manager::json_to_string(shared()));
  // A 64-bit integer date, a float count and signed, unsigned and float entries all load to the
  // same values.
  json["valuation_date"] = static_cast<std::int64_t>(valuation_date.serial());
  json["factors"] = {1.0, 2};
  // The corners -1 and the diagonal 1 sit on the bounds and the matrix stays symmetric, so only
  // the encodings are under test.
  json["correlation"]["data"] = {{1, 0, -1}, {0u, 1.0, 0}, {-1, 0, 1u}};
  ptr_const<correlation_manager> loaded;
  serialization::load_shared_object(json, loaded);
  EXPECT_EQ(loaded->valuation_date().serial(), valuation_date.serial());
  EXPECT_EQ(loaded->factors(), (std::vector<size_t>{1, 2}));
  EXPECT_EQ(rows_of(loaded->correlation()),
            (std::vector<std::vector<double>>{{1.0, 0.0, -1.0}, {0.0, 1.0, 0.0}, {-1.0, 0.0, 1.0}}));
}

TEST_F(CorrelationManager, EveryRequiredEntryIsCheckedWhenLoading) {
  const auto saved = ordered_json::parse(correlation_manager::json_to_string(shared()));
  struct damage {
    const char* label;
    void (*apply)(ordered_json&);
    std::string innermost;
  };
  // Each case breaks one entry, and the innermost message says which read failed. The NaN at
  // data[1][0], column 1 and row 0, is reported at (0, 1); a missing id list ends in the
  // constructor's empty-list message.
  const std::vector<damage> damages = {
      {"no valuation date", [](ordered_json& j) { j.erase("valuation_date"); },
       "[json.exception.type_error.302] type must be number, but is null"},
      {"no matrix", [](ordered_json& j) { j.erase("correlation"); },
       "[json.exception.type_error.304] cannot use at() with null"},
      {"matrix without rows", [](ordered_json& j) { j["correlation"].erase("rows"); },
       "[json.exception.out_of_range.403] key 'rows' not found"},
      {"matrix without data", [](ordered_json& j) { j["correlation"].erase("data"); },
       "[json.exception.out_of_range.403] key 'data' not found"},
      {"a column too short", [](ordered_json& j) { j["correlation"]["data"][2].erase(2); },
       "[json.exception.out_of_range.401] array index 2 is out of range"},
      {"no ids", [](ordered_json& j) { j.erase("ids"); }, "ids_ are empty!"},
      {"a correlation that is no number",
       [](ordered_json& j) { j["correlation"]["data"][1][0] = std::numeric_limits<double>::quiet_NaN(); },
       "the correlation holds nan at (0, 1): a correlation is a finite number"},
      {"counts not a list", [](ordered_json& j) { j["factors"] = 2; },
       "[json.exception.type_error.305] cannot use operator[] with a numeric argument with number"},
  };
  for (const auto& d : damages) {
    ordered_json damaged = saved;
    d.apply(damaged);
    ptr_const<correlation_manager> loaded;
    const auto chain = chain_of([&] { serialization::load_shared_object(damaged, loaded); });
    ASSERT_FALSE(chain.empty()) << d.label;
    EXPECT_EQ(chain.back().message, d.innermost) << d.label;
    // The outer steps name the manager.
    EXPECT_EQ(chain.front().message.rfind("qavrek::correlation_manager: ", 0), 0u) << d.label;
    EXPECT_EQ(loaded, nullptr) << d.label;
  }
}

TEST_F(CorrelationManager, IdOfAnUnregisteredClassFailsTheLoadNamingIt) {
  auto json = ordered_json::parse(correlation_manager::json_to_string(shared()));
  json["ids"][1]["Class"] = "qavrek::diffusion_basket_id";

  multi_process_stream saved;
  serialization::save(saved, shared());
  auto bytes = saved.GetRawData();
  // Rename the second id in the binary form, keeping every length: "qavrek::diffusion_fx_id" becomes
  // "qavrek::diffusion_zz_id" in both of its copies.
  const std::string from = "qavrek::diffusion_fx_id";
  std::string text(bytes.begin(), bytes.end());
  // Searching again from at + 1 reaches the second copy. Replacing two characters keeps every
  // length, so the stream stays readable and the load fails at the class lookup.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
    text.replace(at + from.find("fx"), 2, "zz");
  multi_process_stream binary;
  binary.SetRawData(std::vector<unsigned char>(text.begin(), text.end()));

  ptr_const<correlation_manager> from_json, from_binary;
  const auto json_error = root_cause([&] { serialization::load_shared_object(json, from_json); });
  const auto binary_error = root_cause([&] { serialization::load_shared_object(binary, from_binary); });
  EXPECT_EQ(json_error.message, "The class qavrek::diffusion_basket_id is not registered for persistence");
  EXPECT_EQ(binary_error.message, "The class qavrek::diffusion_zz_id is not registered for persistence");
  // Only the JSON failure pins the function that raised it.
  EXPECT_EQ(json_error.function, "load_polymorphic");
  EXPECT_EQ(from_json, nullptr);
  EXPECT_EQ(from_binary, nullptr);
}

TEST_F(CorrelationManager, IdThatCannotBeLoadedBackIsNotSaved) {
  // Construction accepts a null id and an id of an unregistered class; saving is where both are
  // refused.
  const correlation_manager with_null(valuation_date, {a, nullptr}, {1, 2}, m);
  const correlation_manager with_stranger(valuation_date, {a, std::make_shared<const unregistered_id>()}, {1, 2}, m);
  EXPECT_THROW(correlation_manager::json_to_string(std::make_shared<const correlation_manager>(with_null)), Error);
  const auto error = root_cause(
      [&] { correlation_manager::json_to_string(std::make_shared<const correlation_manager>(with_stranger)); });
  EXPECT_NE(error.message.find("unregistered_id is not registered for persistence"), std::string::npos)
      << error.message;

  auto json = ordered_json::parse(correlation_manager::json_to_string(shared()));
  // A hand-written envelope whose Class is "null object!" is refused on loading, and the message
  // names the base type the slot needs.
  json["ids"][0] = {{"Class", "null object!"}};
  ptr_const<correlation_manager> loaded;
  EXPECT_EQ(root_cause([&] { serialization::load_shared_object(json, loaded); }).message,
            "A null object cannot stand for a qavrek::diffusion_id");
}

}  // namespace
}  // namespace qavrek::ids_test
