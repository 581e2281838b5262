"""Resources: nothing leaks on any failure path, and nesting depth costs no recursion."""

import gc
import sys
import tracemalloc

import pytest

import merlux
from loads_support import EXPECTED_VALUE, UNEXPECTED_EOF, assert_decode_error, location_notes


class HookFailure(Exception):
    pass


class RefusesNotes(Exception):
    def add_note(self, note):
        raise RuntimeError("no notes")


def raising_hook(value):
    if "fail" in value:
        raise HookFailure(value["fail"])
    return value


def refusing_hook(value):
    raise RefusesNotes


def nested_loads_hook(value):
    return merlux.loads(value["inner"])


# One call per failure path: structure, literals, strings with and without a scratch buffer,
# surrogate pairs, numbers on every integer path, the interpreter's conversions, and the hooks.
FAILING_CALLS = [
    (b"", None),
    (b"[1, 2, {\"a\": [3, 4, {\"b\": 5}]}, 6 7]", None),
    (b'{"a": {"b": {"c": [1, 2, ', None),
    (b'{"a": 1, "b" 2}', None),
    (b"[null, true, fals]", None),
    (b'["abc", "de\\nf\\u00e9\\uD83D\\uDE00 and more text', None),
    (b'["abc", "de\\nfghijklmnopqrstuvwxyz\\q"]', None),
    (b'["\\uD83D\\u0041"]', None),
    (b'["\\u00\xc3\xa9"]', None),
    (b'["abcdefghijklmnop\x01"]', None),
    (b'["\\nabcdefghijklmnop\x01"]', None),
    (b'["x", "abcdefgh\xff"]', None),
    (b'["x", "abc\\ndefgh\xff"]', None),
    (b'{"k\xff": 1}', None),
    (b"[123456789012345678901234567890, 1e400]", None),
    (b"[-9223372036854775809, 18446744073709551616, 1.5, -]", None),
    ('[1, 2, "é", {"x": "ü"}] x', None),
    (b'[{"a": 1}, {"fail": "now"}, {"b": 2}]', raising_hook),
    (b'{"outer": {"fail": "deep"}}', raising_hook),
    (b'[{"a": [1, 2, 3]}]', refusing_hook),
    (b'[{"inner": "[1, {\\"x\\": ]"}]', nested_loads_hook),
]

SUCCEEDING_CALLS = [
    (b'{"a": [1, 2.5, "x", null, true, false, {"b": "\\u00e9\\n"}], "c": 18446744073709551616}', None),
    ('["é", "\\uD83D\\uDE00", -9223372036854775809, {"k": {"l": []}}]', raising_hook),
]


def run_calls(calls, repeat):
    for _ in range(repeat):
        for document, hook in calls:
            try:
                merlux.loads(document, object_hook=hook)
            except BaseException:
                pass


def traced_growth(action, warmup=200, repeat=2000):
    """Bytes of traced memory still held after repeat calls of action, beyond a warmed-up baseline."""
    action(warmup)
    gc.collect()
    tracemalloc.start()
    try:
        action(warmup)
        gc.collect()
        before = tracemalloc.get_traced_memory()[0]
        action(repeat)
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


# One leaked small object per call, at 2000 calls, holds at least 32 KiB.
TOLERANCE = 16 * 1024


def test_the_measure_sees_a_leak_of_one_small_object_per_call():
    kept = []

    def leaking(repeat):
        for _ in range(repeat):
            kept.append(object())

    assert traced_growth(leaking) > TOLERANCE


@pytest.mark.parametrize(("document", "hook"), FAILING_CALLS)
def test_failing_calls_leak_nothing(document, hook):
    with pytest.raises(BaseException):
        merlux.loads(document, object_hook=hook)
    growth = traced_growth(lambda repeat: run_calls([(document, hook)], repeat))
    assert growth < TOLERANCE, f"{growth} bytes held after 2000 failing calls"


@pytest.mark.parametrize(("document", "hook"), SUCCEEDING_CALLS)
def test_succeeding_calls_leak_nothing(document, hook):
    growth = traced_growth(lambda repeat: run_calls([(document, hook)], repeat))
    assert growth < TOLERANCE, f"{growth} bytes held after 2000 calls"


def test_digit_limit_failures_leak_nothing():
    previous = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(640)
    try:
        calls = [(b"[" + b"7" * 700 + b"]", None), ("-" + "7" * 700, None)]
        growth = traced_growth(lambda repeat: run_calls(calls, repeat), repeat=1000)
    finally:
        sys.set_int_max_str_digits(previous)
    assert growth < TOLERANCE, f"{growth} bytes held after 2000 failing calls"


def test_failing_calls_release_their_references():
    document = b'[{"a": [true, false, null]}, {"fail": 1}, null, tru]'
    hook = raising_hook
    singletons = (None, True, False)
    gc.collect()
    before = [sys.getrefcount(value) for value in (document, hook, *singletons)]
    for _ in range(1000):
        for option in (hook, None):
            try:
                merlux.loads(document, object_hook=option)
            except (HookFailure, ValueError):
                pass
            else:
                raise AssertionError("the document must fail")
    gc.collect()
    after = [sys.getrefcount(value) for value in (document, hook, *singletons)]
    assert after[:2] == before[:2]
    # Other code touches the singletons too; a leak here would add a thousand or more.
    assert all(abs(a - b) < 100 for a, b in zip(after[2:], before[2:])), (before, after)


def walk_depth(value):
    """Nesting depth of single-item arrays and single-member objects, without recursion."""
    depth = 0
    while isinstance(value, (list, dict)) and value:
        value = value[0] if isinstance(value, list) else next(iter(value.values()))
        depth += 1
    return depth


DEPTH = 100_000


def test_deep_arrays_parse_without_recursion():
    value = merlux.loads("[" * DEPTH + "0" + "]" * DEPTH)
    assert walk_depth(value) == DEPTH
    empty = merlux.loads(b"[" * DEPTH + b"]" * DEPTH)
    assert walk_depth(empty) == DEPTH - 1


def test_deep_objects_parse_without_recursion():
    calls = []

    def hook(value):
        calls.append(len(value))
        return value

    value = merlux.loads('{"a":' * DEPTH + "{}" + "}" * DEPTH, object_hook=hook)
    assert walk_depth(value) == DEPTH
    assert len(calls) == DEPTH + 1 and calls[0] == 0 and set(calls[1:]) == {1}


@pytest.mark.parametrize(
    ("document", "message", "position"),
    [
        (b"[" * 1_000_000, UNEXPECTED_EOF, 1_000_000),
        (b'{"a":' * 1_000_000, UNEXPECTED_EOF, 5_000_000),
        (b"[" * 1_000_000 + b"x", EXPECTED_VALUE, 1_000_000),
        (b'{"a":[' * 500_000 + b"}", EXPECTED_VALUE, 3_000_000),
        (b"[" * DEPTH + b"]" * (DEPTH + 1), "expected EOF", 2 * DEPTH),
    ],
)
def test_deep_failures_are_clean(document, message, position):
    with pytest.raises(ValueError) as info:
        merlux.loads(document)
    assert type(info.value) is ValueError
    assert info.value.args == (message,)
    assert info.value.__notes__ == location_notes(position)


def test_deep_failure_inside_a_hook():
    def hook(value):
        if not value:
            raise HookFailure("innermost")
        return value

    document = '{"a":' * DEPTH + "{}" + "}" * DEPTH
    with pytest.raises(HookFailure) as info:
        merlux.loads(document, object_hook=hook)
    assert info.value.__notes__ == location_notes(5 * DEPTH + 2)
    assert_decode_error("[" * DEPTH + '"\\x"' + "]" * DEPTH, "invalid string escape sequence", DEPTH + 3)


@pytest.fixture
def python_int_conversion(monkeypatch):
    """Replaces the interpreter's Python-level conversion of long digit strings
    (used from 3.12 on, once the digit limit is off) with `spy`, which runs
    inside loads."""
    pylong = pytest.importorskip("_pylong", reason="this interpreter converts long digit strings in C only")
    if not hasattr(pylong, "int_from_string"):
        pytest.skip("this interpreter has no Python-level int_from_string")
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    original = pylong.int_from_string
    seen = []

    def install(action):
        def spy(text):
            seen.append(gc.isenabled())
            action()
            return original(text)

        monkeypatch.setattr(pylong, "int_from_string", spy)
        return seen

    yield install
    sys.set_int_max_str_digits(limit)


@pytest.mark.parametrize(
    "enabled_before, action, enabled_after",
    [
        (True, lambda: None, True),
        (True, gc.disable, False),
        (False, lambda: None, False),
        (False, gc.enable, True),
    ],
)
def test_python_code_inside_loads_sees_and_keeps_the_collector_state(
    python_int_conversion, enabled_before, action, enabled_after
):
    seen = python_int_conversion(action)
    digits = "7" * 50_000
    was_enabled = gc.isenabled()
    try:
        gc.enable() if enabled_before else gc.disable()
        result = merlux.loads("[%s, {}, [%s]]" % (digits, digits))
        assert gc.isenabled() == enabled_after
    finally:
        gc.enable() if was_enabled else gc.disable()
    # The first conversion sees the collector as the caller left it; the
    # second sees it as the first left it.
    assert seen == [enabled_before, enabled_after]
    assert result == [int(digits), {}, [int(digits)]]
