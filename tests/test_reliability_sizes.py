"""Sizes: a million levels of nesting each way, and a document of several hundred MB.

Neither direction recurses, so depth is limited by memory alone. The large
document runs in a subprocess, which reports its peak memory; it is selected
with MERLUX_HUGE_TESTS=1 (CI runs it once, on one interpreter).
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import merlux

MILLION = 1_000_000


def spine(value):
    """Lists and dicts on the path of first members, and what ends it."""
    lists = dicts = 0
    while isinstance(value, (list, dict)):
        if isinstance(value, dict):
            dicts += 1
            value = value["a"]
        elif value:
            lists += 1
            value = value[0]
        else:
            return lists + 1, dicts, None
    return lists, dicts, value


@pytest.mark.parametrize(
    "document, expected",
    [
        (b"[" * MILLION + b"]" * MILLION, (MILLION, 0, None)),
        (b'{"a":' * MILLION + b"1" + b"}" * MILLION, (0, MILLION, 1)),
        (b"[" * MILLION + b'{"a":' * MILLION + b'"x"' + b"}" * MILLION + b"]" * MILLION, (MILLION, MILLION, "x")),
    ],
    ids=["arrays", "objects", "arrays around objects"],
)
def test_a_million_levels_decode_validate_and_encode(document, expected):
    value = merlux.loads(document)
    assert spine(value) == expected
    merlux.Fragment(document)
    assert merlux.dumps(value, check_circular=False) == document


@pytest.mark.parametrize("suffix, message", [(b"", "unexpected EOF"), (b"]x", "expected EOF")])
def test_a_million_open_levels_fail_cleanly(suffix, message):
    document = b"[" * MILLION + b"]" * (MILLION - 1) + suffix
    position = len(document) if suffix == b"" else len(document) - 1
    for call in (merlux.loads, merlux.Fragment):
        with pytest.raises(ValueError) as info:
            call(document)
        assert str(info.value) == message
        assert info.value.__notes__ == [f"at input location {position}"]


EXPONENT_DIGITS = "0" * 6 + "8" + "0" * 60


@pytest.mark.parametrize(
    "document, expected",
    [
        # Exponents whose digits pass 2**63 and 2**64: far beyond any double.
        (f"0.4e{EXPONENT_DIGITS}", None),
        (f"[-4e{2**63}]", None),
        (f"4e{2**64 + 1}", None),
        (f"0.4e-{EXPONENT_DIGITS}", 0.0),
        (f"-4e-{2**64 + 1}", -0.0),
        (f"0e-{2**63}", 0.0),  # the exponent's magnitude is exactly 2**63
        # Many exponent digits with a small value.
        ("4e" + "0" * 30 + "1", 40.0),
        ("4.5e-" + "0" * 30 + "1", 0.45),
    ],
)
def test_exponents_beyond_every_integer_type(document, expected):
    if expected is None:
        for call in (merlux.loads, merlux.Fragment):
            with pytest.raises(ValueError) as info:
                call(document.encode())
            assert str(info.value) == "invalid number"
    else:
        value = merlux.loads(document)
        assert value == expected and str(value) == str(expected)
        merlux.Fragment(document.encode())


def test_huge_integers_meet_the_interpreter_limit():
    # A million digits: loads stops at the interpreter's digit limit instead
    # of a conversion that takes quadratic time; Fragment converts nothing.
    digits = b"7" * 1_000_000
    with pytest.raises(ValueError, match="Exceeds the limit") as info:
        merlux.loads(b"[" + digits + b"]")
    assert info.value.__notes__ == [f"at input location {len(digits) + 1}"]
    merlux.Fragment(digits)
    with pytest.raises(ValueError, match="Exceeds the limit"):
        merlux.dumps([10**5000])


def test_deep_encoding_with_the_cycle_check():
    # The cycle check scans the open containers, so its cost is the square of
    # the depth; twenty thousand levels keep that to a fraction of a second.
    value = []
    for _ in range(20_000):
        value = [value]
    assert merlux.dumps(value) == b"[" * 20_001 + b"]" * 20_001


HUGE = textwrap.dedent(
    """
    import json, resource, sys, time
    import merlux

    def record(i):
        return (b'{"id":%d,"name":"user %d \\xc3\\xa9\\\\u000a","tags":["a","b\\\\"c"],"score":%d.5,'
                b'"ok":true,"none":null,"big":%d}' % (i, i, i % 1000, 2**64 + i))

    count = int(sys.argv[1])
    sample = record(7)
    assert merlux.dumps(merlux.loads(sample)) == sample, "the records are not in dumps' own form"
    document = b"[" + b",".join(record(i) for i in range(count)) + b"]"
    started = time.perf_counter()
    value = merlux.loads(document)
    decoded = time.perf_counter()
    assert len(value) == count and value[-1]["id"] == count - 1 and value[5]["big"] == 2**64 + 5
    merlux.Fragment(document)
    validated = time.perf_counter()
    encoded = merlux.dumps(value)
    done = time.perf_counter()
    assert encoded == document
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"bytes": len(document), "peak": peak, "loads": decoded - started,
                      "Fragment": validated - decoded, "dumps": done - validated}))
    """
)


@pytest.mark.skipif(os.environ.get("MERLUX_HUGE_TESTS") != "1", reason="set MERLUX_HUGE_TESTS=1 to run")
def test_a_document_of_several_hundred_megabytes(record_property):
    result = subprocess.run(
        [sys.executable, "-c", HUGE, "3500000"], capture_output=True, text=True, timeout=1200
    )
    assert result.returncode == 0, result.stderr[-3000:]
    report = json.loads(result.stdout)
    record_property("huge", report)
    print("huge document:", report)
    assert report["bytes"] > 300_000_000
