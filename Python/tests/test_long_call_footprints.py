"""Long calls' footprints: while a long call runs, every object it reads or writes, and what those objects
hold (the sets under diffusions, the HJM set inside a Cheyette set, the swaps of a spread, the views of a
simulation), is refused to whatever would change it, and keeps its values; a second call that would write an
object the first writes is refused the same way, so that two calls never both publish into it. A numpy view
exported before the call, which nothing can stop writing, is the exception: the call reads a private copy
taken as it starts, and the write is kept.

Each table holds one long call back after it has marked its footprint and before it reads anything (the
runtime probe's gate: a publication that waits until it is released, which long calls starting meanwhile
wait for), tries one writer of one object of the footprint meanwhile, then lets the call run. A refused
writer leaves its object's values as they were; either way the call's result is, to the bit, that of the
same call run alone on objects built the same way. A writer that is itself a long call is started on a
thread: refused, it ends at once; accepted, it waits for its turn like the call, and its outcome is read
once both have run.
"""
import contextlib
import gc
import re
import struct
import sys
import threading
import time
import tracemalloc

import numpy as np
import pytest

from qavrekmodules import Analytics, Core, Instrument, Market, Random, Util, Vectorization
import test_analytics_models as models
import test_instrument_module as instruments
import test_analytics_simulation as hjm_setup

analyticsProbe = pytest.importorskip("analyticsProbe")
runtimeProbe = pytest.importorskip("runtimeProbe")

HJM_TYPE = Analytics.parameter_markovian_hjm_type
VALUATION = hjm_setup.VALUATION


@contextlib.contextmanager
def held_back():
    """Long calls that start within the block wait for their turn until it ends."""
    gate = threading.Thread(target=runtimeProbe.probeGate.hold)
    gate.start()
    while not runtimeProbe.probeGate.held():
        pass
    try:
        yield
    finally:
        runtimeProbe.probeGate.release()
        gate.join()


class LongCall:
    """A long call on another thread. Once built, the call has been refused (ended) or has marked its
    footprint and its own object busy (waiting for its turn while held back). The wait for that mark gives up
    after a few seconds, so that a call that marks nothing fails its row instead of hanging the suite."""

    def __init__(self, call, own):
        self.outcome = {}
        self.thread = threading.Thread(target=self._run, args=(call,))
        self.thread.start()
        deadline = time.monotonic() + 5.0
        while self.thread.is_alive() and not runtimeProbe.busy(own) and time.monotonic() < deadline:
            pass

    def _run(self, call):
        try:
            self.outcome["result"] = call()
        except RuntimeError as refusal:
            self.outcome["refused"] = str(refusal)

    def result(self):
        self.thread.join()
        if "refused" in self.outcome:
            raise RuntimeError(self.outcome["refused"])
        return self.outcome["result"]


def attempt(write, case):
    """Runs a writer while the call is held back: the text of its refusal, None for a write done, or the long
    call it started and that waits for its turn."""
    try:
        started = write(case)
    except (RuntimeError, ValueError, TypeError, BufferError) as refusal:
        return str(refusal)
    if isinstance(started, LongCall):
        if not started.thread.is_alive():
            return started.outcome.get("refused", started)
        return started
    return None


def run_table(case, make_case, write, refusal):
    """Runs the case's call held back with one writer meanwhile; checks the writer's outcome against the
    expected refusal (a pattern; None: the write is kept) and the call's result against a run alone. Gives
    what the writer started, for the rows that look further."""
    alone = make_case().call()
    before = case.snapshot()
    with held_back():
        call = LongCall(case.call, case.own)
        outcome = attempt(write, case)
        during = case.snapshot()
    result = call.result()
    if refusal is None:
        assert not isinstance(outcome, str), outcome
    else:
        assert isinstance(outcome, str), "the writer was not refused"
        assert refusal.search(outcome) is not None, outcome
        assert during == before
    assert equal(result, alone)
    if isinstance(outcome, LongCall):
        outcome.thread.join()
    return outcome


def equal(a, b):
    return all(np.array_equal(x, y) for x, y in zip(a, b)) and len(a) == len(b)


def refused(pattern):
    return re.compile(pattern)


def state_of(parameters):
    values = [0.0] * parameters.state_parameters_size()
    parameters.get_state_parameters(values)
    return tuple(values)


def moved(parameters, factor=1.5):
    """The set's state with its first value scaled: another valid state."""
    values = list(state_of(parameters))
    values[0] *= factor
    return values


def move(parameters):
    parameters.set_state_parameters(moved(parameters))


def cheyette_on(parameters, factors=1):
    """A Cheyette set built on the HJM set: writing it writes the HJM set."""
    return Analytics.parameterCheyette(parameters, Vectorization.matrix_IdE(np.zeros((1, factors))),
                                       [Util.datetime(2025, 1, 15)], 0.0)


def black_karasinski_on(parameters):
    """A Black-Karasinski set built on the one-factor HJM set: writing it writes the HJM set."""
    return Analytics.parameterBlackKarasinski(parameters, [-3.0], [Util.datetime(2025, 1, 15)])


def one_factor_rates():
    """A Hull-White set on the grids of the HJM driver of hjm_setup.cms_targets (six calibration dates, three
    expiries 1Y, 2Y, 3Y after VALUATION), which the Cheyette driver's expiries are too."""
    dates = [Util.datetime(2025 + k, 1, 15) for k in range(6)]
    return Analytics.parameterMarkovianHjm(np.full((6, 1), 0.05), np.array([[0.010], [0.011], [0.012]]),
                                           np.array([[1.0]]), dates, dates[:3], hjm_setup.convention(),
                                           HJM_TYPE.HULL_WHITE)


def cheyette_calibration_of(tmp_path, parameters):
    """A long call that calibrates a Cheyette set on `parameters`, writing it: (the call, its driver)."""
    config = models.targets(tmp_path, ["1Y", "2Y", "3Y"], [[0.75, 1.0, 1.3]] * 3 + [[1.0]] * 3)
    driver = Analytics.calibrationIrCheyette(VALUATION, Market.discountCurve(VALUATION, 0.03), config,
                                             hjm_setup.convention())
    axis = ["1Y", "2Y", "3Y", "4Y", "5Y"]
    quoted = [0.01, 0.02, 0.03, 0.04, 0.05]
    nodes = np.tile([0.30 * (k / 0.03) ** -0.4 for k in quoted], (len(axis), len(axis), 1))
    surface = Market.irVolatilitySurface(VALUATION, axis, axis, quoted, Vectorization.tensor_IdE(nodes))
    return (lambda: driver.calibrate(surface, models.cheyette_settings(), parameters)), driver


# ---------------------------------------------------------------------------------------------------------
# The HJM calibration reads its start, its correlation and the targets' curve

class HjmCalibration:
    def __init__(self, tmp_path):
        self.tmp_path = tmp_path
        self.curve = hjm_setup.discount_curve()
        self.driver = Analytics.calibrationIrHjm(VALUATION, self.curve, hjm_setup.cms_targets(tmp_path),
                                                 hjm_setup.convention())
        self.surface = hjm_setup.flat_surface()
        self.correlation = Vectorization.matrix_IdE(np.array([[1.0, 0.3], [0.3, 1.0]]))
        self.start = hjm_setup.grid_start(np.array([[1.0, 0.3], [0.3, 1.0]]))
        self.own = self.driver

    def call(self):
        return [state_of(self.driver.calibrate(self.surface, self.correlation, hjm_setup.hjm_settings(20), [],
                                               self.start))]

    def snapshot(self):
        return state_of(self.start), self.correlation.tolist()


HJM_CALL = "by the long call calibrationIrHjm.calibrate: it cannot change until the call ends$"
HJM_WRITERS = {
    "start's state": (lambda case: move(case.start),
                      refused(f"^the parameterMarkovianHjm is read {HJM_CALL}")),
    "start's state through its base": (
        lambda case: Core.aadStateParametersManager.set_state_parameters(case.start, moved(case.start)),
        refused(f"^the parameterMarkovianHjm is read {HJM_CALL}")),
    "a Cheyette set on the start": (
        lambda case: move(cheyette_on(case.start, 2)),
        refused(f"^the parameterCheyette holds a parameterMarkovianHjm that is read {HJM_CALL}")),
    "a Cheyette calibration of the start": (
        lambda case: LongCall(*cheyette_calibration_of(case.tmp_path, case.start)),
        refused(f"^the parameterMarkovianHjm is read {HJM_CALL}")),
    "correlation by subscript": (lambda case: case.correlation.__setitem__((0, 1), 0.9),
                                 refused(f"^the matrix_IdE is read {HJM_CALL}")),
    "correlation through a numpy view taken meanwhile": (
        lambda case: np.asarray(case.correlation).__setitem__((0, 1), 0.9),
        refused("^assignment destination is read-only$")),
    "correlation through a memoryview taken meanwhile": (
        lambda case: memoryview(case.correlation).__setitem__((0, 1), 0.9),
        refused("^cannot modify read-only memory$")),
    # Python reports the refused buffer in its own words.
    "correlation through a buffer asked for writing": (lambda case: struct.pack_into("d", case.correlation, 8, 0.9),
                                                       refused("^argument must be read-write bytes-like object")),
    "correlation handed over to a constructor": (lambda case: runtimeProbe.probeMatrixTaker(case.correlation),
                                                 refused(f"argument 1: the matrix_IdE is read {HJM_CALL}")),
    "a second calibration by the driver": (
        lambda case: case.driver.calibrate(case.surface, case.correlation, hjm_setup.hjm_settings(20)),
        refused("^the calibrationIrHjm object is busy with the long call calibrationIrHjm.calibrate$")),
    "the curve of the targets": (lambda case: case.curve.finalize(VALUATION),
                                 refused(f"^the discountCurve is read {HJM_CALL}")),
}


@pytest.mark.parametrize("write, refusal", HJM_WRITERS.values(), ids=HJM_WRITERS.keys())
def test_the_hjm_calibration_refuses_changes_of_what_it_reads(tmp_path, write, refusal):
    run_table(HjmCalibration(tmp_path), lambda: HjmCalibration(tmp_path), write, refusal)


def test_the_hjm_calibration_reads_a_correlation_viewed_before_it_through_a_private_copy(tmp_path):
    # Nothing stops a view exported before the call from writing: the write is kept, the call does not see it.
    case = HjmCalibration(tmp_path)
    view = np.asarray(case.correlation)

    def write(_):
        view[0, 1] = view[1, 0] = 0.9

    run_table(case, lambda: HjmCalibration(tmp_path), write, None)
    assert case.correlation.tolist() == [[1.0, 0.9], [0.9, 1.0]]
    # The same write before the call changes its result: the private copy is what kept it out.
    changed = HjmCalibration(tmp_path)
    changed.correlation[0, 1] = changed.correlation[1, 0] = 0.9
    assert not equal(changed.call(), HjmCalibration(tmp_path).call())


# ---------------------------------------------------------------------------------------------------------
# The Cheyette calibration writes its HJM set through a private copy, published when it ends

class CheyetteCalibration:
    def __init__(self, tmp_path):
        self.tmp_path = tmp_path
        self.start = one_factor_rates()
        self.calibrate, self.driver = cheyette_calibration_of(tmp_path, self.start)
        self.own = self.driver

    def call(self):
        fitted = self.calibrate()
        return [state_of(fitted), state_of(self.start)]

    def snapshot(self):
        return state_of(self.start)


CHEYETTE_CALL = "by the long call calibrationIrCheyette.calibrate: it cannot change until the call ends$"
CHEYETTE_WRITERS = {
    "the set's state": (lambda case: move(case.start),
                        refused(f"^the parameterMarkovianHjm is written {CHEYETTE_CALL}")),
    "the set's state through its base": (
        lambda case: Core.aadStateParametersManager.set_state_parameters(case.start, moved(case.start)),
        refused(f"^the parameterMarkovianHjm is written {CHEYETTE_CALL}")),
    "a Cheyette set on the set": (
        lambda case: move(cheyette_on(case.start)),
        refused(f"^the parameterCheyette holds a parameterMarkovianHjm that is written {CHEYETTE_CALL}")),
    "a second calibration of the set": (lambda case: LongCall(*cheyette_calibration_of(case.tmp_path, case.start)),
                                        refused(f"^the parameterMarkovianHjm is written {CHEYETTE_CALL}")),
    "a Black-Karasinski set on the set": (
        lambda case: move(black_karasinski_on(case.start)),
        refused(f"^the parameterBlackKarasinski holds a parameterMarkovianHjm that is written {CHEYETTE_CALL}")),
}


@pytest.mark.parametrize("write, refusal", CHEYETTE_WRITERS.values(), ids=CHEYETTE_WRITERS.keys())
def test_the_cheyette_calibration_refuses_changes_of_the_set_it_writes(tmp_path, write, refusal):
    run_table(CheyetteCalibration(tmp_path), lambda: CheyetteCalibration(tmp_path), write, refusal)


def test_an_hjm_calibration_from_the_set_that_a_cheyette_calibration_writes_reads_it_as_before(tmp_path):
    # A reader of the set is no writer: it runs, and the calibration publishes once it has ended.
    case = CheyetteCalibration(tmp_path)
    hjm = HjmCalibration(tmp_path)
    hjm.start = case.start
    alone = HjmCalibration(tmp_path)
    alone.start = one_factor_rates()
    settings = Analytics.calibrationHjmSettings(1, (0.001, 0.03), (0.001, 1.0), HJM_TYPE.HULL_WHITE, False, 20,
                                                True, False, 1e-12, 0.0, False, True)

    def calibrate(driver_case):
        return state_of(driver_case.driver.calibrate(driver_case.surface, np.eye(1), settings, [], driver_case.start))

    outcome = run_table(case, lambda: CheyetteCalibration(tmp_path),
                        lambda _: LongCall(lambda: calibrate(hjm), hjm.driver), None)
    assert outcome.result() == calibrate(alone)


# ---------------------------------------------------------------------------------------------------------
# A long step of a simulation reads its diffusions, their parameter sets and curves, and writes its views

PROPAGATE_DATES = [VALUATION, Util.datetime(2024, 7, 15), Util.datetime(2025, 1, 15)]
PROPAGATE_PATHS = 1 << 16  # two factors: a long step


class Propagation:
    def __init__(self, tmp_path, rates=None, cheyette=None):
        self.tmp_path = tmp_path
        self.curve = hjm_setup.discount_curve()
        self.rates = rates or one_factor_rates()
        self.cheyette = cheyette or cheyette_on(one_factor_rates())
        self.diffusions = [Analytics.diffusionIrMarkovianHjm(PROPAGATE_DATES, self.curve, self.rates),
                           Analytics.diffusionIrCheyette(PROPAGATE_DATES, self.curve, self.cheyette)]
        self.manager = self.on(self.diffusions)
        self.own = self.manager
        # An equity spot's view that reads the rate's view, which the step rewrites in place.
        spot = Analytics.diffusionEquityLognormal(PROPAGATE_DATES, 100.0, self.curve, models.lognormal())
        states = [Vectorization.matrix_IdE(np.zeros((1, PROPAGATE_PATHS))) for _ in range(2)]
        self.equity_view = Analytics.diffusion.create_market_data(spot, spot, *states, [self.manager.data(0)])

    @staticmethod
    def on(diffusions):
        config = Analytics.randomConfig(Random.random_type.MERSENNE_TWISTER, 3, PROPAGATE_PATHS,
                                        len(PROPAGATE_DATES), 2)
        manager = Analytics.simulationManager(diffusions, [Analytics.changeOfMeasure() for _ in diffusions],
                                              np.eye(2), config, PROPAGATE_DATES)
        manager.states_initialize()
        return manager

    @staticmethod
    def discounting(manager):
        values = []
        for i in range(2):
            output = Vectorization.vector_IdE(PROPAGATE_PATHS)
            Analytics.diffusion.diffusion_discount_curve(manager.data(i)).discounting(output, PROPAGATE_DATES[1])
            values.append(np.array(output))
        return values

    def call(self):
        self.manager.propagate(1)
        return self.discounting(self.manager)

    def snapshot(self):
        return state_of(self.rates), state_of(self.cheyette)


def second_propagation(case):
    other = Propagation.on(case.diffusions)

    def step():
        other.propagate(1)
        return Propagation.discounting(other)

    return LongCall(step, other)


PROPAGATE_CALL = "by the long call simulationManager.propagate: it cannot change until the call ends$"
PROPAGATE_WRITERS = {
    "the rate's set": (lambda case: move(case.rates),
                       refused(f"^the parameterMarkovianHjm is read {PROPAGATE_CALL}")),
    "the rate's set through its base": (
        lambda case: Core.aadStateParametersManager.set_state_parameters(case.rates, moved(case.rates)),
        refused(f"^the parameterMarkovianHjm is read {PROPAGATE_CALL}")),
    "a Cheyette set on the rate's set": (
        lambda case: move(cheyette_on(case.rates)),
        refused(f"^the parameterCheyette holds a parameterMarkovianHjm that is read {PROPAGATE_CALL}")),
    "a Cheyette calibration of the rate's set": (
        lambda case: LongCall(*cheyette_calibration_of(case.tmp_path, case.rates)),
        refused(f"^the parameterMarkovianHjm is read {PROPAGATE_CALL}")),
    "the Cheyette diffusion's set": (lambda case: move(case.cheyette),
                                     refused(f"^the parameterCheyette is read {PROPAGATE_CALL}")),
    "the HJM set inside the Cheyette set": (
        lambda case: move(case.cheyette.parameters()),
        refused(f"^the parameterMarkovianHjm is read {PROPAGATE_CALL}")),
    "the diffusions' curve": (lambda case: case.curve.finalize(VALUATION),
                              refused(f"^the discountCurve is read {PROPAGATE_CALL}")),
    "a start of the simulation": (
        lambda case: case.manager.states_initialize(),
        refused("^the simulationManager object is busy with the long call simulationManager.propagate$")),
    "a second simulation of the same diffusions": (second_propagation, None),
    "an equity view on the rate's view of the step": (
        lambda case: case.equity_view.finalize(PROPAGATE_DATES[1]),
        refused("^the marketData holds a discountCurve that is changed in place by the long call "
                "simulationManager.propagate: it cannot be read until the call ends$")),
}


@pytest.mark.parametrize("write, refusal", PROPAGATE_WRITERS.values(), ids=PROPAGATE_WRITERS.keys())
def test_a_long_step_refuses_changes_of_the_sets_and_curves_under_its_diffusions(tmp_path, write, refusal):
    case = Propagation(tmp_path)
    outcome = run_table(case, lambda: Propagation(tmp_path), write, refusal)
    if refusal is None:
        assert equal(outcome.result(), Propagation(tmp_path).call())


def test_a_long_step_keeps_its_views_busy(tmp_path):
    # The views read the states that the step writes in place.
    case = Propagation(tmp_path)
    views = [case.manager.data(i) for i in range(2)]
    with held_back():
        call = LongCall(case.call, case.own)
        for view in views:
            with pytest.raises(RuntimeError, match="^the marketData object is busy with the long call "
                                                   "simulationManager.propagate$"):
                view.finalize(PROPAGATE_DATES[1])
    assert equal(call.result(), Propagation(tmp_path).call())


# ---------------------------------------------------------------------------------------------------------
# A simulated value reads the paths' discounting and the view, and through it the diffusion and its set

EXPIRY = Util.datetime(2025, 1, 15)
VALUE_PATHS = 64


class SimulatedValue:
    """A Hull-White rate simulated to a one-year expiry: the swap (1Y x 5Y) or the spread (10Y - 2Y) of its
    curve valued on the paths there. Their dates lie beyond the simulation's last date, where the view reads
    the set live."""

    def __init__(self, kind):
        self.kind = kind
        self.curve = hjm_setup.discount_curve()
        self.rates = one_factor_rates()
        self.diffusion = Analytics.diffusionIrMarkovianHjm([VALUATION, EXPIRY], self.curve, self.rates)
        config = Analytics.randomConfig(Random.random_type.MERSENNE_TWISTER, 5, VALUE_PATHS, 2, 1)
        self.manager = Analytics.simulationManager([self.diffusion], [Analytics.changeOfMeasure()], np.eye(1),
                                                   config, [VALUATION, EXPIRY])
        self.manager.states_initialize()
        self.manager.propagate(1)
        self.view = Analytics.diffusion.diffusion_discount_curve(self.manager.data(0))
        self.discounting = Vectorization.vector_IdE(VALUE_PATHS)
        self.view.discounting(self.discounting, EXPIRY)
        self.instrument = self.make_instrument()
        self.own = self.instrument
        # Asked before the value: the spread is busy during it.
        self.swaps = (self.instrument.long_swap(), self.instrument.short_swap()) if kind == "spread" else ()

    def make_instrument(self):
        if self.kind == "swap":
            return Instrument.interestRateSwap(self.curve, EXPIRY, Util.datetime(2030, 1, 15), "1Y",
                                               hjm_setup.convention())
        return Instrument.interestRateSpread(self.curve, EXPIRY, Util.datetime(2035, 1, 15),
                                             Util.datetime(2027, 1, 15), "1Y", hjm_setup.convention())

    def value(self, instrument, discounting):
        # Strikes about the forward swap rate (3.4%), and about the forward spread (0.25%).
        if self.kind == "swap":
            return [instrument.simulated_value(discounting, self.view, [0.03, 0.04], True, False, False)]
        return [instrument.simulated_value(discounting, self.view, [0.0, 0.005], True, False)]

    def call(self):
        return self.value(self.instrument, self.discounting)

    def snapshot(self):
        return state_of(self.rates), self.discounting.tolist()


def value_of_another(case):
    other = case.make_instrument()
    return LongCall(lambda: case.value(other, case.discounting), other)


def value_of_the_long_swap(case):
    swap = case.swaps[0]
    paths = Vectorization.vector_IdE(VALUE_PATHS)
    return LongCall(lambda: swap.simulated_value(paths, case.view, [0.03], True, False, False), swap)


def value_call(kind):
    name = "interestRateSwap" if kind == "swap" else "interestRateSpread"
    return f"by the long call {name}.simulated_value: it cannot change until the call ends$"


VALUE_WRITERS = {
    "discounting by subscript": (lambda case: case.discounting.__setitem__(0, 0.5),
                                 lambda kind: refused(f"^the vector_IdE is read {value_call(kind)}")),
    "discounting through a numpy view taken meanwhile": (
        lambda case: np.asarray(case.discounting).__setitem__(0, 0.5),
        lambda kind: refused("^assignment destination is read-only$")),
    "discounting through a memoryview taken meanwhile": (
        lambda case: memoryview(case.discounting).__setitem__(0, 0.5),
        lambda kind: refused("^cannot modify read-only memory$")),
    "discounting as the output of a query": (
        lambda case: case.diffusion.log_df(case.discounting,
                                           Vectorization.matrix_IdE(np.zeros((2, VALUE_PATHS))), EXPIRY, EXPIRY),
        lambda kind: refused(f"^log_df\\(\\) argument 1: the vector_IdE is read {value_call(kind)}")),
    "the set under the view's diffusion": (
        lambda case: move(case.rates),
        lambda kind: refused(f"^the parameterMarkovianHjm is read {value_call(kind)}")),
    "that set through its base": (
        lambda case: Core.aadStateParametersManager.set_state_parameters(case.rates, moved(case.rates)),
        lambda kind: refused(f"^the parameterMarkovianHjm is read {value_call(kind)}")),
    "a Cheyette set on that set": (
        lambda case: move(cheyette_on(case.rates)),
        lambda kind: refused(f"^the parameterCheyette holds a parameterMarkovianHjm that is read {value_call(kind)}")),
    "a Black-Karasinski set on that set": (
        lambda case: move(black_karasinski_on(case.rates)),
        lambda kind: refused(f"^the parameterBlackKarasinski holds a parameterMarkovianHjm that is read "
                             f"{value_call(kind)}")),
    "the view's date": (lambda case: case.view.finalize(EXPIRY),
                        lambda kind: refused(f"^the marketData is read {value_call(kind)}")),
    "a start of the simulation, which writes the view's states": (
        lambda case: case.manager.states_initialize(),
        lambda kind: refused(f"^the simulationManager holds a marketData that is read {value_call(kind)}")),
    "another instrument valued on the same paths": (value_of_another, lambda kind: None),
}
SPREAD_WRITERS = {
    "the value of the spread's long swap": (
        value_of_the_long_swap, lambda kind: refused(f"^the interestRateSwap is read {value_call(kind)}")),
}
SWAP_WRITERS = {
    "a second value of the swap": (
        lambda case: case.instrument.simulated_value(case.discounting, case.view, [0.03], True, False, False),
        lambda kind: refused("^the interestRateSwap object is busy with the long call "
                             "interestRateSwap.simulated_value$")),
}
VALUE_ROWS = ([("swap", name, *row) for name, row in {**VALUE_WRITERS, **SWAP_WRITERS}.items()] +
              [("spread", name, *row) for name, row in {**VALUE_WRITERS, **SPREAD_WRITERS}.items()])


@pytest.mark.parametrize("kind, name, write, refusal", VALUE_ROWS, ids=[f"{row[0]}: {row[1]}" for row in VALUE_ROWS])
def test_a_simulated_value_refuses_changes_of_its_paths_and_of_the_rate_under_its_view(kind, name, write, refusal):
    case = SimulatedValue(kind)
    outcome = run_table(case, lambda: SimulatedValue(kind), write, refusal(kind))
    if refusal(kind) is None:
        assert equal(outcome.result(), SimulatedValue(kind).call())


# Every reader that keeps the storage's address: each holds the buffer as long as it reads through it.
VIEWS_BEFORE = {
    "numpy.asarray": np.asarray,
    "numpy.array without a copy": lambda values: np.array(values, copy=False),
    "numpy.frombuffer of a memoryview": lambda values: np.frombuffer(memoryview(values)),
}


@pytest.mark.parametrize("view_of", VIEWS_BEFORE.values(), ids=VIEWS_BEFORE.keys())
@pytest.mark.parametrize("kind", ["swap", "spread"])
def test_a_simulated_value_reads_paths_viewed_before_it_through_a_private_copy(kind, view_of):
    case = SimulatedValue(kind)
    view = view_of(case.discounting)

    def write(_):
        view[:] = 0.5

    run_table(case, lambda: SimulatedValue(kind), write, None)
    assert case.discounting.tolist() == [0.5] * VALUE_PATHS
    # The same write before the call changes its result: the private copy is what kept it out.
    changed = SimulatedValue(kind)
    np.asarray(changed.discounting)[:] = 0.5
    assert not equal(changed.call(), SimulatedValue(kind).call())


# ---------------------------------------------------------------------------------------------------------
# A PDE run writes its life-cycle entries through private copies, published when it ends

class PdeRun:
    def __init__(self):
        self.rates = models.pde_rates()
        self.pricing = analyticsProbe.probePdePricing(models.VALUATION, models.PDE_MATURITY, self.rates,
                                                      models.PDE_RATE)
        self.manager = Analytics.pdeManager(self.pricing.manager())
        self.record = analyticsProbe.probeStepRecord(len(self.manager.dates()) - 1)
        self.bonds = [self.pricing.recording_bond(), self.pricing.unit_bond()]
        self.own = self.manager

    def call(self):
        self.manager.run(self.bonds, self.pricing.discount_factors(), [self.record, self.record])
        values = [0.0] * 2
        self.manager.pv(values)
        return [values, self.record.dates()]

    def snapshot(self):
        return self.record.dates()


def run_on_another_grid(case):
    # Weekly steps: a run that records other dates than the monthly run's.
    pricing = analyticsProbe.probePdePricing(models.VALUATION, models.PDE_MATURITY, models.pde_rates(),
                                             models.PDE_RATE, 7.0)
    other = Analytics.pdeManager(pricing.manager())
    return LongCall(lambda: other.run([pricing.recording_bond()], pricing.discount_factors(), [case.record]), other)


def run_of_the_same_bonds(case):
    other = Analytics.pdeManager(case.pricing.manager())
    record = analyticsProbe.probeStepRecord(len(other.dates()) - 1)

    def run():
        other.run(case.bonds, case.pricing.discount_factors(), [record, record])
        values = [0.0] * 2
        other.pv(values)
        return [values, record.dates()]

    return LongCall(run, other)


PDE_CALL = "by the long call pdeManager.run: it cannot change until the call ends$"
PDE_WRITERS = {
    "the entry recorded into": (lambda case: case.record.record(models.VALUATION),
                                refused(f"^the probeStepRecord is written {PDE_CALL}")),
    "a run of another manager into the entry": (run_on_another_grid,
                                                refused(f"^the probeStepRecord is written {PDE_CALL}")),
    "a second run of the manager": (
        lambda case: case.manager.run([case.pricing.unit_bond()], case.pricing.discount_factors()),
        refused("^the pdeManager object is busy with the long call pdeManager.run$")),
    # The manager's diffusion reads its model's set at every step.
    "the set of the manager's model": (lambda case: move(case.rates),
                                       refused(f"^the parameterMarkovianHjm is read {PDE_CALL}")),
    "a run of another manager on the same bonds": (run_of_the_same_bonds, None),
}


@pytest.mark.parametrize("write, refusal", PDE_WRITERS.values(), ids=PDE_WRITERS.keys())
def test_a_pde_run_refuses_changes_of_the_entries_it_writes(write, refusal):
    outcome = run_table(PdeRun(), PdeRun, write, refusal)
    if refusal is None:
        assert equal(outcome.result(), PdeRun().call())


def pde_run_of(manager, bonds, record, factors):
    """A PDE run that refers to nothing but its own arguments."""
    def run():
        manager.run(bonds, factors, [record, record])
        values = [0.0] * 2
        manager.pv(values)
        return [values, record.dates()]
    return run


def test_a_pde_run_keeps_what_it_reads_when_python_drops_it():
    # Once the run has started, Python drops the pricing and the set that the manager's model reads: the run
    # keeps them, as it keeps the manager, the bonds and the entry it was given.
    alone = PdeRun().call()
    case = PdeRun()
    own, run = case.own, pde_run_of(case.manager, case.bonds, case.record, case.pricing.discount_factors())
    with held_back():
        call = LongCall(run, own)
        del case, own
        gc.collect()
        churn = [models.pde_rates() for _ in range(1000)]  # would reuse the memory of what was freed,
        for parameters in churn:  # with other values
            parameters.set_state_parameters([3.0 * value for value in state_of(parameters)])
    assert equal(call.result(), alone)
    del churn


# What an instrument makes reaches Python as a lifeCycleData, the type its operation declares.
ENTRIES = {
    "built": lambda case: analyticsProbe.probeStepRecord(len(case.manager.dates()) - 1),
    "made by the instrument": lambda case: case.pricing.recording_bond().make_life_cycle_data(),
}


@pytest.mark.parametrize("make", ENTRIES.values(), ids=ENTRIES.keys())
def test_a_pde_run_writes_the_entries_however_they_were_made(make):
    case = PdeRun()
    entry = make(case)
    case.manager.run(case.bonds, case.pricing.discount_factors(), [entry, entry])
    assert analyticsProbe.probeStepRecord.dates_of(entry) == PdeRun().call()[1]


def test_a_pde_run_takes_the_entry_that_a_bermudan_swaption_makes():
    # The unit bond leaves the entry alone: the run is the run without one.
    case = PdeRun()
    made = instruments.bermudan().make_life_cycle_data()
    assert type(made) is Market.lifeCycleData
    case.manager.run([case.pricing.unit_bond()], case.pricing.discount_factors(), [made])
    values = [0.0]
    case.manager.pv(values)
    alone = PdeRun()
    alone.manager.run([alone.pricing.unit_bond()], alone.pricing.discount_factors())
    expected = [0.0]
    alone.manager.pv(expected)
    assert values == expected


# ---------------------------------------------------------------------------------------------------------
# A draw writes its output list through a private buffer, which the list receives when it ends

DRAWS = 1000


class Draw:
    def __init__(self, seed=5489):
        self.generator = Random.random.random_generator_factory(Random.random_type.MERSENNE_TWISTER,
                                                                Random.randomSettings(seed, 1, 1))
        self.values = [0.0] * DRAWS
        self.own = self.generator

    def call(self):
        self.generator.gaussians(self.values, DRAWS, 0)
        return [self.values]

    def snapshot(self):
        return list(self.values)


def state_with(values):
    state = runtimeProbe.probeState(len(values))
    state.set_state_parameters(values)
    return state


def draw_of_another_generator(case):
    other = Draw(seed=7)
    return LongCall(lambda: other.generator.gaussians(case.values, DRAWS, 0), other.generator)


DRAW_WRITERS = {
    "a draw of another generator into the list": (
        draw_of_another_generator,
        refused("^gaussians\\(\\) argument 1: the list is written by the long call random.gaussians: it cannot "
                "change until the call ends$")),
    "a library call writing into the list": (
        lambda case: state_with([1.0, 2.0, 3.0]).get_state_parameters(case.values),
        refused("^get_state_parameters\\(\\) argument 1: the list is written by the long call random.gaussians")),
    "a second draw of the generator": (
        lambda case: case.generator.gaussians([0.0] * 10, 10, 0),
        refused("^the random object is busy with the long call random.gaussians$")),
    "a skip of the generator": (lambda case: case.generator.discard(10),
                                refused("^the random object is busy with the long call random.gaussians$")),
    # Python's own writes into the list cannot be refused: the draw's values replace them when it ends.
    "an item set in Python": (lambda case: case.values.__setitem__(0, 7.0), None),
}


@pytest.mark.parametrize("write, refusal", DRAW_WRITERS.values(), ids=DRAW_WRITERS.keys())
def test_a_draw_refuses_other_writes_into_its_output_list(write, refusal):
    case = Draw()
    run_table(case, Draw, write, refusal)
    assert case.values == Draw().call()[0]


# ---------------------------------------------------------------------------------------------------------
# Outputs written back into a Python list release the items they replace, and write only what changed

def pde_values_into(values):
    case = PdeRun()
    case.call()
    case.manager.pv(values)


OUTPUTS = {
    "a draw": (DRAWS, lambda values: Draw().generator.gaussians(values, len(values), 0)),
    "a parameter set's state": (3, lambda values: state_with([1.0, 2.0, 3.0]).get_state_parameters(values)),
    "a PDE run's values": (2, pde_values_into),
}


@pytest.mark.parametrize("size, fill", OUTPUTS.values(), ids=OUTPUTS.keys())
def test_an_output_list_releases_the_items_it_replaces(size, fill):
    items = [i + 0.25 for i in range(size)]  # floats of their own, none of which the outputs equal
    values = list(items)
    held = [sys.getrefcount(item) for item in items]
    fill(values)
    assert all(value is not item for value, item in zip(values, items))
    assert [sys.getrefcount(item) for item in items] == [count - 1 for count in held]


def test_repeated_draws_into_one_list_keep_its_memory():
    generator = Draw().generator
    values = [0.0] * 100_000
    generator.gaussians(values, len(values), 0)
    tracemalloc.start()
    try:
        for _ in range(10):
            generator.gaussians(values, len(values), 0)
        grown = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    # The floats that ten draws replace take 24 MB if they are kept; released, their memory serves the next.
    assert grown < 1_000_000


def test_a_short_draw_into_a_long_list_writes_only_the_items_it_draws():
    items = [i + 0.25 for i in range(20_000)]
    values = list(items)
    Draw().generator.gaussians(values, 1, 0)
    assert values[0] is not items[0]
    assert all(value is item for value, item in zip(values[1:], items[1:]))


# ---------------------------------------------------------------------------------------------------------
# What a footprint reaches from each class's objects, as their bindings declare it: False for what a call
# that reads the object reads, True for what a change of the object changes in place too

def on_hull_white(build):
    rates = one_factor_rates()
    return build(rates), rates


def a_set_on_hull_white(make_set):
    parameters, rates = on_hull_white(make_set)
    return parameters, [(rates, True)]


def a_diffusion_on(make_set, make_curve, build):
    parameters, curve = make_set(), make_curve()
    nested = [(parameters.parameters(), False)] if hasattr(parameters, "parameters") else []
    return build(curve, parameters), [(curve, False), (parameters, False)] + nested


def a_fx_diffusion():
    domestic, foreign, parameters = models.flat_curve(), models.flat_curve(0.01), models.lognormal()
    diffusion = Analytics.diffusionFxLognormal(models.SET_DATES, Market.fxSpot(models.START, 1.1), domestic, foreign,
                                               parameters)
    return diffusion, [(domestic, False), (foreign, False), (parameters, False)]


def a_credit_calibration():
    curve, rates = Market.survivalCurve(VALUATION, 0.01), one_factor_rates()
    driver = Analytics.calibrationCreditBlackKarasinski(VALUATION, curve, Analytics.calibrationBlackKarasinskiSettings(
        "3M", 0.0), rates, np.array([[0.0]]))
    return driver, [(curve, False), (rates, False)]


def a_lognormal_fx_model():
    domestic, foreign = one_factor_rates(), one_factor_rates()
    return Analytics.lognormalFxWithMhjmIr(VALUATION, np.eye(3), domestic, foreign), [(domestic, False),
                                                                                      (foreign, False)]


def a_pde_manager():
    curve, rates = models.flat_curve(), one_factor_rates()
    diffusion = Analytics.diffusionIrMarkovianHjm(models.SET_DATES, curve, rates)
    pricing = analyticsProbe.probePdePricing(models.VALUATION, models.PDE_MATURITY, models.pde_rates(),
                                             models.PDE_RATE)
    return pricing.manager_over(diffusion), [(diffusion, False), (rates, False), (curve, False)]


def a_simulation():
    # A step writes the views' states, not the diffusions under them.
    case = SimulatedValue("swap")
    return case.manager, [(case.manager.data(0), True), (case.diffusion, False), (case.rates, False),
                          (case.curve, False)]


def ir_diffusion(kind):
    return lambda curve, parameters: getattr(Analytics, kind)(models.SET_DATES, curve, parameters)


REACHES = {
    "parameterBlackKarasinski": lambda: a_set_on_hull_white(black_karasinski_on),
    "parameterCheyette": lambda: a_set_on_hull_white(cheyette_on),
    "diffusionIrMarkovianHjm": lambda: a_diffusion_on(one_factor_rates, models.flat_curve,
                                                      ir_diffusion("diffusionIrMarkovianHjm")),
    "diffusionIrBlackKarasinski": lambda: a_diffusion_on(
        lambda: black_karasinski_on(one_factor_rates()), models.flat_curve, ir_diffusion("diffusionIrBlackKarasinski")),
    "diffusionIrCheyette": lambda: a_diffusion_on(lambda: cheyette_on(one_factor_rates()), models.flat_curve,
                                                  ir_diffusion("diffusionIrCheyette")),
    "diffusionIrExtendedCir": lambda: a_diffusion_on(models.extended_cir, models.flat_curve,
                                                     ir_diffusion("diffusionIrExtendedCir")),
    "diffusionCreditBlackKarasinski": lambda: a_diffusion_on(
        lambda: black_karasinski_on(one_factor_rates()), models.flat_survival,
        ir_diffusion("diffusionCreditBlackKarasinski")),
    "diffusionCreditExtendedCir": lambda: a_diffusion_on(models.extended_cir, models.flat_survival,
                                                         ir_diffusion("diffusionCreditExtendedCir")),
    "diffusionEquityLognormal": lambda: a_diffusion_on(
        models.lognormal, models.flat_curve,
        lambda curve, parameters: Analytics.diffusionEquityLognormal(models.SET_DATES, 100.0, curve, parameters)),
    "diffusionFxLognormal": a_fx_diffusion,
    "calibrationCreditBlackKarasinski": a_credit_calibration,
    "lognormalEquityWithMhjmIr": lambda: (lambda model, rates: (model, [(rates, False)]))(*on_hull_white(
        lambda rates: Analytics.lognormalEquityWithMhjmIr(VALUATION, np.eye(2), rates))),
    "lognormalFxWithMhjmIr": a_lognormal_fx_model,
    "pdeManager": a_pde_manager,
    "simulationManager": a_simulation,
}


@pytest.mark.parametrize("build", REACHES.values(), ids=REACHES.keys())
def test_a_footprint_reaches_what_each_class_holds(build):
    holder, expected = build()
    candidates = [candidate for candidate, _ in expected]
    assert runtimeProbe.reach(holder, candidates) == [changed for _, changed in expected]
