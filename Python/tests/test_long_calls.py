"""Long calls: they run without the interpreter lock, so other Python threads go on, and Ctrl-C (SIGINT)
stops them at their next interruption point with KeyboardInterrupt, leaving their objects usable. An object
busy with a long call is refused to other calls until the call ends.

The calls stopped here would run for a minute or more: a stop within a generous ceiling of seconds tells
them apart from a run to the end, also on a loaded machine. How fast a stop is, bench/python_interrupt_latency.py
measures."""
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from qavrekmodules import Random

runtime_probe = pytest.importorskip("runtimeProbe")

random_type = Random.random_type
PSEUDO_RANDOM = [random_type.MERSENNE_TWISTER, random_type.WELL_19937, random_type.WELL_44497]


def generator(kind, seed=5489):
    return Random.random.random_generator_factory(kind, Random.randomSettings(seed, 1, 1))


@pytest.mark.parametrize("kind", PSEUDO_RANDOM)
def test_a_skip_far_into_the_stream_jumps_and_leaves_the_generator_usable(kind):
    # 2**40 numbers would take an hour or more to draw; a jump lands on the same numbers however it is cut.
    far, halves = generator(kind), generator(kind)
    far.discard(2 ** 40)
    halves.discard(2 ** 39)
    halves.discard(2 ** 39 - 10)
    halves.discard(10)
    values, expected = [0.0] * 3, [0.0] * 3
    far.uniforms(values, 3, 0)
    halves.uniforms(expected, 3, 0)
    assert values == expected
    assert all(0.0 <= value < 1.0 for value in values) and len(set(values)) == 3


def test_ctrl_c_stops_a_library_loop_at_its_interruption_points(sigint_after):
    spinner = runtime_probe.probeSpinner()
    sent = sigint_after(0.2)
    with pytest.raises(KeyboardInterrupt):
        spinner.spin(60.0)
    assert time.monotonic() - sent["at"] < 5.0
    assert spinner.spin(0.0) == 0


def test_a_signal_handler_that_returns_lets_the_call_finish(sigint_after):
    spinner = runtime_probe.probeSpinner()
    received = []

    def handler(number, frame):
        # Run at the call's look for signals, the spinner still busy; then the spin may end.
        try:
            spinner.spin_holding_the_lock(0.0)
            received.append("after the call")
        except RuntimeError:
            received.append("during the call")
        runtime_probe.probeSpinner.stop_spins()

    signal.signal(signal.SIGINT, handler)
    sigint_after(0.1)
    assert spinner.spin(60.0) > 0
    assert received == ["during the call"]


@pytest.mark.parametrize("kind", [random_type.WELL_19937, random_type.SOBOL, random_type.SOBOL_BROWNIAN_BRIDGE])
def test_skips_and_draws_in_chunks_give_the_stream_of_one_draw(kind):
    # Pseudo-random draws and skips run in chunks (the first of 65536 numbers); Sobol ones in one piece.
    whole = [0.0] * 300_000
    generator(kind).gaussians(whole, len(whole), 0)
    skipped = generator(kind)
    skipped.discard(123_457)
    rest = [0.0] * (len(whole) - 123_457)
    skipped.gaussians(rest, len(rest), 0)
    assert rest == whole[123_457:]


def test_a_python_thread_runs_while_another_fills_ten_million_gaussians():
    count = 10_000_000
    values = [0.0] * count
    twister = generator(random_type.MERSENNE_TWISTER)
    seen_busy, stop = [0], threading.Event()

    def ask():
        # Each busy answer is a call of this thread while the draw runs on the other.
        while not stop.is_set():
            seen_busy[0] += runtime_probe.busy(twister)

    worker = threading.Thread(target=ask)
    worker.start()
    twister.gaussians(values, count, 0)
    stop.set()
    worker.join()
    assert seen_busy[0] > 100
    assert values[-1] != 0.0


def test_an_object_busy_with_a_long_call_is_refused_elsewhere():
    spinner = runtime_probe.probeSpinner()
    taken = runtime_probe.probeSpinner.steps_taken()
    worker = threading.Thread(target=spinner.spin, args=(60.0,))
    worker.start()
    while runtime_probe.probeSpinner.steps_taken() == taken:
        pass  # until the spin is under way
    with pytest.raises(RuntimeError, match="^the probeSpinner object is busy with the long call probeSpinner.spin$"):
        spinner.spin_holding_the_lock(0.0)
    assert runtime_probe.probeSpinner().spin_holding_the_lock(0.0) == 0  # other objects go on
    runtime_probe.probeSpinner.stop_spins()
    worker.join()
    assert spinner.spin_holding_the_lock(0.0) == 0


# ---------------------------------------------------------------------------------------------------------
# Signal handlers and the interpreter's exit meet long calls where they wait for their turn. Each case runs
# in a fresh interpreter with a time limit: a wait that never ends shows as the limit passed.

TESTS = os.path.dirname(os.path.abspath(__file__))


def run_isolated(code, limit=60.0):
    """Runs code in a fresh interpreter that sees the test modules: (exit status, standard output, standard
    error); fails the test when the run outlasts the limit."""
    try:
        completed = subprocess.run([sys.executable, "-c", f"import sys; sys.path.insert(0, {TESTS!r})\n" +
                                    textwrap.dedent(code)], capture_output=True, text=True, timeout=limit)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the run did not end within {limit} s")
    return completed.returncode, completed.stdout, completed.stderr


# A Cheyette calibration ends while a spin on another thread holds the turn, so that it waits to publish its
# set until the spin ends; SIGINT arrives during that wait. A draw that another thread starts three seconds
# after the spin ends must end too. Prints what the call did, what the handler drew, whether the set holds
# the calibrated values and what the late draw gave.
PUBLICATION_WAIT = """
    import json, os, pathlib, signal, tempfile, threading, time
    import numpy as np
    import runtimeProbe
    from qavrekmodules import Random
    import test_long_call_footprints as footprints

    def calibration():
        start = footprints.one_factor_rates()
        call, driver = footprints.cheyette_calibration_of(pathlib.Path(tempfile.mkdtemp()), start)
        return start, call, driver

    def draw():
        values = [0.0] * 10
        Random.random.random_generator_factory(Random.random_type.MERSENNE_TWISTER,
                                               Random.randomSettings(5489, 1, 1)).gaussians(values, 10, 0)
        return values

    alone, call_alone, _ = calibration()
    call_alone()
    start, call, driver = calibration()
    drawn, late = [], []
    {handler}
    signal.signal(signal.SIGINT, handler)

    spinner = runtimeProbe.probeSpinner()
    taken = runtimeProbe.probeSpinner.steps_taken()
    threading.Thread(target=spinner.spin, args=(60.0,)).start()
    while runtimeProbe.probeSpinner.steps_taken() == taken:
        pass

    def signal_while_it_waits():
        while not runtimeProbe.busy(driver):
            time.sleep(0.001)
        while runtimeProbe.busy(driver):
            time.sleep(0.001)
        time.sleep(0.2)  # the calibration has ended and waits for the spin
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(1.0)
        runtimeProbe.probeSpinner.stop_spins()
        time.sleep(3.0)
        late.append(draw())

    watcher = threading.Thread(target=signal_while_it_waits)
    watcher.start()
    try:
        call()
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    watcher.join()
    published = np.array_equal(np.array(start.volatilities()), np.array(alone.volatilities()))
    print(json.dumps([outcome, drawn, published, late]))
"""

DRAW = "def handler(number, frame):\n        drawn.append(draw())"
SIGNAL_WHILE_A_PUBLICATION_WAITS = {
    # The handler's long call runs within the wait instead of waiting for the publication beneath it.
    "a handler that draws ten numbers": (DRAW, "returned", 1),
    # The calibration has ended: its set is published, as when Ctrl-C stops it during its steps.
    "Ctrl-C": ("handler = signal.default_int_handler", "KeyboardInterrupt", 0),
}


@pytest.mark.parametrize("handler, outcome, draws", SIGNAL_WHILE_A_PUBLICATION_WAITS.values(),
                         ids=SIGNAL_WHILE_A_PUBLICATION_WAITS.keys())
def test_a_signal_while_a_finished_call_waits_to_publish(handler, outcome, draws):
    status, output, errors = run_isolated(PUBLICATION_WAIT.format(handler=handler))
    assert status == 0, errors
    ten = [0.0] * 10
    generator(random_type.MERSENNE_TWISTER).gaussians(ten, 10, 0)
    assert json.loads(output) == [outcome, [ten] * draws, True, [ten]]


# A daemon thread repeats a long call while the interpreter exits: the call that ends meanwhile cannot take
# the interpreter lock back, and Python ends its thread by unwinding it.
EXIT = """
    import threading
    import runtimeProbe
    from qavrekmodules import Random
    import test_long_call_footprints as footprints
    {setup}
    running = threading.Event()

    def repeat():
        while True:
            {call}
            running.set()

    threading.Thread(target=repeat, daemon=True).start()
    running.wait()
"""

EXIT_DURING = {
    "a simulation's step": ("case = footprints.Propagation(None)",
                            "case.manager.states_initialize(); case.manager.propagate(1)"),
    "a draw into a list": ("values = [0.0] * 1_000_000\n    twister = Random.random.random_generator_factory("
                           "Random.random_type.MERSENNE_TWISTER, Random.randomSettings(5489, 1, 1))",
                           "twister.gaussians(values, len(values), 0)"),
    "a spin": ("spinner = runtimeProbe.probeSpinner()", "spinner.spin(0.01)"),
    # Its error unwinds through the end of the call, where the exit's unwind may start.
    "a call that fails": ("spinner = runtimeProbe.probeSpinner()\n"
                          "    def fail():\n"
                          "        try:\n"
                          "            spinner.spin_then_fail(0.001)\n"
                          "        except RuntimeError:\n"
                          "            pass", "fail()"),
}


@pytest.mark.parametrize("setup, call", EXIT_DURING.values(), ids=EXIT_DURING.keys())
def test_the_interpreter_exits_cleanly_while_a_daemon_thread_runs_a_long_call(setup, call):
    # The exit meets the call at a different point in each run.
    for _ in range(5):
        status, _, errors = run_isolated(EXIT.format(setup=setup, call=call))
        assert status == 0, errors


# ---------------------------------------------------------------------------------------------------------
# A fork while another thread runs a long call: the child has only the forking thread, so no long call of the
# parent runs in it. Its own calls run and publish, and the object busy in the parent is free. The child gives
# its results through a pipe or a pool; an alarm ends a child that hangs.

FORK = """
    import json, os, pathlib, signal, tempfile, threading, multiprocessing
    import numpy as np
    import runtimeProbe
    from qavrekmodules import Random
    import test_long_call_footprints as footprints

    def draw():
        values = [0.0] * 10
        Random.random.random_generator_factory(Random.random_type.MERSENNE_TWISTER,
                                               Random.randomSettings(5489, 1, 1)).gaussians(values, 10, 0)
        return values

    def calibrated_volatilities():
        start = footprints.one_factor_rates()
        call, _ = footprints.cheyette_calibration_of(pathlib.Path(tempfile.mkdtemp()), start)
        call()
        return np.array(start.volatilities()).ravel().tolist()

    spinner = runtimeProbe.probeSpinner()

    def in_child():
        signal.alarm(20)
        return [draw(), spinner.spin_holding_the_lock(0.0), calibrated_volatilities()]

    def by_fork():
        read, write = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(read)
            try:
                os.write(write, json.dumps(in_child()).encode())
            finally:
                os._exit(0)
        os.close(write)
        with os.fdopen(read, "rb") as pipe:
            data = pipe.read()
        os.waitpid(child, 0)
        return json.loads(data)

    def by_pool():
        with multiprocessing.get_context("fork").Pool(2) as pool:
            return pool.apply_async(in_child).get(timeout=20)

    alone = calibrated_volatilities()
    taken = runtimeProbe.probeSpinner.steps_taken()
    threading.Thread(target=spinner.spin, args=(60.0,)).start()
    while runtimeProbe.probeSpinner.steps_taken() == taken:
        pass
    try:
        print(json.dumps([{fork}(), alone]))
    finally:
        runtimeProbe.probeSpinner.stop_spins()
"""


@pytest.mark.parametrize("fork", ["by_fork", "by_pool"])
def test_a_child_forked_during_a_long_call_runs_its_own(fork):
    status, output, errors = run_isolated(FORK.format(fork=fork))
    assert status == 0, errors
    (drawn, spin, volatilities), alone = json.loads(output)
    ten = [0.0] * 10
    generator(random_type.MERSENNE_TWISTER).gaussians(ten, 10, 0)
    assert drawn == ten and spin == 0 and volatilities == alone


# ---------------------------------------------------------------------------------------------------------
# The first long calls of a process, started on many threads at once: none may wait for another that holds
# the interpreter lock. A short switch interval hands the lock over often, where a first call once deadlocked
# about every other run; each run is a fresh interpreter, several at a time.

FIRST_CALLS = """
    import sys, threading
    from qavrekmodules import Random
    sys.setswitchinterval(1e-4)
    start = threading.Barrier(8)

    def draw():
        values = [0.0] * 1000
        twister = Random.random.random_generator_factory(Random.random_type.MERSENNE_TWISTER,
                                                         Random.randomSettings(5489, 1, 1))
        start.wait()
        twister.gaussians(values, len(values), 0)
        assert values[-1] != 0.0

    threads = [threading.Thread(target=draw) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
"""

# Two sub-interpreters draw at once: each makes its interpreter's first long call.
SUB_INTERPRETERS = r"""
    import threading
    import _xxsubinterpreters as interpreters
    draw = "\n".join([
        "from qavrekmodules import Random",
        "values = [0.0] * 100000",
        "Random.random.random_generator_factory(Random.random_type.MERSENNE_TWISTER,",
        "                                       Random.randomSettings(5489, 1, 1)).gaussians(values, len(values), 0)",
        "assert values[-1] != 0.0"])
    failures = []

    def run(interpreter):
        try:
            interpreters.run_string(interpreter, draw)
        except Exception as failure:
            failures.append(repr(failure))

    threads = [threading.Thread(target=run, args=(interpreters.create(),)) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures, failures
"""


@pytest.mark.parametrize("code", [FIRST_CALLS, SUB_INTERPRETERS], ids=["threads", "sub-interpreters"])
def test_first_long_calls_on_many_threads_at_once_all_end(code):
    runs = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True) for _ in range(8)]
    hung = 0
    for run in runs:
        try:
            _, errors = run.communicate(timeout=30)
            assert run.returncode == 0, errors
        except subprocess.TimeoutExpired:
            run.kill()
            run.communicate()
            hung += 1
    assert hung == 0
