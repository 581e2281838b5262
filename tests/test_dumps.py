import collections
import ctypes
import enum
import inspect
import json
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import merlux

dumps = merlux.dumps


def reference_string(text):
    """The escaping rule written out per character: \\" and \\\\, controls as \\u00xx."""
    parts = ['"']
    for ch in text:
        if ch == '"':
            parts.append('\\"')
        elif ch == "\\":
            parts.append("\\\\")
        elif ch < " ":
            parts.append("\\u%04x" % ord(ch))
        else:
            parts.append(ch)
    parts.append('"')
    return "".join(parts).encode()


def stdlib_compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()


# --- calling dumps -----------------------------------------------------------


def test_function_metadata():
    assert merlux.__all__[:2] == ["loads", "dumps"]
    assert merlux.dumps.__text_signature__ == "(value, /, object_hook=None, check_circular=True)"
    assert merlux.dumps.__doc__ == "Serialize a value as JSON."
    assert str(inspect.signature(merlux.dumps)) == "(value, /, object_hook=None, check_circular=True)"


def test_options_by_position_and_keyword():
    assert dumps(1) == b"1"
    assert type(dumps(1)) is bytes
    assert dumps(1, None, True) == b"1"
    assert dumps([1], object_hook=None, check_circular=False) == b"[1]"


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {"value": 1}, "dumps() got some positional-only arguments passed as keyword arguments: 'value'"),
        ((), {}, "dumps() missing 1 required positional argument: 'value'"),
        ((1,), {"foo": 2}, "dumps() got an unexpected keyword argument 'foo'"),
        ((1, None, True, 4), {}, "dumps() takes from 1 to 3 positional arguments but 4 were given"),
        ((1, None), {"object_hook": None}, "dumps() got multiple values for argument 'object_hook'"),
        (([],), {"check_circular": 0}, "argument 'check_circular': 'int' object cannot be cast as 'bool'"),
        (([],), {"check_circular": None}, "argument 'check_circular': 'NoneType' object cannot be cast as 'bool'"),
        (
            (1,),
            {"object_hook": print},
            "argument 'object_hook': 'builtin_function_or_method' object cannot be cast as 'function'",
        ),
        # the first fault in binding order wins: the keyword, before the hook
        ((1, print), {"bar": 1}, "dumps() got an unexpected keyword argument 'bar'"),
        # the hook is checked before check_circular
        ((1, len, 0), {}, "argument 'object_hook': 'builtin_function_or_method' object cannot be cast as 'function'"),
    ],
)
def test_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        dumps(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message


def test_numpy_boolean_is_accepted_as_check_circular():
    numpy = pytest.importorskip("numpy")
    calls = []

    def hook(o):
        calls.append(o)
        return [o] if len(calls) == 1 else 0

    # With the check on, the hook's argument inside its own result is a cycle.
    with pytest.raises(ValueError, match="^cycle detected$"):
        dumps(object(), hook, numpy.bool_(True))
    calls.clear()
    assert dumps(object(), hook, numpy.bool_(False)) == b"[0]"


# --- values ------------------------------------------------------------------

Point = collections.namedtuple("Point", "x y")


class Color(enum.Enum):
    RED = 1


class Number(enum.IntEnum):
    THREE = 3


class Word(str, enum.Enum):
    HELLO = "hello"


class NoisyStr(str):
    def __str__(self):
        return "noise"

    def __repr__(self):
        return "noise"


class NoisyList(list):
    def __iter__(self):
        raise AssertionError("__iter__ must not be called")

    def __len__(self):
        raise AssertionError("__len__ must not be called")


class NoisyDict(dict):
    def items(self):
        raise AssertionError("items must not be called")

    def keys(self):
        raise AssertionError("keys must not be called")

    def __iter__(self):
        raise AssertionError("__iter__ must not be called")


class NoisyTuple(tuple):
    def __iter__(self):
        raise AssertionError("__iter__ must not be called")


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, b"null"),
        (True, b"true"),
        (False, b"false"),
        ([], b"[]"),
        ((), b"[]"),
        ({}, b"{}"),
        ([1, [2, []]], b"[1,[2,[]]]"),
        ((1, "a"), b'[1,"a"]'),
        ([True, 1, False, 0], b"[true,1,false,0]"),
        ([None, [None], {"a": None}], b'[null,[null],{"a":null}]'),
        (Point(1, 2), b"[1,2]"),
        ([[], {}, (), [[]]], b"[[],{},[],[[]]]"),
        ({"a": 1, "b": [2]}, b'{"a":1,"b":[2]}'),
        ({"b": 1, "a": 2}, b'{"b":1,"a":2}'),
        ({1: "x", -2: "y"}, b'{"1":"x","-2":"y"}'),
        ({None: 0, True: 1, False: 2}, b'{"null":0,"true":1,"false":2}'),
        ({1: "a", "1": "b"}, b'{"1":"a","1":"b"}'),
        ({2**64: 0, -(2**63): 1}, b'{"18446744073709551616":0,"-9223372036854775808":1}'),
        ({'a"\\\n': {"\x00": []}}, b'{"a\\"\\\\\\u000a":{"\\u0000":[]}}'),
        ({"é": "😀"}, '{"é":"😀"}'.encode()),
        ([{"a": [{"b": {}}]}, {"c": ({"d": 1},)}], b'[{"a":[{"b":{}}]},{"c":[{"d":1}]}]'),
        # subclasses are read from their own storage; overridden methods are ignored
        (Number.THREE, b"3"),
        (Word.HELLO, b'"hello"'),
        ({Word.HELLO: Number.THREE}, b'{"hello":3}'),
        ({Number.THREE: 0}, b'{"3":0}'),
        (NoisyStr("content"), b'"content"'),
        ({NoisyStr("k"): NoisyStr("v")}, b'{"k":"v"}'),
        (NoisyList([1, [2]]), b"[1,[2]]"),
        (NoisyTuple((1, 2)), b"[1,2]"),
        (NoisyDict(a=1, b=NoisyDict(c=2)), b'{"a":1,"b":{"c":2}}'),
    ],
)
def test_values(value, expected):
    assert dumps(value) == expected


def test_shared_containers_are_not_cycles():
    x = [1]
    d = {"k": x}
    assert dumps([x, x, d, d, (x,)]) == b'[[1],[1],{"k":[1]},{"k":[1]},[[1]]]'


def test_float_subclass_is_read_from_its_value():
    class NoisyFloat(float):
        def __repr__(self):
            return "noise"

        __str__ = __repr__

    assert dumps(NoisyFloat(2.5)) == dumps(2.5)
    assert dumps([NoisyFloat(-0.25)]) == dumps([-0.25])


# --- integers ----------------------------------------------------------------

_BOUNDARIES = sorted(
    {sign * (10**k + delta) for k in range(0, 26) for delta in (-1, 0) for sign in (1, -1)}
    | {2**63 - 1, 2**63, 2**64 - 1, 2**64, -(2**63), -(2**63) - 1, -(2**64), 0, 255, 256, 65535}
    # every bit length, where the digit count is estimated from the bits, and
    # the edges of the one-digit ints that are read without a call (2^15, 2^30)
    | {sign * (2**k + delta) for k in range(0, 66) for delta in (-1, 0) for sign in (1, -1)}
)


# the interpreter's 30-bit digits: one, two and three digits and the first
# four-digit values, and 64-bit values whose top digit is all that differs
_DIGIT_EDGES = sorted(
    {sign * (2 ** (30 * k) + delta) for k in range(0, 5) for delta in (-1, 0, 1) for sign in (1, -1)}
    | {sign * (2**k + 1) for k in (29, 30, 31, 53, 59, 60, 61, 63, 64) for sign in (1, -1)}
    | {sign * (top * 2**60 + low) for top in (1, 15, 16) for low in (0, 1, 2**30, 2**60 - 1) for sign in (1, -1)}
    | {-0, 5 * 2**30, 2**30 * (2**30 - 1)}
)


@pytest.mark.parametrize("number", _DIGIT_EDGES)
def test_integer_text_at_digit_edges(number):
    assert dumps([number, -number]) == b"[%s,%s]" % (str(number).encode(), str(-number).encode())
    assert dumps({number: 0}) == b'{"%s":0}' % str(number).encode()


@pytest.mark.parametrize("number", _BOUNDARIES)
def test_integer_text(number):
    assert dumps(number) == str(number).encode()
    assert dumps({number: number}) == b'{"%d":%d}' % (number, number)


def test_every_short_integer_with_its_neighbours():
    # Short ints are written from a table, four bytes at a time: every entry,
    # with either sign, followed by a longer and a shorter value.
    numbers = [n for k in range(-1000, 1001) for n in (k, k * 1001, k % 7)]
    assert dumps(numbers) == ("[" + ",".join(map(str, numbers)) + "]").encode()
    assert dumps({n: n for n in numbers}) == ("{" + ",".join(f'"{n}":{n}' for n in dict.fromkeys(numbers)) + "}").encode()


def test_large_integers():
    big = 7**1000 * -1
    assert dumps([1, -2, 10**20, big]) == b"[1,-2,100000000000000000000,%d]" % big
    assert len(dumps(10**999)) == 1000


class TextInt(int):
    def __str__(self):
        return "not a number"

    __repr__ = __str__

    def __index__(self):
        raise AssertionError("__index__ must not be called")

    def __int__(self):
        raise AssertionError("__int__ must not be called")


@pytest.mark.parametrize(
    "value, expected",
    [
        (TextInt(5), b"5"),
        (TextInt(-(2**63)), b"-9223372036854775808"),
        (TextInt(2**64 - 1), b"18446744073709551615"),
        # beyond both 64-bit ranges the value is still written in decimal by
        # int's own conversion: the subclass's __str__ is never asked
        (TextInt(2**64), b"18446744073709551616"),
        (TextInt(-(2**63) - 1), b"-9223372036854775809"),
        (TextInt(-(2**64)), b"-18446744073709551616"),
        (TextInt(-(2**70)), b"-1180591620717411303424"),
        ({TextInt(2**64): 1}, b'{"18446744073709551616":1}'),
        ({TextInt(-(2**63) - 1): 1}, b'{"-9223372036854775809":1}'),
    ],
)
def test_int_subclass(value, expected):
    assert dumps(value) == expected


class InjectingInt(int):
    """An int whose text would add a member to the object it is written in."""

    def __str__(self):
        return '1,"admin":true'

    __repr__ = __str__


@pytest.mark.parametrize("number", [2**64, 2**70, -(2**63) - 1, -(2**64) - 5, 10**400], ids=lambda n: f"{n.bit_length()} bits")
def test_int_subclass_text_cannot_inject_structure(number):
    value = InjectingInt(number)
    assert dumps({"n": value}) == b'{"n":%d}' % number
    assert dumps({value: "n"}) == b'{"%d":"n"}' % number
    assert merlux.loads(dumps({"n": value, value: 0})) == {"n": number, str(number): 0}


def test_integer_digit_limit():
    limit = sys.get_int_max_str_digits()
    if limit == 0:
        pytest.skip("the interpreter has no integer digit limit")
    huge = 10 ** (limit + 5)
    with pytest.raises(ValueError) as expected:
        str(huge)
    for value in (huge, [1, huge], {huge: 1}, TextInt(huge), {TextInt(huge): 1}):
        with pytest.raises(ValueError) as info:
            dumps(value)
        assert type(info.value) is ValueError
        assert str(info.value) == str(expected.value)


# --- strings -----------------------------------------------------------------


@pytest.mark.parametrize(
    "text, expected",
    [
        ("", b'""'),
        ('a"b', b'"a\\"b"'),
        ("a\\b", b'"a\\\\b"'),
        ("\n", b'"\\u000a"'),
        ("\t", b'"\\u0009"'),
        ("\x00", b'"\\u0000"'),
        ("\x1f", b'"\\u001f"'),
        ("\x0b", b'"\\u000b"'),
        ("\x08", b'"\\u0008"'),
        ("\r\x0c", b'"\\u000d\\u000c"'),
        ("/", b'"/"'),
        (" ", b'" "'),
        ("\x7f", b'"\x7f"'),
        ("é", b'"\xc3\xa9"'),
        ("\x80\xff", b'"\xc2\x80\xc3\xbf"'),
        ("\u07ff\u0800\uffff", '"\u07ff\u0800\uffff"'.encode()),
        ("\U0001F600", b'"\xf0\x9f\x98\x80"'),
        ("\U0010ffff", b'"\xf4\x8f\xbf\xbf"'),
        ('é"\n\\', b'"\xc3\xa9\\"\\u000a\\\\"'),
        ('中"\x01', '"中\\"\\u0001"'.encode()),
        ('😀\\\x1f', '"😀\\\\\\u001f"'.encode()),
    ],
)
def test_string_escaping(text, expected):
    assert dumps(text) == expected
    assert dumps({text: text}) == b"{" + expected + b":" + expected + b"}"


@pytest.mark.parametrize("filler", ["a", "é", "Ω", "😀"], ids=["ascii", "latin1", "ucs2", "ucs4"])
@pytest.mark.parametrize("special", ['"', "\\", "\x00", "\x1f", "\n"])
def test_escape_at_every_position(filler, special):
    # lengths and positions straddle the 4- and 8-byte steps of the scanner
    # and the words of the short ASCII copy, up to past its 32-byte limit
    for length in range(0, 40):
        for position in range(length):
            text = filler * position + special + filler * (length - position - 1)
            assert dumps(text) == reference_string(text), (length, position)
            # as a first key and as a later one, after its comma
            expected_key = reference_string(text) + b":0"
            assert dumps({text: 0, "k": 1}) == b"{" + expected_key + b',"k":1}', (length, position)
            assert dumps({"k": 1, text: 0}) == b'{"k":1,' + expected_key + b"}", (length, position)
        text = filler * length
        assert dumps(text) == reference_string(text)


def test_long_plain_run_after_an_early_escape():
    tail = "x" * 1_000_000 + "é" * 1000 + '"' + "y" * 10
    for head in ("a\n", "é\n", "😀\n"):
        text = head + tail
        assert dumps(text) == reference_string(text)


def test_long_strings_of_every_kind():
    for text in ("é" * 10_000, "Ω" * 10_001 + "\x01", "😀" * 9_999 + "\\"):
        assert dumps([text]) == b"[" + reference_string(text) + b"]"


@pytest.mark.parametrize("filler", ["", "é", "Ω", "😀"], ids=["ascii", "latin1", "ucs2", "ucs4"])
@pytest.mark.parametrize("run", [0, 1, 7, 8, 9, 16, 17])
def test_many_escapes_between_plain_runs(filler, run):
    # hundreds of escapes, more than one reservation's worth, separated by
    # plain runs around the length where the encoder turns to whole words
    pieces = ['"', "\\", "\n", "\x00", "\x1f"]
    text = filler + "".join("x" * run + pieces[k % 5] for k in range(300)) + "y" * run
    assert dumps(text) == reference_string(text)
    assert dumps({text: [text]}) == b"{" + reference_string(text) + b":[" + reference_string(text) + b"]}"


@pytest.mark.parametrize("text", ["é" * 50, "Ω" * 50, "😀" * 50])
def test_no_utf8_copy_is_left_in_the_string(text):
    text = "".join(["x", text])  # a fresh object, not shared with any other test
    size = sys.getsizeof(text)
    dumps([text, {text: text}])
    assert sys.getsizeof(text) == size
    # The measurement does see a cached UTF-8 copy once one is made.
    as_utf8 = ctypes.pythonapi.PyUnicode_AsUTF8
    as_utf8.restype = ctypes.c_void_p
    as_utf8.argtypes = [ctypes.py_object]
    assert as_utf8(text)
    assert sys.getsizeof(text) > size


def _fresh(text):
    """An equal str that no other code has touched, so it holds no UTF-8 copy."""
    return "".join([text[:1], text[1:]])


def _cache_utf8(text):
    as_utf8 = ctypes.pythonapi.PyUnicode_AsUTF8AndSize
    as_utf8.restype = ctypes.c_void_p
    as_utf8.argtypes = [ctypes.py_object, ctypes.c_void_p]
    assert as_utf8(text, None)


# Every storage width, escapes at the start, the middle and the end, runs of
# plain text after an escape longer and shorter than a word, and a length
# past the transcoder's reservation step (4096 code points).
_CACHE_TABLE = [
    "é",
    "é\"",
    '"é',
    "\\é\x00",
    "café au lait, s'il vous plaît",
    "ÿ" * 9 + "\n" + "a" * 17 + "\t",
    "\x1fé" + "x" * 40 + '"' + "y" * 7,
    "Ω",
    "Ωmega \"quoted\" \\ back\\slash",
    "\x01Ω\x1f" * 5,
    "中文字符" * 3 + "\r\n" + "abcdefgh" * 4 + "中",
    "a" * 31 + "€" + "\\" + "b" * 8,
    "😀",
    '😀"😀',
    "\U0010ffff\x00\U00010000",
    "aé漢😀 " * 50 + "\n" + "plain ascii tail " * 20,
    "x" * 5000 + "😀" + "\"" + "é" * 5000,
    "Ω" * 4095 + "\x02" + "Ω" * 3,
]


@pytest.mark.parametrize("text", _CACHE_TABLE, ids=range(len(_CACHE_TABLE)))
def test_same_bytes_with_and_without_a_cached_utf8_copy(text):
    fresh = _fresh(text)
    size = sys.getsizeof(fresh)
    expected = reference_string(text)
    values = (fresh, [1, fresh], {fresh: fresh, "k": [fresh]})
    uncached = [dumps(value) for value in values]
    assert sys.getsizeof(fresh) == size  # still transcoded from its own storage
    _cache_utf8(fresh)
    assert sys.getsizeof(fresh) > size  # now it holds the UTF-8 copy
    cached = [dumps(value) for value in values]
    assert uncached == cached
    assert cached[0] == expected
    assert cached[2] == b"{" + expected + b":" + expected + b',"k":[' + expected + b"]}"


@pytest.mark.parametrize(
    "text",
    ["\ud800", "a\udfff", "é\udc80", "😀\ud83d", "x" * 20 + "\ud800" + "y", "\ud83d\ude00"],
)
def test_lone_surrogates_raise_the_interpreters_error(text):
    with pytest.raises(UnicodeEncodeError) as expected:
        text.encode("utf-8")
    for value in (text, [1, text], {"k": text}, {text: 1}):
        with pytest.raises(UnicodeEncodeError) as info:
            dumps(value)
        assert str(info.value) == str(expected.value)
        assert info.value.args == expected.value.args
        assert not hasattr(info.value, "__notes__")


# --- failures ----------------------------------------------------------------

_cycle_list = []
_cycle_list.append(_cycle_list)
_cycle_dict = {}
_cycle_dict["self"] = _cycle_dict
_inner = []
_cycle_tuple = (_inner,)
_inner.append(_cycle_tuple)
_deep_cycle = [1, {"a": [2]}]
_deep_cycle[1]["a"].append(_deep_cycle)


@pytest.mark.parametrize(
    "value, message",
    [
        ({1, 2}, "cannot serialize type as JSON: <class 'set'>"),
        (b"x", "cannot serialize type as JSON: <class 'bytes'>"),
        ([1, {"a": [bytearray()]}], "cannot serialize type as JSON: <class 'bytearray'>"),
        ({"k": 1j}, "cannot serialize type as JSON: <class 'complex'>"),
        (Color.RED, "cannot serialize type as JSON: <enum 'Color'>"),
        (object(), "cannot serialize type as JSON: <class 'object'>"),
        ({1j: 1}, "cannot serialize key type: <class 'complex'>"),
        ({1.5: 0}, "cannot serialize key type: <class 'float'>"),
        ({(1, 2): 0}, "cannot serialize key type: <class 'tuple'>"),
        ([{"a": 1, b"b": 2}], "cannot serialize key type: <class 'bytes'>"),
        (float("nan"), "non-finite floating point number"),
        (float("inf"), "non-finite floating point number"),
        ([1, {"a": float("-inf")}], "non-finite floating point number"),
        (_cycle_list, "cycle detected"),
        (_cycle_dict, "cycle detected"),
        (_cycle_tuple, "cycle detected"),
        (_deep_cycle, "cycle detected"),
    ],
)
def test_value_errors(value, message):
    with pytest.raises(ValueError) as info:
        dumps(value)
    assert type(info.value) is ValueError
    assert info.value.args == (message,)
    assert not hasattr(info.value, "__notes__")


def test_keys_are_never_given_to_the_hook():
    with pytest.raises(ValueError, match=r"^cannot serialize key type: <class 'float'>$"):
        dumps({1.5: 0}, object_hook=lambda o: "x")


def test_non_finite_float_subclass():
    class Sub(float):
        pass

    with pytest.raises(ValueError, match="^non-finite floating point number$"):
        dumps([Sub("inf")])


# --- nesting -----------------------------------------------------------------

DEPTH = 100_000


@pytest.mark.parametrize("check_circular", [True, False])
def test_deep_nesting_without_recursion(check_circular):
    value = 1
    for level in range(DEPTH):
        value = [value] if level % 2 else {"k": value}
    expected = b"".join(b"[" if level % 2 else b'{"k":' for level in reversed(range(DEPTH)))
    expected += b"1" + b"".join(b"]" if level % 2 else b"}" for level in range(DEPTH))
    assert dumps(value, check_circular=check_circular) == expected


# --- properties --------------------------------------------------------------

_scalars = st.none() | st.booleans() | st.integers() | st.text()
_no_controls = st.characters(blacklist_categories=("Cs", "Cc"))
_plain_scalars = st.none() | st.booleans() | st.integers() | st.text(_no_controls)


def _trees(leaves, keys):
    return st.recursive(
        leaves,
        lambda children: st.lists(children, max_size=6)
        | st.tuples(children, children)
        | st.dictionaries(keys, children, max_size=6),
        max_leaves=40,
    )


@settings(max_examples=300, deadline=None)
@given(_trees(_scalars, st.text()))
def test_round_trip(value):
    def as_lists(v):
        if isinstance(v, (list, tuple)):
            return [as_lists(x) for x in v]
        if isinstance(v, dict):
            return {k: as_lists(x) for k, x in v.items()}
        return v

    text = dumps(value)
    assert merlux.loads(text) == as_lists(value)
    assert json.loads(text) == as_lists(value)


@settings(max_examples=300, deadline=None)
@given(_trees(_plain_scalars, st.text(_no_controls) | st.integers() | st.booleans() | st.none()))
def test_same_bytes_as_the_standard_library(value):
    assert dumps(value) == stdlib_compact(value)


@settings(max_examples=300, deadline=None)
@given(st.text())
def test_strings_match_the_escaping_rule(text):
    assert dumps(text) == reference_string(text)
