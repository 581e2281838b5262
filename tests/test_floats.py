"""Float text: the shortest digits that read back as the same double, in the
module's layout (plain for decimal exponents -5 to 15, scientific outside).

The bulk tests compare over a million doubles per run with an oracle built on
repr(), whose digits are the shortest round-trip ones too. Their seed changes
from run to run and is printed with every failure; set MERLUX_FLOAT_SEED to
repeat a run. tests/cpp/float_driver.cpp drives the formatter without Python,
and can force the Schubfach fallback for every input.
"""

import array
import math
import os
import pathlib
import random
import subprocess
import sys

import pytest

import merlux
from conftest import cross_toolchain, native_toolchain

ROOT = pathlib.Path(__file__).resolve().parents[1]
SEED = int(os.environ.get("MERLUX_FLOAT_SEED", random.SystemRandom().randrange(2**32)))
FLOAT_SOURCES = ["src/ser/float/format.cpp", "src/ser/float/schubfach.cpp", "src/num/float_tables.cpp"]


def expected_text(value):
    """The text merlux writes for a finite float, derived from repr().

    repr() writes the same shortest digits, plain for decimal exponents -4 to
    15 and as d.ddde±XX (at least two exponent digits) otherwise. The layouts
    differ only where repr pads the exponent with a zero: exponent -5, which
    merlux writes plain, and -6 to -9, which merlux writes without padding.
    """
    text = repr(value)
    return text if "e-0" not in text else relaid(text)


def expected_texts(values):
    return [text if "e-0" not in text else relaid(text) for text in map(repr, values)]


def relaid(text):
    mantissa, exponent = text.split("e")
    if exponent == "-05":
        sign = "-" if mantissa.startswith("-") else ""
        return sign + "0.0000" + mantissa.lstrip("-").replace(".", "")
    return mantissa + "e-" + exponent[2:]


def bits_of(values):
    return array.array("Q", array.array("d", values).tobytes())


def from_bits(patterns):
    return list(array.array("d", array.array("Q", patterns).tobytes()))


def neighbours(value, steps):
    below = above = value
    found = [value]
    for _ in range(steps):
        below = math.nextafter(below, -math.inf)
        above = math.nextafter(above, math.inf)
        found += [below, above]
    return found


def sample_doubles(seed):
    """About 1.05 million finite doubles that reach every branch of the formatter."""
    rng = random.Random(seed)
    values = []
    # Random bit patterns: every exponent, nearly all 17-digit outputs (the
    # driver's compare mode runs millions more against the fallback).
    values += [v for v in array.array("d", rng.randbytes(8 * 150_000)) if math.isfinite(v)]
    # Short decimals: the shorter multiple of 10 is inside the interval.
    for _ in range(350_000):
        digits = rng.randrange(1, 10 ** rng.randrange(1, 10))
        exponent = rng.randrange(-30, 30) if rng.random() < 0.5 else rng.randrange(-340, 310)
        values.append(float(f"{digits}e{exponent}"))
    # Integers up to 2**53, all bit lengths alike.
    values += [float(rng.getrandbits(rng.randrange(1, 54))) for _ in range(350_000)]
    # Subnormals, the smallest ones all, and the edge to the normal numbers.
    values += from_bits(rng.randrange(1, 2**52) for _ in range(100_000))
    values += from_bits(range(1, 2000))
    values += neighbours(2.2250738585072014e-308, 1000)
    # Powers of two (irregular spacing) and their neighbours.
    for exponent in range(-1074, 1024):
        values += neighbours(math.ldexp(1.0, exponent), 2)
    # Layout boundaries: around every power of ten from 1e-8 to 1e18, and the
    # largest finite double.
    for exponent in range(-8, 19):
        values += neighbours(float(f"1e{exponent}"), 1000)
    values += neighbours(math.nextafter(math.inf, 0.0), 50)[:51]
    values = [v for v in values if math.isfinite(v)]
    # Both signs of everything.
    return [-v if rng.random() < 0.5 else v for v in values]


@pytest.fixture(scope="module")
def doubles():
    values = sample_doubles(SEED)
    assert len(values) >= 1_000_000
    return values


@pytest.fixture(scope="module")
def expected(doubles):
    return expected_texts(doubles)


@pytest.fixture(scope="module")
def drivers(tmp_path_factory):
    """The float driver as built normally, and without the compiler's 128-bit
    integer type (the portable multiplication), compiled side by side."""
    compiler = native_toolchain().compiler
    folder = tmp_path_factory.mktemp("float_driver")
    builds = {}
    for name, flags in [("native", []), ("portable", ["-DMERLUX_NO_INT128"])]:
        command = [compiler, "-O2", "-std=c++20", "-Wall", "-Wextra", "-Werror", *flags,
                   f"-I{ROOT / 'src'}", str(ROOT / "tests/cpp/float_driver.cpp"),
                   *(str(ROOT / source) for source in FLOAT_SOURCES), "-o", str(folder / name)]
        builds[name] = subprocess.Popen(command, stderr=subprocess.PIPE, text=True)
    for name, build in builds.items():
        _, errors = build.communicate()
        assert build.returncode == 0, errors
    return {name: folder / name for name in builds}


@pytest.fixture(scope="module")
def driver(drivers):
    return drivers["native"]


def run_driver(program, mode, values=None, *arguments):
    if values is not None:
        arguments = ("--raw",)
    data = None if values is None else array.array("d", values).tobytes()
    result = subprocess.run([str(program), mode, *arguments], input=data, capture_output=True)
    assert result.returncode == 0, result.stderr
    return result.stdout.decode()


def assert_same_texts(values, produced, expected):
    assert len(produced) == len(expected), f"seed {SEED}"
    if produced != expected:
        wrong = [(v.hex(), p, e) for v, p, e in zip(values, produced, expected) if p != e]
        pytest.fail(f"seed {SEED}: {len(wrong)} wrong texts, first ones (input, got, expected): {wrong[:10]}")


EXAMPLES = [
    (0.0, b"0.0"),
    (-0.0, b"-0.0"),
    (1.0, b"1.0"),
    (-1.5, b"-1.5"),
    (0.1, b"0.1"),
    (0.3, b"0.3"),
    (100.0, b"100.0"),
    (123.456, b"123.456"),
    (1e15, b"1000000000000000.0"),
    (9999999999999998.0, b"9999999999999998.0"),
    (1e16, b"1e+16"),
    (1.5e16, b"1.5e+16"),
    (123456789012345680.0, b"1.2345678901234568e+17"),
    (1e22, b"1e+22"),
    (1e100, b"1e+100"),
    (0.00001, b"0.00001"),
    (0.000015, b"0.000015"),
    (-0.000025, b"-0.000025"),
    (0.000001, b"1e-6"),
    (9.99e-06, b"9.99e-6"),
    (2.5e-07, b"2.5e-7"),
    (1e-100, b"1e-100"),
    (5e-324, b"5e-324"),
    (2.2250738585072014e-308, b"2.2250738585072014e-308"),
    (1.7976931348623157e308, b"1.7976931348623157e+308"),
    (-1.7976931348623157e308, b"-1.7976931348623157e+308"),
    (-1.2345678901234568e-05, b"-0.000012345678901234568"),
    (2.0**-1074 * 3, b"1.5e-323"),
    (2.0**-1022, b"2.2250738585072014e-308"),
    (2.0**1023, b"8.98846567431158e+307"),
    (2.0**-1, b"0.5"),
    (1000000000000000.25, b"1000000000000000.2"),
    (1000000000000000.75, b"1000000000000000.8"),
]


@pytest.mark.parametrize("value, text", EXAMPLES)
def test_examples(value, text):
    assert merlux.dumps(value) == text
    assert expected_text(value) == text.decode()  # the bulk tests' oracle agrees


@pytest.mark.parametrize("bits", [0xFFF0000000000000, 0xFFF8000000000000, 0x7FF0000000000001,
                                  0xFFF8000000000123, 0x7FFFFFFFFFFFFFFF])
def test_every_non_finite_pattern_is_refused(bits):
    # -inf and NaNs of either sign, quiet or signalling, with any payload.
    with pytest.raises(ValueError) as caught:
        merlux.dumps([0.5, from_bits([bits])[0]])
    assert caught.value.args == ("non-finite floating point number",)


def test_dumps_matches_repr_and_reads_back(doubles, expected):
    produced = merlux.dumps(doubles)
    assert produced[:1] == b"[" and produced[-1:] == b"]"
    assert_same_texts(doubles, produced[1:-1].decode().split(","), expected)
    # Every text reads back as the very same double, sign of zero included,
    # through float() and through merlux.loads.
    original = bits_of(doubles)
    assert bits_of(map(float, expected)) == original, f"seed {SEED}"
    assert bits_of(merlux.loads(produced)) == original, f"seed {SEED}"


def test_driver_matches_repr(driver, doubles, expected):
    assert_same_texts(doubles, run_driver(driver, "text", doubles).splitlines(), expected)


def test_fallback_alone_matches_repr(driver, doubles, expected):
    # Schubfach for every input, on a third of the sample.
    part = slice(0, None, 3)
    assert_same_texts(doubles[part], run_driver(driver, "fallback", doubles[part]).splitlines(),
                      expected[part])


def test_fast_path_agrees_with_fallback(driver, doubles):
    reports = [run_driver(driver, "compare", doubles),
               run_driver(driver, "compare", None, str(SEED), "3000000")]
    for report in reports:
        words = report.split()
        compared, decided, mismatches = int(words[1]), int(words[3]), int(words[5])
        assert mismatches == 0, f"seed {SEED}: {report[:2000]}"
        assert compared > 500_000
        # The fast path leaves only exact cases open (ties such as
        # 1000000000000000.25, interval ends on a multiple of 10), which come
        # from the few exponents near 0 where its arithmetic is exact.
        assert compared - decided < compared // 100, report


def test_portable_multiplication(drivers, doubles, expected):
    part = slice(1, None, 4)
    produced = run_driver(drivers["portable"], "text", doubles[part]).splitlines()
    assert_same_texts(doubles[part], produced, expected[part])


def test_big_endian_build_matches_repr(tmp_path, doubles, expected):
    # s390x, big-endian, under emulation: the digits are stored as words, and
    # the fast path and the fallback must still agree.
    toolchain = cross_toolchain("s390x")
    program = toolchain.build(tmp_path / "float_driver", ["tests/cpp/float_driver.cpp", *FLOAT_SOURCES])
    part = slice(2, None, 5)
    lines = "".join(f"{bits:016x}\n" for bits in bits_of(doubles[part]))
    result = subprocess.run(toolchain.command(program, "text"), input=lines, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert_same_texts(doubles[part], result.stdout.splitlines(), expected[part])
    report = subprocess.run(toolchain.command(program, "compare", SEED, 300_000), capture_output=True, text=True)
    words = report.stdout.split()
    assert report.returncode == 0 and int(words[1]) > 250_000 and int(words[5]) == 0, f"seed {SEED}: {report.stdout[:2000]}"


def test_generated_tables_are_current(tmp_path):
    output = tmp_path / "float_tables.cpp"
    subprocess.run([sys.executable, str(ROOT / "tools/generate_float_tables.py"), str(output)], check=True)
    committed = (ROOT / "src/num/float_tables.cpp").read_text()
    assert output.read_text() == committed, "src/num/float_tables.cpp differs from what the generator writes"
