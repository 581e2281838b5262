"""Decimal-to-double conversion of loads against Python's float(), which is
correctly rounded: random texts of every digit count and exponent, exact
ties between two doubles, and the texts of random doubles."""

import math
import os
import random
import struct

import pytest

import merlux

SEED = int(os.environ.get("MERLUX_SEED", random.randrange(2**32)))


def bits(value):
    return struct.pack("<d", value)


def random_decimal(rng):
    count = rng.choice([15, 16, 17, 17, 18, 19, rng.randrange(1, 25)])
    digits = str(rng.randrange(1, 10)) + "".join(rng.choice("0123456789") for _ in range(count - 1))
    point = rng.randrange(0, count + 1)
    text = (digits[:point] or "0") + "." + (digits[point:] or "0")
    if rng.random() < 0.5:
        text += "e" + str(rng.randrange(-340, 320))
    return ("-" if rng.random() < 0.3 else "") + text


def near_tie(rng):
    """An integer at or next to the midpoint of two doubles above 2^53."""
    width = rng.randrange(55, 64)
    value = rng.getrandbits(width) | (1 << (width - 1))
    drop = value.bit_length() - 53
    value = (value >> drop << drop) | (1 << (drop - 1))
    return str(value + rng.choice([-1, 0, 0, 1])) + rng.choice([".0", "e0", "0e-1"])


def double_text(rng):
    while True:
        value = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if math.isfinite(value):
            text = repr(value)
            return text if ("." in text or "e" in text) else text + ".0"


@pytest.mark.parametrize("make", [random_decimal, near_tie, double_text])
def test_floats_round_like_python(make):
    rng = random.Random(f"{SEED}-{make.__name__}")
    texts = [make(rng) for _ in range(60_000)]
    finite = [text for text in texts if math.isfinite(float(text))]
    decoded = merlux.loads("[" + ",".join(finite) + "]")
    for text, value in zip(finite, decoded):
        assert bits(value) == bits(float(text)), f"seed {SEED}: {text}"


@pytest.mark.parametrize(
    "text, expected",
    [
        # Exponents of many digits, leading zeros included, whose value would
        # wrap a 64-bit accumulator (found by fuzzing under UBSan).
        ("0.4e" + "0088880000000000000000000000", None),
        ("0.4e-" + "9" * 40, 0.0),
        ("-0.4e-" + "9" * 40, -0.0),
        ("1e" + "0" * 30 + "5", 1e5),
        ("1e-" + "0" * 30 + "5", 1e-5),
        ("12345678901234567890123e-" + "0" * 12 + "20", 123.45678901234568),
    ],
)
def test_long_exponents(text, expected):
    if expected is None:
        with pytest.raises(ValueError, match="invalid number"):
            merlux.loads(text)
    else:
        assert bits(merlux.loads(text)) == bits(expected) == bits(float(text))
