"""Every success and failure path of loads, dumps and Fragment, repeated: no growth.

Each case is one call with its expected outcome. The call is repeated after a
warm-up with tracemalloc on, and the traced memory must not grow: tracemalloc
sees the interpreter's object and PyMem domains, so a Python object or a
scratch buffer left behind on any path shows up as growth in proportion to the
number of calls.
"""

import gc
import sys
import tracemalloc

import pytest

import merlux

ROUNDS = 400
# A leak of the smallest object (16 bytes) per call gives 6400 bytes; what
# remains below is the noise of free lists and tracemalloc's own tables.
LIMIT = 3000


def traced_growth(action):
    for _ in range(50):
        action()
    gc.collect()
    tracemalloc.start()
    try:
        for _ in range(ROUNDS // 4):
            action()
        gc.collect()
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(ROUNDS):
            action()
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


def outcome(call, *args, **kwargs):
    """'ok', or (class name, message) of what the call raised (BaseException too)."""
    try:
        call(*args, **kwargs)
    except BaseException as error:  # InternalFailure derives from BaseException
        return type(error).__name__, str(error)
    return "ok"


class Stop(Exception):
    pass


class Opaque:
    pass


def hook_stopping_at(index):
    """An object_hook that raises at the index-th object it is given."""
    def hook(value):
        if value.get("i") == index:
            raise Stop(index)
        return value
    return hook


def dumps_hook_stopping_at(index):
    seen = []
    def hook(value):
        seen.append(value)
        if len(seen) > index:
            seen.clear()
            raise Stop(index)
        return len(seen)
    return hook


THREE_OBJECTS = b'[{"i": 0}, {"i": 1, "s": "\\u00e9x"}, {"i": 2, "n": [1.5, 123456789012345678901234567890]}]'
NESTED_FAILURE = b'[{"a": [1, "x\\n\\u00e9", {"b": [2.5, -99999999999999999999, "plain", {"c": [null, tru'
DIGITS = sys.get_int_max_str_digits() or 4300

LOADS_CASES = [
    (b'{"a": [1, 2.5, "x", null, true, false, {}], "b": {"c": "\\ud83d\\ude00\\n"}}', None, "ok"),
    ('{"é": ["ü", 18446744073709551616, -0.0, 1e-400]}', None, "ok"),
    (b'[' * 200 + b']' * 200, None, "ok"),
    (THREE_OBJECTS, lambda d: [d], "ok"),
    (b"", None, ("ValueError", "unexpected EOF")),
    (b"1 2", None, ("ValueError", "expected EOF")),
    (b"[nul]", None, ("ValueError", 'expected "null"')),
    (b"[1 2]", None, ("ValueError", "expected list item")),
    (b'{"a" 1}', None, ("ValueError", "expected map item")),
    (b"[-a]", None, ("ValueError", "expected a decimal digit")),
    (b"[1,]", None, ("ValueError", "expected a JSON value")),
    ('["\\u000é"]', None, ("ValueError", "invalid UTF-8 encoding")),
    (b'["ab\\x41"]', None, ("ValueError", "invalid string escape sequence")),
    (b'[1e400]', None, ("ValueError", "invalid number")),
    (b'["a\tb"]', None, ("ValueError", "unescaped control character in string")),
    (b'["\\n\tb"]', None, ("ValueError", "unescaped control character in string")),
    (b'["\\uDE00"]', None, ("ValueError", "invalid string escape sequence")),
    (NESTED_FAILURE, None, ("ValueError", 'expected "true"')),
    (b'[{"k": "\xff"}]', None, ("UnicodeDecodeError", None)),
    (b'[{"k": "\\n\xe1\x80"}]', None, ("UnicodeDecodeError", None)),
    (b"[" + b"7" * (DIGITS + 1) + b"]", None, ("ValueError", None)),
    ('["\ud800"]', None, ("UnicodeEncodeError", None)),
    (THREE_OBJECTS, hook_stopping_at(0), ("Stop", "0")),
    (THREE_OBJECTS, hook_stopping_at(1), ("Stop", "1")),
    (THREE_OBJECTS, hook_stopping_at(2), ("Stop", "2")),
    (b"[1]", print, ("TypeError", None)),
    (bytearray(b"[1]"), None, ("TypeError", "expected a str or bytes")),
]


@pytest.mark.parametrize("document, hook, expected", LOADS_CASES)
def test_loads_paths_leak_nothing(document, hook, expected):
    result = outcome(merlux.loads, document, object_hook=hook)
    assert result == expected or (expected[1] is None and result[0] == expected[0]), result
    assert traced_growth(lambda: outcome(merlux.loads, document, object_hook=hook)) < LIMIT


FRAGMENT_CASES = [
    (b'{"a": [1, 2.5, "x\\u00e9", null]}', True, "ok"),
    (b"nonsense", False, "ok"),
    (b"9" * (DIGITS + 10), True, "ok"),
    (b'[' * 300 + b']' * 300, True, "ok"),
    (b"", True, ("ValueError", "unexpected EOF")),
    (b"[1] 2", True, ("ValueError", "expected EOF")),
    (b"[tru]", True, ("ValueError", 'expected "true"')),
    (b"[1 2]", True, ("ValueError", "expected list item")),
    (b"[-x]", True, ("ValueError", "expected a decimal digit")),
    (b"[1,]", True, ("ValueError", "expected a JSON value")),
    (b'["\\u000\xc3\xa9"]', True, ("ValueError", "invalid UTF-8 encoding")),
    (b'["a\tb"]', True, ("ValueError", "unescaped control character in string")),
    (b'{"a":1,}', True, ("ValueError", "expected map item")),
    (b'["\\x"]', True, ("ValueError", "invalid string escape sequence")),
    (b'[1e400]', True, ("ValueError", "invalid number")),
    (b'["\xff"]', True, ("ValueError", "invalid utf-8 sequence of 1 bytes from index 0")),
    (b'["a\\n\xc3"]', True, ("ValueError", "incomplete utf-8 byte sequence from index 2")),
    (b'[' * 300 + b'"\\n\xe1\x80', True, ("ValueError", "unexpected EOF")),
    ("1", True, ("TypeError", "argument 'bytes': 'str' object cannot be cast as 'bytes'")),
    (b"1", 1, ("TypeError", "argument 'validate': 'int' object cannot be cast as 'bool'")),
]


@pytest.mark.parametrize("content, validate, expected", FRAGMENT_CASES)
def test_fragment_paths_leak_nothing(content, validate, expected):
    assert outcome(merlux.Fragment, content, validate=validate) == expected
    assert traced_growth(lambda: outcome(merlux.Fragment, content, validate=validate)) < LIMIT


def dict_changing_size():
    d = {"a": Opaque(), "b": 1}
    def hook(value):
        d["new"] = 1
        return 0
    return d, hook


def dict_swapping_keys():
    # Same size, one more entry yielded than the dict had: keys changed.
    d = {"a": Opaque(), "b": 1}
    def hook(value):
        del d["a"]
        d["c"] = 2
        return 0
    return d, hook


def self_containing_list():
    a = [1, "x"]
    a.append([a])
    return a, None


def self_containing_dict():
    d = {"k": 1}
    d["self"] = {"inner": d}
    return d, None


def hook_cycle():
    return [Opaque()], lambda value: [value]


def tree():
    return {
        "list": [1, -2, 2**64, -(2**70), 1.5, -0.0, 1e300, None, True, False, (), []],
        "text": ["", "plain", "é\n\"\\", "\U0001f600" * 3, "\x00\x1f"],
        "keys": {1: 1, None: 2, True: 3, False: 4, -(2**80): 5},
    }, None


def fragments():
    return [merlux.Fragment(b' {"raw": 1} '), {"f": merlux.Fragment(b"x", validate=False)}], None


DUMPS_CASES = [
    (tree, "ok"),
    (lambda: (tree()[0], None, False), "ok"),
    (fragments, "ok"),
    (lambda: ([Opaque(), {"k": Opaque()}], lambda value: {"h": [1, "é"]}), "ok"),
    (lambda: ({"list": [set()]}, None), ("ValueError", "cannot serialize type as JSON: <class 'set'>")),
    (lambda: ([Opaque()], lambda value: {1j}), ("ValueError", "cannot serialize type as JSON: <class 'set'>")),
    (lambda: ([Opaque()], lambda value: value), ("ValueError", "cannot serialize type as JSON: <class 'test_reliability_leaks.Opaque'>")),
    (lambda: ([{"a": 1, 1.5: 2}], None), ("ValueError", "cannot serialize key type: <class 'float'>")),
    (lambda: ({(1, 2): 0}, None), ("ValueError", "cannot serialize key type: <class 'tuple'>")),
    (self_containing_list, ("ValueError", "cycle detected")),
    (self_containing_dict, ("ValueError", "cycle detected")),
    (hook_cycle, ("ValueError", "cycle detected")),
    (lambda: (["ok", {"k": ["\ud800"]}], None), ("UnicodeEncodeError", None)),
    (lambda: ([{"\udc80": 1}], None), ("UnicodeEncodeError", None)),
    (lambda: ([1.0, float("nan")], None), ("ValueError", "non-finite floating point number")),
    (lambda: ([[10 ** (DIGITS + 5)]], None), ("ValueError", None)),
    (dict_changing_size, ("InternalFailure", "dictionary changed size during iteration")),
    (dict_swapping_keys, ("InternalFailure", "dictionary keys changed during iteration")),
    (lambda: ([Opaque(), [Opaque(), Opaque()]], dumps_hook_stopping_at(0)), ("Stop", "0")),
    (lambda: ([Opaque(), [Opaque(), Opaque()]], dumps_hook_stopping_at(1)), ("Stop", "1")),
    (lambda: ([Opaque(), [Opaque(), Opaque()]], dumps_hook_stopping_at(2)), ("Stop", "2")),
    (lambda: ([1], print), ("TypeError", None)),
]


@pytest.mark.parametrize("make, expected", DUMPS_CASES)
def test_dumps_paths_leak_nothing(make, expected):
    def call():
        value, hook, *check_circular = make()
        return outcome(merlux.dumps, value, hook, *check_circular)

    result = call()
    assert result == expected or (expected[1] is None and result[0] == expected[0]), result
    assert traced_growth(call) < LIMIT


def test_the_measure_sees_a_leak_of_one_small_object_per_call():
    kept = []
    assert traced_growth(lambda: kept.append(object())) > LIMIT
