"""numpy and the numeric containers: vectors, matrices and tensors export their storage through the
buffer protocol, their constructors read any array of real numbers in one pass, sequences of floats
may be arrays, and a matrix whose storage the library takes over is left empty. Storage that a buffer
views stays where it is, and an argument that a call writes is none of the others."""
import ctypes
import gc
import io
import struct
import tracemalloc

import numpy
import pytest

from qavrekmodules import Analytics, Core, Instrument, Market, Util, Vectorization
import test_instrument_module as instruments

runtime_probe = pytest.importorskip("runtimeProbe")

vector, matrix, tensor = Vectorization.vector_IdE, Vectorization.matrix_IdE, Vectorization.tensor_IdE


@pytest.mark.parametrize("make, shape", [
    (lambda: vector([1.0, 2.0, 3.0]), (3,)),
    (lambda: matrix([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]), (2, 3)),
    (lambda: tensor([[[1.0], [2.0]], [[3.0], [4.0]]]), (2, 2, 1)),
])
def test_buffers_are_float64_row_major_views(make, shape):
    values = make()
    view = memoryview(values)
    assert (view.format, view.itemsize, view.shape, view.readonly) == ("d", 8, shape, False)
    assert view.c_contiguous
    array = numpy.asarray(values)
    assert array.tolist() == values.tolist()
    index = (0,) * len(shape)
    array[index] = -7.0  # numpy writes the library's storage
    assert values[index] == -7.0


def test_a_numpy_view_sees_later_writes_by_the_library():
    paths = vector(4)
    view = numpy.asarray(paths)
    assert not view.flags.owndata
    curve = Market.discountCurve(Util.datetime(2024, 1, 15), 0.05)
    curve.log_df(paths, Util.datetime(2024, 1, 15), Util.datetime(2025, 1, 14))  # 365 days: one year
    assert view.tolist() == [-0.05] * 4


def test_the_buffer_keeps_its_matrix_alive():
    values = matrix(numpy.arange(6.0).reshape(2, 3))
    view = numpy.asarray(values)
    del values
    gc.collect()
    churn = [matrix(numpy.full((2, 3), 9.0)) for _ in range(100)]  # reuses freed storage, if any
    assert view.tolist() == [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]
    del churn


def test_an_empty_container_exports_an_empty_buffer():
    assert memoryview(matrix([])).shape == (0, 0)
    assert numpy.asarray(vector(0)).shape == (0,)


def test_a_large_array_becomes_a_matrix_without_python_objects_per_value():
    source = numpy.ones((1000, 1000))
    tracemalloc.start()
    made = matrix(source)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    # A million Python floats would take 24 MB; the library's own storage is not traced.
    assert peak < 100_000
    assert made.shape() == (1000, 1000) and made[999, 999] == 1.0 and made.size() == 1_000_000


BASE = numpy.arange(12).reshape(3, 4) - 5


@pytest.mark.parametrize("array", [
    BASE.astype(numpy.float64),
    numpy.asfortranarray(BASE.astype(numpy.float64)),
    BASE.astype(numpy.int64),
    numpy.asfortranarray(BASE.astype(numpy.int32)),
    BASE.astype(numpy.int8),
    BASE.astype(">i2"),
    BASE.astype(">f8"),
    BASE.astype(numpy.float32),
    BASE.astype(numpy.float16),
    (BASE + 5).astype(numpy.uint16),
    BASE.astype(numpy.float64).T.copy().T,
    numpy.arange(24.0).reshape(3, 8)[:, ::2] * 0 + BASE,
    numpy.ascontiguousarray(BASE[::-1])[::-1],
], ids=["float64", "fortran", "int64", "fortran int32", "int8", "big-endian int16", "big-endian float64",
        "float32", "float16", "uint16", "transposed twice", "strided", "reversed rows"])
def test_arrays_of_any_real_dtype_and_order_convert(array):
    assert matrix(array).tolist() == array.astype(numpy.float64).tolist()


@pytest.mark.parametrize("make, values", [
    (lambda: vector(numpy.array([True, False, True])), [1.0, 0.0, 1.0]),
    (lambda: vector(numpy.array([2 ** 53, -3], dtype=numpy.int64)), [2.0 ** 53, -3.0]),
    (lambda: vector(numpy.arange(10.0)[::3]), [0.0, 3.0, 6.0, 9.0]),
    (lambda: vector(memoryview(vector([1.5, 2.5]))), [1.5, 2.5]),
    (lambda: tensor(numpy.arange(8.0).reshape(2, 2, 2)), [[[0.0, 1.0], [2.0, 3.0]], [[4.0, 5.0], [6.0, 7.0]]]),
    (lambda: tensor(numpy.arange(3)), [0.0, 1.0, 2.0]),
])
def test_vectors_and_tensors_from_arrays(make, values):
    assert make().tolist() == values


@pytest.mark.parametrize("make", [
    lambda: matrix([[1.0, 2.0], [3.0]]),
    lambda: matrix(numpy.array([[1.0, 2.0], [3.0]], dtype=object)),
    lambda: matrix(numpy.ones((2, 2, 2))),
    lambda: matrix([[[1.0]], [[2.0]]]),
    lambda: matrix(numpy.ones(3)),
    lambda: vector(numpy.ones((2, 2))),
    lambda: matrix(numpy.ones((2, 2), dtype=complex)),
    lambda: tensor(numpy.float64(1.0)),
])
def test_ragged_or_misshaped_arrays_are_value_errors(make):
    with pytest.raises(ValueError):
        make()


# numpy exports a date's or a duration's scalar as 8 bytes of format 'B', and refuses the buffer of their arrays.
DATES_AND_DURATIONS = {
    "a datetime64 scalar": numpy.datetime64("2024-01-02"),
    "a timedelta64 scalar": numpy.timedelta64(3, "D"),
    "a datetime64 array": numpy.array(["2024-01-02", "2024-02-02"], dtype="M8[D]"),
    "a timedelta64 array": numpy.array([[1, 2]], dtype="m8[s]"),
}


@pytest.mark.parametrize("value", DATES_AND_DURATIONS.values(), ids=DATES_AND_DURATIONS.keys())
def test_dates_and_durations_are_not_arrays_of_numbers(value):
    for make in (vector, matrix, tensor):
        with pytest.raises(ValueError, match=r"^\w+<double>\(\) argument 1: expected an array of real numbers$"):
            make(value)
    with pytest.raises((TypeError, ValueError), match=r"^discount_curve\(\) argument 3: "):
        discount_factors(value)


def discount_factors(dfs):
    curve = Market.discountCurve(Util.datetime(2024, 1, 15), [Util.datetime(2025, 1, 15), Util.datetime(2026, 1, 15)],
                                 dfs)
    return curve.df(Util.datetime(2024, 1, 15), Util.datetime(2026, 1, 15))


@pytest.mark.parametrize("dfs", [
    [0.97, 0.94], (0.97, 0.94), numpy.array([0.97, 0.94]), numpy.array([0.97, 0.5, 0.94])[::2],
    vector([0.97, 0.94]), numpy.array([0.97, 0.94], dtype=object),
])
def test_sequences_of_floats_may_be_tuples_vectors_or_arrays(dfs):
    assert discount_factors(dfs) == 0.94


@pytest.mark.parametrize("dfs, error", [
    (numpy.array([[0.97, 0.94]]), ValueError),
    (numpy.array([0.97, 0.94, 0.9]), RuntimeError),
    (numpy.array(["a", "b"]), TypeError),
    (b"ab", TypeError),
])
def test_bad_sequences_of_floats(dfs, error):
    with pytest.raises(error):
        discount_factors(dfs)


def test_a_matrix_taken_over_by_the_library_is_left_empty():
    source = matrix([[1.0, 2.0], [3.0, 4.0]])
    taker = runtime_probe.probeMatrixTaker(source)
    assert taker.sum() == 10.0
    assert source.shape() == (0, 0) and source.size() == 0 and source.tolist() == []
    assert memoryview(source).shape == (0, 0) and numpy.asarray(source).size == 0
    with pytest.raises(IndexError):
        source[0, 0]


def test_a_matrix_viewed_through_a_buffer_is_not_taken_over():
    source = matrix([[1.0, 2.0], [3.0, 4.0]])
    view = numpy.asarray(source)
    with pytest.raises(BufferError, match="viewed through a buffer"):
        runtime_probe.probeMatrixTaker(source)
    assert view.tolist() == [[1.0, 2.0], [3.0, 4.0]] and source.shape() == (2, 2)
    del view
    assert runtime_probe.probeMatrixTaker(source).sum() == 10.0 and source.shape() == (0, 0)


# The swap and spread of the Instrument tests, with loadings of two factors on their dates.
def swap_operands():
    made = instruments.swap()
    return made, list(made.all_dates()), [instruments.df(d) for d in instruments.SCHEDULE]


def loadings(count):
    return matrix([[0.1 * i, 0.02 * i * i] for i in range(count)])


def swap_gradient(output):
    _, dates, dfs = swap_operands()
    Instrument.interestRateSwap.gradient(output, loadings(len(dates)), dfs)


def swap_hessian(output):
    made, dates, dfs = swap_operands()
    made.hessian(output, 1.0, loadings(len(dates)), dfs)


def spread_hessian(output):
    made = instruments.spread()
    made.hessian(output, 1.0, loadings(len(made.all_dates())), list(made.dfs()))


# Outputs of another shape than the two-factor result, which the call would resize.
OUTPUTS_RESIZED = {
    "a swap's gradient": (lambda: vector([1.0, 2.0, 3.0, 4.0, 5.0]), swap_gradient, (2,)),
    "a swap's hessian": (lambda: matrix(numpy.arange(9.0).reshape(3, 3)), swap_hessian, (2, 2)),
    "a spread's hessian": (lambda: matrix(numpy.arange(3.0).reshape(1, 3)), spread_hessian, (2, 2)),
}
# Every route by which Python keeps the storage's address: each holds the buffer while it lives.
VIEWS = {
    "numpy array": numpy.asarray,
    "memoryview": memoryview,
    "numpy array without a copy": lambda values: numpy.array(values, copy=False),
    "numpy.frombuffer of a memoryview": lambda values: numpy.frombuffer(memoryview(values)).reshape(values.shape()),
}


@pytest.mark.parametrize("view_of", VIEWS.values(), ids=VIEWS.keys())
@pytest.mark.parametrize("make, call, shape", OUTPUTS_RESIZED.values(), ids=OUTPUTS_RESIZED.keys())
def test_an_output_viewed_through_a_buffer_keeps_its_storage(make, call, shape, view_of):
    output = make()
    before, viewed_shape = output.tolist(), output.shape()
    view = view_of(output)
    with pytest.raises(BufferError, match="^cannot resize a container whose values are viewed through an exported "
                                          r"buffer \(a numpy array or memoryview of it\)$"):
        call(output)
    # The view reads the container's own values and writes into them, not into a freed block.
    array = numpy.asarray(view)
    assert output.shape() == viewed_shape and array.tolist() == before
    array[(0,) * len(viewed_shape)] = -1.0
    assert output.tolist() == array.tolist()
    del view, array
    call(output)  # once the view has gone, the call gives the output its own shape
    assert output.shape() == shape


def test_a_reader_of_raw_bytes_that_keeps_their_address_unseen_is_refused():
    # numpy.frombuffer releases the buffer at once and keeps the address: had it been given the storage, the
    # resize below would go through and leave its array reading a freed block.
    output = vector([7.0] * 5)
    with pytest.raises(BufferError, match=r"^vector_IdE values go only to a reader that asks for their format or "
                                          r"shape .* give it memoryview\(values\)$"):
        numpy.frombuffer(output)
    with pytest.raises(BufferError, match="numpy.frombuffer"):
        numpy.frombuffer(output, dtype=numpy.uint8)
    assert output.tolist() == [7.0] * 5
    swap_gradient(output)  # no export was left counted: the output takes its own shape
    assert output.shape() == (2,)


# Readers that ask for the format or the shape, or go through a memoryview, all hold the buffer while they read.
ORDINARY_READERS = {
    "bytes": lambda values: numpy.frombuffer(bytes(values)).tolist(),
    "bytearray": lambda values: numpy.frombuffer(bytearray(values)).tolist(),
    "numpy.frombuffer of a memoryview": lambda values: numpy.frombuffer(memoryview(values)).tolist(),
    "struct through a memoryview": lambda values: list(struct.unpack_from("3d", memoryview(values))),
    "a file write through a memoryview": lambda values: numpy.frombuffer(
        written_bytes(memoryview(values))).tolist(),
    "ctypes": lambda values: list((ctypes.c_double * 3).from_buffer(values)),
    "numpy.array of a copy": lambda values: numpy.array(values).tolist(),
}


def written_bytes(view):
    stream = io.BytesIO()
    stream.write(view)
    return stream.getvalue()


@pytest.mark.parametrize("read", ORDINARY_READERS.values(), ids=ORDINARY_READERS.keys())
def test_ordinary_readers_take_the_buffer_and_give_it_back(read):
    values = vector([1.5, -2.0, 3.25])
    assert read(values) == [1.5, -2.0, 3.25]
    gc.collect()
    swap_gradient(values)  # every reader has released it: the container may be resized
    assert values.shape() == (2,)


def test_an_output_of_the_right_shape_is_written_under_its_view():
    made, dates, dfs = swap_operands()
    output = matrix(2, 2)
    view = numpy.asarray(output)
    made.hessian(output, 1.0, loadings(len(dates)), dfs)
    expected = matrix(2, 2)
    made.hessian(expected, 1.0, loadings(len(dates)), dfs)
    assert view.tolist() == expected.tolist() and view[0, 0] != 0.0


# Calls given one container both as what they write (or take over) and as what they read.
SHARED_ARGUMENTS = {
    "a swap's hessian into its loadings": (
        lambda G: swap_operands()[0].hessian(G, 1.0, G, swap_operands()[2]),
        r"^hessian\(\) argument 1: the call writes this matrix_IdE, which shares its storage with argument 3: "
        "pass another matrix_IdE$"),
    "a spread's hessian into its loadings": (
        lambda G: instruments.spread().hessian(G, 1.0, G, list(instruments.spread().dfs())),
        r"^hessian\(\) argument 1: the call writes this matrix_IdE, which shares its storage with argument 3"),
    "a change of measure of one matrix twice": (
        lambda G: Analytics.changeOfMeasure(G, G),
        r"^change_of_measure\(\) argument 1: the call takes over the storage of this matrix_IdE, which shares its "
        "storage with argument 2: pass another matrix_IdE$"),
}


@pytest.mark.parametrize("call, message", SHARED_ARGUMENTS.values(), ids=SHARED_ARGUMENTS.keys())
def test_an_argument_that_a_call_writes_is_none_of_the_others(call, message):
    loadings_of_the_swap = loadings(6)
    before = loadings_of_the_swap.tolist()
    with pytest.raises(ValueError, match=message):
        call(loadings_of_the_swap)
    assert loadings_of_the_swap.tolist() == before


@pytest.mark.parametrize("make_source", [
    lambda: numpy.array([[1.0, 2.0], [3.0, 4.0]]),
    lambda: [[1.0, 2.0], [3.0, 4.0]],
    lambda: runtime_probe.probeMatrixTaker(matrix([[1.0, 2.0], [3.0, 4.0]])).shared(),
])
def test_converted_and_borrowed_matrices_are_copied_not_emptied(make_source):
    source = make_source()
    assert runtime_probe.probeMatrixTaker(source).sum() == 10.0
    assert numpy.asarray(source).tolist() == [[1.0, 2.0], [3.0, 4.0]]


def test_the_state_parameters_base_cannot_be_instantiated():
    assert runtime_probe.probeState.__base__ is Core.aadStateParametersManager
    with pytest.raises(TypeError, match="^this class cannot be instantiated$"):
        Core.aadStateParametersManager()


@pytest.mark.parametrize("state", [
    [0.5, -1.25, 3.0], (0.5, -1.25, 3.0), numpy.array([0.5, -1.25, 3.0]), vector([0.5, -1.25, 3.0]),
])
def test_a_state_round_trips_through_a_list_and_an_array(state):
    parameters = runtime_probe.probeState(3)
    assert parameters.state_parameters_size() == 3
    assert parameters.set_state_parameters(state) == 3
    out = [0.0] * 4
    assert parameters.get_state_parameters(out) == 3
    assert out == [0.5, -1.25, 3.0, 0.0]  # items past the state are left alone
    assert parameters.set_state_parameters(numpy.array(out[:3]) * 2) == 3
    assert Core.aadStateParametersManager.get_state_parameters(parameters, out) == 3
    assert out[:3] == [1.0, -2.5, 6.0]


@pytest.mark.parametrize("call, error, message", [
    (lambda p: p.set_state_parameters([1.0, 2.0]), ValueError, "expected 3 values, got 2"),
    (lambda p: p.set_state_parameters(numpy.ones((3, 1))), ValueError, "one-dimensional"),
    (lambda p: p.get_state_parameters([0.0, 0.0]), ValueError, "the list holds 2 values, the state 3"),
    (lambda p: p.get_state_parameters((0.0, 0.0, 0.0)), TypeError, "expected a list of floats, got tuple"),
])
def test_state_sizes_are_checked(call, error, message):
    parameters = runtime_probe.probeState(3)
    with pytest.raises(error, match=message):
        call(parameters)
