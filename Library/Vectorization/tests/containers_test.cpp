/*
 * Checks the behaviour the vector, matrix, tensor and scratch_block headers promise: fresh storage
 * is zero-filled, 64-byte aligned and owning, copies are owning deep copies, moves hand storage
 * over, assignment keeps whether the destination owns, and views never free or resize. A run of
 * cases then counts exports on a container and expects every operation that would free or move the
 * storage to throw ExportedStorageError, with the address, shape and values unchanged. Each
 * operation is then expected to succeed once the last export has ended.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "Core/error.h"
#include "Vectorization/exported_storage_error.h"
#include "Vectorization/matrix.h"
#include "Vectorization/scratch_block.h"
#include "Vectorization/tensor.h"
#include "Vectorization/vector.h"

namespace qavrek {
namespace {

// The storage from aligned_buffer is promised to start at a multiple of 64 bytes.
bool is_aligned_64(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; }

// Returns true for an empty container, so zero-size shapes pass the zero-fill check without any
// element being read.
template <typename Container>
bool all_equal_to(const Container& c, double value) {
  for (double x : c)
    if (x != value) return false;
  return true;
}

struct shape_case {
  size_t rows;
  size_t columns;
};

// gtest finds PrintTo by argument lookup and uses it to show the parameter in failure messages as
// "rows x columns".
void PrintTo(const shape_case& c, std::ostream* out) { *out << c.rows << " x " << c.columns; }

class FreshMatrix : public ::testing::TestWithParam<shape_case> {};

TEST_P(FreshMatrix, IsZeroFilledAlignedAndOwning) {
  const auto [rows, columns] = GetParam();
  const matrix<double> m(rows, columns);
  EXPECT_EQ(m.rows(), rows);
  EXPECT_EQ(m.columns(), columns);
  EXPECT_EQ(m.size(), rows * columns);
  EXPECT_TRUE(m.owner());
  EXPECT_TRUE(all_equal_to(m, 0.0));
  // The 0 x 4 case keeps its shape (rows 0, columns 4) but has size 0, so the matrix must hold no
  // storage at all.
  if (m.size() == 0) {
    EXPECT_EQ(m.data(), nullptr);  // no element, no storage
  } else {
    EXPECT_TRUE(is_aligned_64(m.data()));
  }

  const vector<double> v(rows * columns);
  EXPECT_EQ(v.size(), rows * columns);
  EXPECT_TRUE(v.owner());
  EXPECT_TRUE(all_equal_to(v, 0.0));
  if (!v.empty()) {
    EXPECT_TRUE(is_aligned_64(v.data()));
  }
}

// The generator names each instance after its shape, such as "3x5"; 0 x 0 and 0 x 4 cover the
// empty cases, and 100 x 33 covers a block of 3300 elements.
INSTANTIATE_TEST_SUITE_P(Shapes, FreshMatrix,
                         ::testing::Values(shape_case{0, 0}, shape_case{0, 4}, shape_case{1, 1}, shape_case{3, 5},
                                           shape_case{7, 8}, shape_case{100, 33}),
                         [](const auto& info) {
                           return std::to_string(info.param.rows) + "x" + std::to_string(info.param.columns);
                         });

TEST(Matrix, IsRowMajor) {
  matrix<double> m{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}};
  ASSERT_EQ(m.rows(), 2u);
  ASSERT_EQ(m.columns(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(m[i], m.data() + 3 * i);
    for (size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(&m(i, j), m.data() + 3 * i + j);
      // Row i holds 3i+1 to 3i+3, so m(1, 2) is 3 * 1 + 2 + 1 = 6.
      EXPECT_EQ(m(i, j), 3.0 * i + j + 1.0);
    }
  }

  // Writing second[2] changes m(1, 2). Assigning second to the temporary view of row 0 writes
  // through, so both rows end as {4, 5, 60}.
  vector<double> second = m.row(1);  // a view: writes land in the matrix
  EXPECT_FALSE(second.owner());
  second[2] = 60.0;
  m.row(0) = second;
  EXPECT_EQ(m(0, 0), 4.0);
  EXPECT_EQ(m(0, 2), 60.0);
  EXPECT_EQ(m(1, 2), 60.0);
}

TEST(Matrix, RaggedRowsAreRefused) {
  // The column count is taken from the first row (2); the second row has 1 value, so QAVREK_CHECK
  // throws.
  EXPECT_THROW((matrix<double>{{1.0, 2.0}, {3.0}}), Error);
}

TEST(Containers, CopyIsAnOwningDeepCopyEvenOfAView) {
  std::array<double, 6> storage{1, 2, 3, 4, 5, 6};
  const matrix<double> source = matrix<double>::view(storage.data(), 2, 3);
  const vector<double> source_vector = vector<double>::view(storage.data(), 6);

  matrix<double> copy = source;
  vector<double> copy_vector = source_vector;
  EXPECT_TRUE(copy.owner());
  EXPECT_TRUE(copy_vector.owner());
  EXPECT_NE(copy.data(), storage.data());
  EXPECT_NE(copy_vector.data(), storage.data());
  EXPECT_EQ(copy.rows(), 2u);
  EXPECT_EQ(copy.columns(), 3u);
  EXPECT_TRUE(is_aligned_64(copy.data()));

  // copy(1, 2) is storage[5] in the view's layout, so the view's memory must still read 6.
  copy(1, 2) = -1.0;
  copy_vector[0] = -1.0;
  EXPECT_EQ(storage[5], 6.0);
  EXPECT_EQ(storage[0], 1.0);
  EXPECT_EQ(copy(0, 1), 2.0);
  EXPECT_EQ(copy_vector[5], 6.0);

  matrix<double> assigned(1, 1);
  // The sizes differ (1 against 6), so the owner allocates a copy of the source's buffer and takes
  // the 2 x 3 shape rather than writing through.
  assigned = copy;  // an owner takes the source's shape
  EXPECT_EQ(assigned.rows(), 2u);
  EXPECT_EQ(assigned.columns(), 3u);
  EXPECT_NE(assigned.data(), copy.data());
  EXPECT_EQ(assigned(1, 2), -1.0);
}

// A view over memory that was never heap-allocated: freeing it would be caught at once
// (crash, or the address sanitizer's bad-free report).
TEST(Containers, ViewNeverFreesTheBufferItViews) {
  std::array<double, 6> storage{};
  {
    vector<double> v = vector<double>::view(storage.data(), storage.size());
    matrix<double> m = matrix<double>::view(storage.data(), 2, 3);
    EXPECT_FALSE(v.owner());
    EXPECT_FALSE(m.owner());
    v[1] = 7.0;
    // Element (1, 0) of a 2 x 3 view lies at 1 * 3 + 0 = 3 in storage.
    m(1, 0) = 8.0;
    vector<double> moved = std::move(v);  // a moved view is still a view
    EXPECT_FALSE(moved.owner());
  }
  EXPECT_EQ(storage[1], 7.0);
  EXPECT_EQ(storage[3], 8.0);

  matrix<double> owner(2, 3, 1.5);
  { const matrix<double> view = matrix<double>::view(owner.data(), 2, 3); }
  EXPECT_TRUE(all_equal_to(owner, 1.5));  // still readable after the view's end
}

TEST(Containers, MoveHandsTheStorageOverAndLeavesTheSourceEmpty) {
  matrix<double> source(3, 4, 2.0);
  const double* storage = source.data();

  // The matrix move constructor zeroes the source's rows and columns only because the source is
  // not exported.
  matrix<double> moved(std::move(source));
  EXPECT_EQ(moved.data(), storage);
  EXPECT_TRUE(moved.owner());
  EXPECT_EQ(moved.rows(), 3u);
  EXPECT_EQ(source.data(), nullptr);
  EXPECT_EQ(source.size(), 0u);
  EXPECT_EQ(source.rows(), 0u);
  EXPECT_EQ(source.columns(), 0u);

  matrix<double> target(1, 1);
  // Both sides own, so the buffers are handed over and target's old 1 x 1 storage is released.
  target = std::move(moved);
  EXPECT_EQ(target.data(), storage);
  EXPECT_EQ(moved.data(), nullptr);
  EXPECT_EQ(moved.size(), 0u);

  vector<double> v(5, 1.0);
  const double* vector_storage = v.data();
  vector<double> w;
  w = std::move(v);
  EXPECT_EQ(w.data(), vector_storage);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.data(), nullptr);
}

TEST(Containers, AssignmentKeepsWhetherTheDestinationOwns) {
  std::array<double, 4> first{1, 2, 3, 4};
  std::array<double, 4> second{};
  vector<double> view = vector<double>::view(second.data(), 4);

  const vector<double> values = vector<double>::view(first.data(), 4);
  view = values;  // a view receives the values in its own buffer
  EXPECT_EQ(view.data(), second.data());
  EXPECT_EQ(second, first);

  // The destination is a view, so even a moved-in temporary is copied into the view's own buffer.
  view = vector<double>{5, 6, 7, 8};  // moving in changes nothing to that
  EXPECT_EQ(view.data(), second.data());
  EXPECT_EQ(second[3], 8.0);

  matrix<double> m{{1, 2}, {3, 4}};
  m.row(0) = m.row(1);
  EXPECT_EQ(m(0, 0), 3.0);
  EXPECT_EQ(m(0, 1), 4.0);

  vector<double> work(2);
  // Both sizes are 2, so the owner copies the values in place and stays an owner.
  work = m.row(0);  // an owner handed a view takes a copy: writing it leaves the matrix alone
  EXPECT_TRUE(work.owner());
  work[0] = -1.0;
  EXPECT_EQ(m(0, 0), 3.0);

  view.rebind(first.data(), 4);  // re-pointing is explicit
  EXPECT_EQ(view.data(), first.data());
  EXPECT_FALSE(view.owner());
  // second keeps the values written before rebind, which only re-points the view.
  EXPECT_EQ(second[0], 5.0);
}

TEST(Containers, AViewKeepsItsSize) {
  std::array<double, 4> storage{};
  vector<double> view = vector<double>::view(storage.data(), 4);
  const vector<double> three(3, 1.0);
  EXPECT_THROW(view = three, Error);
  EXPECT_THROW(view.resize(3), Error);
  matrix<double> matrix_view = matrix<double>::view(storage.data(), 2, 2);
  // The count stays 4 (1 x 4), but resize checks ownership first, so a view throws even without a
  // change of size.
  EXPECT_THROW(matrix_view.resize(1, 4), Error);
  EXPECT_TRUE(all_equal_to(storage, 0.0));  // nothing was written by the failed calls
}

TEST(Containers, ResizeGivesZerosOfTheNewShape) {
  matrix<double> m(2, 2, 3.0);
  m.resize(3, 5);
  EXPECT_EQ(m.rows(), 3u);
  EXPECT_EQ(m.columns(), 5u);
  EXPECT_TRUE(all_equal_to(m, 0.0));
  EXPECT_TRUE(is_aligned_64(m.data()));

  vector<double> v(4, 3.0);
  v.resize(4);
  EXPECT_TRUE(all_equal_to(v, 0.0));
  // Resizing to zero elements leaves no storage, so data() must be null.
  v.resize(0);
  EXPECT_EQ(v.data(), nullptr);
}

TEST(Containers, ImpossibleSizesThrowBadAlloc) {
  const size_t huge = std::numeric_limits<size_t>::max() / 4;
  EXPECT_THROW(vector<double> v(huge), std::bad_alloc);
  // 2^33 x 2^33 = 2^66 does not fit in a 64-bit size_t, so checked_product throws before any
  // allocation.
  EXPECT_THROW(matrix<double>(size_t(1) << 33, size_t(1) << 33), std::bad_alloc);  // rows x columns wraps
  matrix<double> m;
  // huge * 2 still fits in size_t, so here the allocation itself fails. The swap never runs, so m
  // stays empty.
  EXPECT_THROW(m.resize(huge, 2), std::bad_alloc);
  EXPECT_EQ(m.size(), 0u);
}

// Storage whose address a reader outside C++ keeps (a numpy array of the container) stays where it is: what
// would free or move it throws and leaves the container as it was, what keeps it goes on in place.
TEST(Containers, ExportedStorageStaysWhereItIs) {
  struct operation {
    const char* name;
    std::function<void(matrix<double>&)> apply;
    // Whether the operation must throw while the storage is exported.
    bool refused;
  };
  const std::vector<operation> operations = {
      {"resize to another shape", [](matrix<double>& m) { m.resize(3, 3); }, true},
      {"resize to the same shape", [](matrix<double>& m) { m.resize(2, 2); }, false},
      {"assign another shape", [](matrix<double>& m) { m = matrix<double>(3, 1, 7.0); }, true},
      {"copy another shape", [](matrix<double>& m) { const matrix<double> other(1, 1, 7.0); m = other; }, true},
      {"copy the same shape", [](matrix<double>& m) { const matrix<double> other(2, 2, 7.0); m = other; }, false},
      {"take another's storage", [](matrix<double>& m) { m = matrix<double>(2, 2, 7.0); }, true},
      {"hand its storage over", [](matrix<double>& m) { matrix<double> other(2, 2); other = std::move(m); }, true},
      {"swap", [](matrix<double>& m) { matrix<double> other(2, 2); m.swap(other); }, true},
      {"std::swap", [](matrix<double>& m) { matrix<double> other(2, 2); std::swap(m, other); }, true},
      {"rebind", [](matrix<double>& m) { m.rebind(nullptr, 0, 0); }, true},
      {"move out of", [](matrix<double>& m) { const matrix<double> moved(std::move(m)); }, false},
  };
  for (const operation& case_ : operations) {
    // Each case starts from a fresh 2 x 2 matrix, so a mutation in one case cannot leak into the
    // next.
    matrix<double> m{{1, 2}, {3, 4}};
    const double* storage = m.data();
    m.add_export();
    if (case_.refused) {
      EXPECT_THROW(case_.apply(m), ExportedStorageError) << case_.name;
      // A refused call must leave the values as well as the address untouched.
      EXPECT_EQ(m(1, 0), 3.0) << case_.name;
    } else {
      EXPECT_NO_THROW(case_.apply(m)) << case_.name;
    }
    // These checks hold for the accepted cases too: assigning the same shape copies values in
    // place, and resizing to the same shape refills with zeros in place.
    EXPECT_EQ(m.data(), storage) << case_.name;
    EXPECT_EQ(m.rows(), 2u) << case_.name;
    EXPECT_EQ(m.columns(), 2u) << case_.name;
    m.remove_export();
    // With the count back at zero, the same operation may free, move or re-point the storage.
    EXPECT_NO_THROW(case_.apply(m)) << case_.name << " once the export has ended";
  }
}

TEST(Containers, AMoveOutOfExportedStorageCopiesTheValues) {
  vector<double> v{1, 2, 3};
  v.add_export();
  const vector<double> moved(std::move(v));
  EXPECT_NE(moved.data(), v.data());
  EXPECT_EQ(std::vector<double>(moved.begin(), moved.end()), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(std::vector<double>(v.begin(), v.end()), (std::vector<double>{1, 2, 3}));
  EXPECT_THROW(v.resize(4), ExportedStorageError);
  v.remove_export();

  // The shape {2, 1, 2} gives strides {2, 2, 1}, so (1, 0, 1) lies at 1 * 2 + 0 * 2 + 1 = 3 of the
  // 4 elements.
  tensor<double> t(std::vector<size_t>{2, 1, 2}, 5.0);
  t.add_export();
  const tensor<double> taken(std::move(t));
  EXPECT_EQ(t.shape(), taken.shape());
  EXPECT_EQ(t(1, 0, 1), 5.0);
  // The size would change from 4 to 5, and the export counted on t is still live.
  EXPECT_THROW(t.resize({5}), ExportedStorageError);
  // Several readers: the storage is free to move only once the last has ended.
  t.add_export();
  t.remove_export();
  EXPECT_THROW(t.resize({5}), ExportedStorageError);
  t.remove_export();
  t.resize({5});
  EXPECT_EQ(t.size(), 5u);
}

TEST(ScratchBlock, EachResetZeroesWhatItCarvesAndKeepsItsStorage) {
  scratch_block block;
  block.reset(8);
  vector<double> v;
  matrix<double> m;
  block.carve(v, 2);
  block.carve(m, 2, 3);
  v.fill(1.0);
  m.fill(2.0);
  // 2 + 2 * 3 = 8 elements are already carved, so one more must be refused.
  EXPECT_THROW(block.carve(1), Error);  // all eight are taken
  const double* first = v.data();
  // Five elements fit in the eight already held, so m (1 x 5) must start where v started and read
  // zero.
  block.reset(5);  // smaller: the same storage, zero again
  block.carve(m, 1, 5);
  EXPECT_EQ(m.data(), first);
  for (double x : m) EXPECT_EQ(x, 0.0);
  block.reset(20);  // larger: new storage, zero
  block.carve(v, 20);
  for (double x : v) EXPECT_EQ(x, 0.0);
}

}  // namespace
}  // namespace qavrek
