"""The load functions of every persistable type: a file of one class loads only as that class.

Each type writes a sample to a JSON and a binary file; its own read_from_json and read_from_binary give
back an object with the same JSON text, and every other type's raise RuntimeError with a message that ends
with the refusal naming both classes (the stored one quoted).
"""
import json

import numpy as np
import pytest

from qavrekmodules import Analytics, Market, Random, Util

HJM_TYPE = Analytics.parameter_markovian_hjm_type
DATES = [Util.datetime(2025, 1, 1), Util.datetime(2026, 1, 1)]


def convention():
    return Util.dayCountConvention(Util.day_count_convention_type.ACT_365F, Util.calendar())


def ois_eur():
    return Market.discountId(Market.discountDefinition("OIS"), Market.currency("EUR"))


def sofr_usd():
    return Market.discountId(Market.discountDefinition("SOFR"), Market.currency("USD"))


def acme():
    return Market.defaultId("ACME", Market.currency("USD"), "SNRFOR", "XR14", "2014")


def two_factor_hjm():
    return Analytics.parameterMarkovianHjm(np.array([[0.03, 0.30], [0.04, 0.35]]),
                                           np.array([[0.010, 0.005], [0.012, 0.006]]),
                                           np.array([[1.0, -0.3], [-0.3, 1.0]]), DATES, DATES, convention(),
                                           HJM_TYPE.PICEWISE_CONSTANT)


def one_factor_hjm():
    return Analytics.parameterMarkovianHjm(np.array([[0.05]]), np.array([[0.01]]), np.array([[1.0]]), DATES[:1],
                                           DATES[:1], convention(), HJM_TYPE.HULL_WHITE)


# The C++ class that each type's files carry, and a sample whose fields differ from their defaults.
SAMPLES = {
    (Analytics, "calibrationBlackKarasinskiSettings"): (
        "calibration_black_karasinski_settings", lambda: Analytics.calibrationBlackKarasinskiSettings("6M", 0.03)),
    (Analytics, "calibrationCheyetteSettings"): (
        "calibration_cheyette_settings",
        lambda: Analytics.calibrationCheyetteSettings((0.001, 0.05), (0.01, 0.5), (-1.0, 1.0), HJM_TYPE.HULL_WHITE)),
    (Analytics, "calibrationHjmSettings"): (
        "calibration_hjm_settings",
        lambda: Analytics.calibrationHjmSettings(2, (0.001, 0.05), (0.01, 0.5), HJM_TYPE.PICEWISE_CONSTANT)),
    (Analytics, "calibrationIrTargetsConfiguration"): ("calibration_ir_targets_configuration", None),
    (Analytics, "measureId"): ("measure_id", lambda: Analytics.measureId()),
    (Analytics, "measure"): ("measure", lambda: Analytics.measure(ois_eur())),
    (Analytics, "correlationManager"): (
        "correlation_manager",
        lambda: Analytics.correlationManager(DATES[0], [Analytics.diffusionIrId(ois_eur()),
                                                        Analytics.diffusionCreditId(acme())],
                                             (1, 1), np.array([[1.0, 0.3], [0.3, 1.0]]))),
    (Analytics, "randomConfig"): (
        "random_config", lambda: Analytics.randomConfig(Random.random_type.MERSENNE_TWISTER, 42, 8, 4, 2)),
    (Analytics, "diffusionIrId"): ("diffusion_ir_id", lambda: Analytics.diffusionIrId(ois_eur())),
    (Analytics, "diffusionCreditId"): ("diffusion_credit_id", lambda: Analytics.diffusionCreditId(acme())),
    (Analytics, "diffusionEquityId"): ("diffusion_equity_id", lambda: Analytics.diffusionEquityId(ois_eur(), "ACME")),
    (Analytics, "diffusionFxId"): ("diffusion_fx_id", lambda: Analytics.diffusionFxId(ois_eur(), sofr_usd())),
    (Analytics, "parameterMarkovianHjm"): ("parameter_markovian_hjm", two_factor_hjm),
    (Analytics, "parameterBlackKarasinski"): (
        "parameter_black_karasinski",
        lambda: Analytics.parameterBlackKarasinski(one_factor_hjm(), [-3.0, -2.9], DATES, 5)),
    (Analytics, "parameterCheyette"): (
        "parameter_cheyette",
        lambda: Analytics.parameterCheyette(two_factor_hjm(), np.array([[0.1, 0.2]]), DATES[:1], 0.05)),
    (Analytics, "parameterExtendedCir"): (
        "parameter_extended_cir",
        lambda: Analytics.parameterExtendedCir(np.array([[0.5]]), np.array([[0.1]]), np.array([[0.01]]),
                                               np.array([[1.0]]), DATES[:1], DATES[:1], DATES[:1], convention())),
    (Analytics, "parameterLognormal"): (
        "parameter_lognormal",
        lambda: Analytics.parameterLognormal(np.array([[0.2, 0.1], [0.25, 0.12]]),
                                             np.array([[1.0, 0.4], [0.4, 1.0]]), DATES, convention())),
    (Market, "currency"): ("currency", lambda: Market.currency("EUR")),
    (Market, "discountDefinition"): ("discount_definition", lambda: Market.discountDefinition("OIS")),
    (Market, "discountId"): ("discount_id", ois_eur),
    (Market, "defaultId"): ("default_id", acme),
    (Random, "randomSettings"): ("random_settings", lambda: Random.randomSettings(42, 1000, 12, 3)),
}

TARGETS = {"Class": "qavrek::calibration_ir_targets_configuration", "frequency": "6M", "expiries": ["1Y", "2Y"],
           "coterminal": "10Y", "cms_tenors": ["5Y"], "strikes": [[0.01], [0.02]], "include_caplets": True,
           "include_coterminal": False, "include_cms": True}

FORMS = [("write_to_json", "read_from_json", ".json"), ("write_to_binary", "read_from_binary", ".bin")]


def sample_of(kind, tmp_path):
    (module, name), (_, make) = kind, SAMPLES[kind]
    if make is not None:
        return make()
    # The targets configuration has no constructor from values: it comes from a file.
    path = tmp_path / "targets.json"
    path.write_text(json.dumps({"root": TARGETS}))
    return getattr(module, name).read_from_json(str(path))


def python_type(kind):
    module, name = kind
    return getattr(module, name)


@pytest.mark.parametrize("write, read, suffix", FORMS)
@pytest.mark.parametrize("written", SAMPLES, ids=lambda kind: kind[1])
def test_a_file_loads_as_its_own_class_and_no_other(tmp_path, written, write, read, suffix):
    sample = sample_of(written, tmp_path)
    stored = "qavrek::" + SAMPLES[written][0]
    assert json.loads(str(sample))["Class"] == stored
    path = str(tmp_path / ("object" + suffix))
    getattr(python_type(written), write)(path, sample)
    for reader in SAMPLES:
        if reader == written:
            loaded = getattr(python_type(reader), read)(path)
            assert type(loaded) is python_type(reader) and str(loaded) == str(sample)
            continue
        refusal = f'The class "{stored}" stored here cannot be loaded as a qavrek::{SAMPLES[reader][0]}'
        with pytest.raises(RuntimeError) as raised:
            getattr(python_type(reader), read)(path)
        assert str(raised.value).endswith(refusal), (reader, str(raised.value))


# A null object keeps its meaning: its file names no class and loads as any, as that class's default object.
@pytest.mark.parametrize("read, content", [
    ("read_from_json", b'{"root": {"Class": "null object!"}}'),
    ("read_from_binary", len(b"null object!").to_bytes(4, "little") + b"null object!"),
])
def test_a_null_object_loads_as_any_class(tmp_path, read, content):
    path = tmp_path / "null"
    path.write_bytes(content)
    for kind in [(Analytics, "calibrationCheyetteSettings"), (Analytics, "measureId"), (Market, "currency"),
                 (Random, "randomSettings")]:
        assert type(getattr(python_type(kind), read)(str(path))) is python_type(kind)
