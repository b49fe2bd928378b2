"""Arguments whose conversion runs Python code: a numpy scalar (asked whether it is a number), a caller's
__float__ or __index__. That code may resize a container, start a long call, or let another thread do either.
Element access reads the container's shape only once the subscript and the value are converted; a call checks
its arguments and its object against the running long calls only once every argument is converted, and holds
the interpreter until it has written. An exception raised during a conversion (Ctrl-C's KeyboardInterrupt, a
RecursionError, the caller's own) passes unchanged.

A fault here writes or reads past the end of a container: those cases run in a fresh interpreter with a time
limit, so that a crash or a hang fails its row instead of the suite.
"""
import json
import numbers
import re
import sys

import numpy as np
import pytest

from qavrekmodules import Instrument, Math, Vectorization
import test_long_call_footprints as footprints
import test_long_calls as long_calls


def run_isolated(code, limit=60.0):
    """Runs code in a fresh interpreter that sees the test modules (long_calls.run_isolated); gives its standard
    output's last line as JSON. A crash, an exit with an error or a run past the limit fails the test."""
    status, output, errors = long_calls.run_isolated(code, limit)
    assert status == 0, errors
    return json.loads(output.strip().splitlines()[-1])


# ---------------------------------------------------------------------------------------------------------
# Element access after a conversion that resizes the container. A swap's gradient resizes its output vector
# to the two factors of its loadings; a matrix taken over by the library is left empty.

ELEMENT_ACCESS = """
    import json, numbers
    import numpy as np
    import runtimeProbe
    from qavrekmodules import Vectorization
    import test_numpy_interop as interop

    class Converts:
        # A number whose conversion first runs `action`.
        def __init__(self, value, action):
            self.value, self.action = value, action
        def __float__(self):
            self.action()
            return float(self.value)
        def __index__(self):
            self.action()
            return int(self.value)
    numbers.Integral.register(Converts)

    def shrink(v):
        return lambda: interop.swap_gradient(v)

    def empty(m):
        return lambda: runtimeProbe.probeMatrixTaker(m)

    def vector():
        return Vectorization.vector_IdE(np.arange(100_000.0))

    def matrix():
        return Vectorization.matrix_IdE(np.arange(90_000.0).reshape(300, 300))

    def write_vector(v):
        v[99_999] = Converts(7.0, shrink(v))

    def read_vector(v):
        return v[Converts(5_000, shrink(v))]

    def write_matrix(m):
        m[299, 299] = Converts(7.0, empty(m))

    def read_matrix(m):
        return m[Converts(299, empty(m)), 299]

    def read_matrix_by_its_second_index(m):
        return m[299, Converts(299, empty(m))]

    reference = Vectorization.vector_IdE(3)
    interop.swap_gradient(reference)
    cases = {"write_vector": (vector, write_vector), "read_vector": (vector, read_vector),
             "write_matrix": (matrix, write_matrix), "read_matrix": (matrix, read_matrix),
             "read_matrix_by_its_second_index": (matrix, read_matrix_by_its_second_index)}
    outcomes = {}
    for name, (make, access) in cases.items():
        container = make()
        try:
            outcome = ["accepted", access(container)]
        except IndexError as refusal:
            outcome = ["IndexError", str(refusal)]
        outcomes[name] = outcome + [container.tolist()]
    print(json.dumps([outcomes, reference.tolist()]))
"""

ELEMENT_REFUSALS = {
    "write_vector": "vector_IdE index 99999 is out of range for dimension 0 of size 2",
    "read_vector": "vector_IdE index 5000 is out of range for dimension 0 of size 2",
    "write_matrix": "matrix_IdE index 299 is out of range for dimension 0 of size 0",
    "read_matrix": "matrix_IdE index 299 is out of range for dimension 0 of size 0",
    "read_matrix_by_its_second_index": "matrix_IdE index 299 is out of range for dimension 0 of size 0",
}


def test_element_access_after_a_conversion_that_resizes_the_container_is_refused():
    outcomes, gradient = run_isolated(ELEMENT_ACCESS)
    for name, message in ELEMENT_REFUSALS.items():
        kind, text, values = outcomes[name]
        assert (kind, text) == ("IndexError", message), name
        # The container holds what the resize left: nothing was written.
        assert values == (gradient if "vector" in name else []), name


# One thread writes the last element of a vector in a loop, with a numpy scalar whose check runs Python code
# (the interpreter may switch threads there); the main thread shrinks the vector to two values meanwhile. Every
# write after the shrink is refused; the shrunk vector keeps its values; nothing is written past the end (a write
# there corrupts the heap: the run crashes, or the sanitizers report it).
WRITE_LOOP = """
    import json, sys, threading, time
    import numpy as np
    from qavrekmodules import Vectorization
    import test_numpy_interop as interop

    sys.setswitchinterval(1e-6)
    scalar = {scalar}
    counts = {{"accepted": 0, "refused": 0}}
    for run in range(20):
        v = Vectorization.vector_IdE(4_000)
        done = threading.Event()
        def write():
            while not done.is_set():
                try:
                    v[3_999] = scalar(1)
                    counts["accepted"] += 1
                except IndexError:
                    counts["refused"] += 1
        writer = threading.Thread(target=write)
        writer.start()
        time.sleep(0.01)
        interop.swap_gradient(v)
        shrunk = v.tolist()
        time.sleep(0.01)
        done.set()
        writer.join()
        assert v.tolist() == shrunk and len(shrunk) == 2
    print(json.dumps(counts))
"""


@pytest.mark.parametrize("scalar", ["np.float32", "np.int64"])
def test_writes_that_race_a_resize_on_another_thread_stay_within_the_vector(scalar):
    counts = run_isolated(WRITE_LOOP.format(scalar=scalar), limit=120.0)
    # Both kinds of outcome happened: the writes met the resize.
    assert counts["accepted"] > 0 and counts["refused"] > 0


def test_element_access_still_takes_numbers_that_run_python_code():
    class Half:
        def __float__(self):
            return 0.5

        def __index__(self):
            return 1
    numbers.Integral.register(Half)
    values = Vectorization.matrix_IdE(np.zeros((2, 3)))
    values[Half(), np.int64(-1)] = Half()
    values[np.uint8(0), 0] = np.float32(0.25)
    assert values.tolist() == [[0.25, 0.0, 0.0], [0.0, 0.0, 0.5]]
    assert values[Half(), 2] == 0.5 and values[-1, np.int16(2)] == 0.5
    with pytest.raises(IndexError, match="matrix_IdE takes 2 indices, got 1"):
        values[Half()]


# ---------------------------------------------------------------------------------------------------------
# A quick call whose argument's conversion starts a long call that the quick call would disturb: the quick call
# is refused, its objects keep their values and the long call's result is, to the bit, that of the call alone.

def starting(case, started):
    """A class of numbers whose conversion starts the case's long call once, on another thread (held back until
    the end of the row: it has marked its footprint when the conversion returns)."""
    class Starting:
        def __init__(self, value):
            self.value = value

        def __float__(self):
            if not started:
                started.append(footprints.LongCall(case.call, case.own))
            return float(self.value)
    numbers.Real.register(Starting)
    return Starting


def discounting_on_the_view(case, number):
    case.view.discounting(case.discounting, number(footprints.EXPIRY.serial()))


def gradient_into_the_paths(case, number):
    dates = list(footprints.instruments.swap().all_dates())
    adjoints = [number(0.5)] + [0.25] * (len(dates) - 1)
    loadings = Vectorization.matrix_IdE([[0.1 * i, 0.02 * i * i] for i in range(len(dates))])
    Instrument.interestRateSwap.gradient(case.discounting, loadings, adjoints)


def state_of_the_set(case, number):
    state = list(footprints.state_of(case.rates))
    case.rates.set_state_parameters([number(1.5 * state[0])] + state[1:])


VALUE = "by the long call interestRateSwap.simulated_value: it cannot change until the call ends$"
STARTED_BY_A_CONVERSION = {
    "a view's discount factors into the paths that a value reads, its date starting the value": (
        lambda: footprints.SimulatedValue("swap"), discounting_on_the_view,
        f"^discounting\\(\\) argument 1: the vector_IdE is read {VALUE}"),
    "a swap's gradient into those paths, an adjoint starting the value": (
        lambda: footprints.SimulatedValue("swap"), gradient_into_the_paths,
        f"^gradient\\(\\) argument 1: the vector_IdE is read {VALUE}"),
    "the state of the set that a PDE run reads, an item starting the run": (
        footprints.PdeRun, state_of_the_set,
        "^the parameterMarkovianHjm is read by the long call pdeManager.run: it cannot change until the call ends$"),
}


@pytest.mark.parametrize("make_case, write, refusal", STARTED_BY_A_CONVERSION.values(),
                         ids=STARTED_BY_A_CONVERSION.keys())
def test_a_long_call_that_a_conversion_starts_refuses_the_call_that_converts(make_case, write, refusal):
    alone = make_case().call()
    case = make_case()
    before = case.snapshot()
    started = []
    with footprints.held_back():
        with pytest.raises(RuntimeError, match=refusal):
            write(case, starting(case, started))
        during = case.snapshot()
    assert started and footprints.equal(started[0].result(), alone)
    assert during == before


@pytest.mark.parametrize("write", [discounting_on_the_view, gradient_into_the_paths])
def test_the_same_calls_with_numbers_that_start_nothing_go_through(write):
    class Plain:
        def __init__(self, value):
            self.value = value

        def __float__(self):
            return float(self.value)
    numbers.Real.register(Plain)
    given_plain, given_floats = footprints.SimulatedValue("swap"), footprints.SimulatedValue("swap")
    write(given_plain, Plain)
    write(given_floats, float)
    assert given_plain.discounting.tolist() == given_floats.discounting.tolist()


# A thread prices through the PDE manager over and over, while the main thread sets the set's state from lists of
# numpy scalars, two states in turn: every price is that of one of the two states (a state set during a run is
# refused), never a mix of both.
STATE_WHILE_PRICING = """
    import json, sys, threading, time
    import numpy as np
    import test_long_call_footprints as footprints

    sys.setswitchinterval(1e-5)
    case = footprints.PdeRun()
    first = [float(np.float32(x)) for x in footprints.state_of(case.rates)]
    second = [1.5 * first[0]] + first[1:]
    second[0] = float(np.float32(second[0]))
    prices = []
    for state in (first, second):
        case.rates.set_state_parameters(state)
        prices.append(case.call()[0])
    seen, refused, runs = set(), 0, []
    done = threading.Event()
    def price():
        while not done.is_set():
            runs.append(case.call()[0])
            time.sleep(0.001)  # a gap, for the writes to land between runs too
    pricer = threading.Thread(target=price)
    pricer.start()
    deadline = time.monotonic() + 3.0
    turn = 0
    while time.monotonic() < deadline:
        try:
            case.rates.set_state_parameters([{scalar}(x) for x in (first, second)[turn % 2]])
            turn += 1
        except RuntimeError:
            refused += 1
    done.set()
    pricer.join()
    mixed = [run for run in runs if run not in prices]
    print(json.dumps({{"runs": len(runs), "turns": turn, "refused": refused, "mixed": mixed[:5]}}))
"""


@pytest.mark.parametrize("scalar", ["np.float32", "float"])
def test_a_set_written_while_a_pde_run_reads_it_prices_from_one_state_or_the_other(scalar):
    outcome = run_isolated(STATE_WHILE_PRICING.format(scalar=scalar), limit=120.0)
    assert outcome["mixed"] == []
    # Both states were priced, and writes met runs.
    assert outcome["runs"] > 2 and outcome["turns"] > 2 and outcome["refused"] > 0


# ---------------------------------------------------------------------------------------------------------
# An exception raised while an argument is converted passes unchanged: the number check of a numpy scalar or a
# caller's class, or its __float__ / __index__.

class Raising:
    """A number whose check (its __class__, which isinstance reads) or whose conversion raises `error`."""

    def __init__(self, where, error):
        self.where, self.error = where, error

    @property
    def __class__(self):
        if self.where == "check":
            raise self.error
        return Raising

    def __float__(self):
        raise self.error

    def __index__(self):
        raise self.error


numbers.Integral.register(Raising)

CONVERSION_ERRORS = {
    "Ctrl-C in the check": (KeyboardInterrupt, lambda: KeyboardInterrupt()),
    "a RecursionError in the check": (RecursionError, lambda: RecursionError("deep")),
    "the class's own error in the check": (ZeroDivisionError, lambda: ZeroDivisionError("its own")),
}
CALLS_OF_A_NUMBER = {
    "a float": lambda x: Math.normalDistribution.density(x),
    "an item of a list of floats": lambda x: Vectorization.vector_IdE([0.5, x]),
    "an item of nested lists": lambda x: Vectorization.matrix_IdE([[0.5, x]]),
    "a size": lambda x: Vectorization.vector_IdE(x),
    "an element": lambda x: Vectorization.vector_IdE(2).__setitem__(0, x),
    "an index": lambda x: Vectorization.vector_IdE(2)[x],
}


@pytest.mark.parametrize("where", ["check", "conversion"])
@pytest.mark.parametrize("error, make", CONVERSION_ERRORS.values(), ids=CONVERSION_ERRORS.keys())
@pytest.mark.parametrize("call", CALLS_OF_A_NUMBER.values(), ids=CALLS_OF_A_NUMBER.keys())
def test_an_exception_raised_while_a_number_converts_passes_unchanged(call, error, make, where):
    raised = make()
    with pytest.raises(error) as caught:
        call(Raising(where, raised))
    assert caught.value is raised


def test_a_recursion_limit_met_in_a_numpy_scalars_check_stays_a_recursion_error():
    def at_depth(remaining):
        if remaining:
            return at_depth(remaining - 1)
        return Math.normalDistribution.density(np.float32(0.5))

    seen = set()
    limit = sys.getrecursionlimit()
    for depth in range(limit - 80, limit):
        try:
            at_depth(depth)
            seen.add("returned")
        except RecursionError:
            seen.add("RecursionError")
        except TypeError as refusal:
            seen.add(str(refusal))
    # The rows reach the limit somewhere within the check; no row turns it into a refusal of the scalar.
    assert seen == {"returned", "RecursionError"}


# SIGINT at random moments of a loop of calls given numpy scalars: every signal surfaces as KeyboardInterrupt.
INTERRUPTED_CALLS = """
    import json, os, queue, random, signal, threading, time
    import numpy as np
    from qavrekmodules import Math, Vectorization

    signal.signal(signal.SIGINT, signal.default_int_handler)
    random.seed(7)
    delays = queue.Queue()
    def send():
        while (delay := delays.get()) is not None:
            time.sleep(delay)
            os.kill(os.getpid(), signal.SIGINT)
    sender = threading.Thread(target=send)
    sender.start()
    calls = [lambda: Math.normalDistribution.density(np.float32(0.5)),
             lambda: Vectorization.vector_IdE([np.int64(1), np.float32(0.5)])]
    outcomes = {"KeyboardInterrupt": 0}
    for signal_number in range(200):
        delays.put(random.uniform(0.0, 0.002))
        try:
            while True:
                calls[signal_number % 2]()
        except KeyboardInterrupt:
            outcomes["KeyboardInterrupt"] += 1
        except Exception as other:
            name = type(other).__name__ + ": " + str(other)
            outcomes[name] = outcomes.get(name, 0) + 1
            try:
                time.sleep(1.0)  # the signal still on its way
            except KeyboardInterrupt:
                pass
    delays.put(None)
    sender.join()
    print(json.dumps(outcomes))
"""


def test_ctrl_c_during_calls_given_numpy_scalars_is_a_keyboard_interrupt():
    assert run_isolated(INTERRUPTED_CALLS) == {"KeyboardInterrupt": 200}
