"""Document structure: values, whitespace, literals, separators, failure positions and object_hook."""

import pytest

import merlux
from loads_support import (
    EXPECTED_EOF,
    EXPECTED_FALSE,
    EXPECTED_LIST_ITEM,
    EXPECTED_MAP_ITEM,
    EXPECTED_NULL,
    EXPECTED_TRUE,
    EXPECTED_VALUE,
    UNEXPECTED_EOF,
    assert_decode_error,
    assert_decodes,
    assert_identical,
    decode_failure,
    location_notes,
)

WS = " \t\n\r"


@pytest.mark.parametrize(
    ("document", "expected"),
    [
        ("1", 1),
        ('"x"', "x"),
        ("null", None),
        ("true", True),
        ("false", False),
        (" [ ] ", []),
        ("{ }", {}),
        ("[]", []),
        ("{}", {}),
        ("\t\n\r 0 \r\n\t", 0),
        ("[1,[2,[3,[]]],{}]", [1, [2, [3, []]], {}]),
        ('[null,true,false,"",0,-1.5]', [None, True, False, "", 0, -1.5]),
        ('{"a":{"b":{"c":[]}}}', {"a": {"b": {"c": []}}}),
        ('{"a":1,"a":2}', {"a": 2}),
        # A repeated key keeps the place of its first occurrence.
        ('{"a":1,"b":2,"a":3}', {"a": 3, "b": 2}),
        ('{"b":1,"a":2}', {"b": 1, "a": 2}),
        ('{"":""}', {"": ""}),
        (
            f'{WS}[{WS}1{WS},{WS}{{{WS}"k"{WS}:{WS}null{WS},{WS}"l"{WS}:{WS}[{WS}]{WS}}}{WS}]{WS}',
            [1, {"k": None, "l": []}],
        ),
        ("[[[[[[[[1]]]]]]]]", [[[[[[[[1]]]]]]]]),
        ('[{"a":[{"b":[]}]},[{}]]', [{"a": [{"b": []}]}, [{}]]),
    ],
)
def test_documents(document, expected):
    assert_decodes(document, expected)


@pytest.mark.parametrize(
    ("document", "message", "position"),
    [
        # Nothing but whitespace.
        ("", UNEXPECTED_EOF, 0),
        (" \t\r\n", UNEXPECTED_EOF, 4),
        # Only four bytes are whitespace.
        ("\f1", EXPECTED_VALUE, 0),
        ("\v1", EXPECTED_VALUE, 0),
        ("\ufeff1", EXPECTED_VALUE, 0),
        ("\xa01", EXPECTED_VALUE, 0),
        (b"\x001", EXPECTED_VALUE, 0),
        ("[1,\f2]", EXPECTED_VALUE, 3),
        ("1\f", EXPECTED_EOF, 1),
        # Bytes that cannot start a value.
        ("]", EXPECTED_VALUE, 0),
        ("}", EXPECTED_VALUE, 0),
        (",", EXPECTED_VALUE, 0),
        (":", EXPECTED_VALUE, 0),
        ("x", EXPECTED_VALUE, 0),
        ("'a'", EXPECTED_VALUE, 0),
        ("NULL", EXPECTED_VALUE, 0),
        ("True", EXPECTED_VALUE, 0),
        ("NaN", EXPECTED_VALUE, 0),
        ("Infinity", EXPECTED_VALUE, 0),
        ("/* c */ 1", EXPECTED_VALUE, 0),
        (b"\xff", EXPECTED_VALUE, 0),
        (b"[1,\xff]", EXPECTED_VALUE, 3),
        ("  é", EXPECTED_VALUE, 2),
        # Literals: the failure stands just after the first letter.
        ("nul", EXPECTED_NULL, 1),
        ("n", EXPECTED_NULL, 1),
        ("nulL", EXPECTED_NULL, 1),
        ("nul l", EXPECTED_NULL, 1),
        ("[tru]", EXPECTED_TRUE, 2),
        ("tRue", EXPECTED_TRUE, 1),
        ("t", EXPECTED_TRUE, 1),
        ("fals", EXPECTED_FALSE, 1),
        ("  falsy", EXPECTED_FALSE, 3),
        ('{"a":nil}', EXPECTED_NULL, 6),
        # Nothing is required of the byte after a literal.
        ("nullx", EXPECTED_EOF, 4),
        ("truex", EXPECTED_EOF, 4),
        ("false0", EXPECTED_EOF, 5),
        ("[null1]", EXPECTED_LIST_ITEM, 6),
        # Arrays.
        ("[", UNEXPECTED_EOF, 1),
        ("[ \n", UNEXPECTED_EOF, 3),
        ("[1", UNEXPECTED_EOF, 2),
        ("[1 ", UNEXPECTED_EOF, 3),
        ("[1,", UNEXPECTED_EOF, 3),
        ("[1, ", UNEXPECTED_EOF, 4),
        ("[[]", UNEXPECTED_EOF, 3),
        ("[1 2]", EXPECTED_LIST_ITEM, 4),
        ("[1}", EXPECTED_LIST_ITEM, 3),
        ("[1:2]", EXPECTED_LIST_ITEM, 3),
        ('[""""]', EXPECTED_LIST_ITEM, 4),
        ("[1,]", EXPECTED_VALUE, 3),
        ("[1, ]", EXPECTED_VALUE, 4),
        ("[,]", EXPECTED_VALUE, 1),
        ("[,1]", EXPECTED_VALUE, 1),
        ("[1,,2]", EXPECTED_VALUE, 3),
        ("[}", EXPECTED_VALUE, 1),
        # Objects.
        ("{", UNEXPECTED_EOF, 1),
        ("{ ", UNEXPECTED_EOF, 2),
        ("{,}", EXPECTED_MAP_ITEM, 2),
        ("{]", EXPECTED_MAP_ITEM, 2),
        ("{1:2}", EXPECTED_MAP_ITEM, 2),
        ("{a:1}", EXPECTED_MAP_ITEM, 2),
        ("{'a':1}", EXPECTED_MAP_ITEM, 2),
        ("{ \t x", EXPECTED_MAP_ITEM, 5),
        ('{"a"', EXPECTED_MAP_ITEM, 4),
        ('{"a" ', EXPECTED_MAP_ITEM, 5),
        ('{"a" 1}', EXPECTED_MAP_ITEM, 5),
        ('{"a",1}', EXPECTED_MAP_ITEM, 4),
        ('{"a"}', EXPECTED_MAP_ITEM, 4),
        ('{"a":', UNEXPECTED_EOF, 5),
        ('{"a": ', UNEXPECTED_EOF, 6),
        ('{"a":}', EXPECTED_VALUE, 5),
        ('{"a"::1}', EXPECTED_VALUE, 5),
        ('{"a":1', UNEXPECTED_EOF, 6),
        ('{"a":1 ', UNEXPECTED_EOF, 7),
        ('{"a":1 "b":2}', EXPECTED_MAP_ITEM, 8),
        ('{"a":1]', EXPECTED_MAP_ITEM, 7),
        ('{"a":1:', EXPECTED_MAP_ITEM, 7),
        ('{"a":1,', EXPECTED_MAP_ITEM, 7),
        ('{"a":1, ', EXPECTED_MAP_ITEM, 8),
        ('{"a":1,}', EXPECTED_MAP_ITEM, 7),
        ('{"a":1,,}', EXPECTED_MAP_ITEM, 7),
        ('{"a":1, 2}', EXPECTED_MAP_ITEM, 8),
        (' {"a":1,"b"}', EXPECTED_MAP_ITEM, 11),
        ('{"a":1,"b":', UNEXPECTED_EOF, 11),
        ('[{"a":[1}]}', EXPECTED_LIST_ITEM, 9),
        ('[{"a":1]]', EXPECTED_MAP_ITEM, 8),
        # Trailing data after the top-level value.
        ("1 2", EXPECTED_EOF, 2),
        ('"a""b"', EXPECTED_EOF, 3),
        ("{}{}", EXPECTED_EOF, 2),
        ("[]]", EXPECTED_EOF, 2),
        ("[1]x", EXPECTED_EOF, 3),
        ("[1] \n\t]", EXPECTED_EOF, 6),
        ("null null", EXPECTED_EOF, 5),
        ('{"a":1}}', EXPECTED_EOF, 7),
        (b"[]\x00", EXPECTED_EOF, 2),
        # Positions count UTF-8 bytes, for str input too.
        ('"é" x', EXPECTED_EOF, 5),
        ('["日本", x]', EXPECTED_VALUE, 11),
        ('{"😀":1 2}', EXPECTED_MAP_ITEM, 11),
    ],
)
def test_malformed_documents(document, message, position):
    assert_decode_error(document, message, position)


class Recorder:
    """A hook that records copies of its arguments and returns a numbered marker."""

    def __init__(self):
        self.calls = []

    def __call__(self, value):
        self.calls.append(dict(value))
        return ("hooked", len(self.calls))


def recording_hook():
    recorder = Recorder()

    def hook(value):
        return recorder(value)

    return hook, recorder


@pytest.mark.parametrize("spaces", [0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 50])
def test_indentation_of_every_length(spaces):
    # Runs of spaces across the 16-byte steps, after line feeds and mixed
    # with the other whitespace bytes; a stray byte inside the run is found
    # exactly where it stands.
    pad = " " * spaces
    document = f'{{\n{pad}"a" : [\n{pad}1,\r\n{pad}\t{pad}2\n{pad}]\n{pad}}}{pad}'
    assert_decodes(document, {"a": [1, 2]})
    broken = f"[\n{pad}1,\n{pad}x]"
    assert_decode_error(broken, EXPECTED_VALUE, len(broken) - 2)


def test_hook_runs_on_closing_braces_in_order():
    hook, recorder = recording_hook()
    result = merlux.loads("[{}, {\"a\": {}}]", object_hook=hook)
    assert recorder.calls == [{}, {}, {"a": ("hooked", 2)}]
    assert result == [("hooked", 1), ("hooked", 3)]


def test_hook_sees_members_in_text_order_and_only_objects():
    hook, recorder = recording_hook()
    result = merlux.loads(
        '{"z": [1, {"y": "s"}, [null]], "b": {"c": true, "a": {}}, "z2": 2.5}', object_hook=hook
    )
    assert recorder.calls == [
        {"y": "s"},
        {},
        {"c": True, "a": ("hooked", 2)},
        {"z": [1, ("hooked", 1), [None]], "b": ("hooked", 3), "z2": 2.5},
    ]
    assert [list(call) for call in recorder.calls] == [["y"], [], ["c", "a"], ["z", "b", "z2"]]
    assert result == ("hooked", 4)


@pytest.mark.parametrize(
    ("document", "replacement", "expected"),
    [
        ("[{}]", None, [None]),
        ("{}", None, None),
        ('{"a":1}', 42, 42),
        ('{"a":{"b":1}}', [1, 2], [1, 2]),
        ('[{"a":1},{"b":2}]', "x", ["x", "x"]),
        ('{"a":{}}', False, False),
    ],
)
def test_hook_result_takes_the_objects_place(document, replacement, expected):
    def hook(value):
        return replacement

    for form in (document, document.encode()):
        assert_identical(merlux.loads(form, object_hook=hook), expected)


def test_hook_gets_the_dict_and_may_keep_and_change_it():
    kept = []

    def hook(value):
        kept.append(value)
        value["seen"] = len(kept)
        return value

    result = merlux.loads('{"inner": {"x": 1}, "list": []}', object_hook=hook)
    assert result == {"inner": {"x": 1, "seen": 1}, "list": [], "seen": 2}
    assert kept[0] is result["inner"] and kept[1] is result
    assert all(type(value) is dict for value in kept)


def test_hook_may_call_loads_again():
    def hook(value):
        if "inner" in value:
            return merlux.loads(value["inner"], object_hook=hook)
        return sorted(value)

    result = merlux.loads('[{"inner": "{\\"b\\": 1, \\"a\\": {\\"d\\": 1, \\"c\\": 2}}"}, {"z": 0}]', object_hook=hook)
    assert result == [["a", "b"], ["z"]]


def test_failure_inside_a_nested_loads_carries_both_notes():
    def hook(value):
        return merlux.loads(value["inner"])

    with pytest.raises(ValueError) as info:
        merlux.loads('[1, {"inner": "[1,]"}]', object_hook=hook)
    error = info.value
    assert type(error) is ValueError
    assert error.args == (EXPECTED_VALUE,)
    assert error.__notes__ == location_notes(3) + location_notes(21)


class HookFailure(Exception):
    pass


class HookExit(BaseException):
    pass


@pytest.mark.parametrize(
    ("document", "failing_call", "position"),
    [
        ("{}", 1, 2),
        ("  {}  ", 1, 4),
        ('[1, {"a": {"b": 2}}]', 1, 18),
        ('[1, {"a": {"b": 2}}]', 2, 19),
        ('[{}, {"a": []}, {}]', 3, 18),
        ('{"é": {}}', 1, 9),
    ],
)
@pytest.mark.parametrize("exception", [KeyError("x"), HookFailure("boom"), HookExit("stop"), ValueError("v")])
def test_raising_hook_reaches_the_caller_with_the_note(document, failing_call, position, exception):
    calls = []

    def hook(value):
        calls.append(value)
        if len(calls) == failing_call:
            raise exception
        return value

    for form in (document, document.encode()):
        calls.clear()
        vars(exception).pop("__notes__", None)
        exception.__traceback__ = None
        with pytest.raises(BaseException) as info:
            merlux.loads(form, object_hook=hook)
        assert info.value is exception
        assert exception.__notes__ == location_notes(position)
        assert len(calls) == failing_call
        # The traceback still leads into the hook.
        assert info.value.__traceback__.tb_next is not None


class RaisingNote(Exception):
    def add_note(self, note):
        raise RuntimeError("add_note failed")


class UncallableNote(Exception):
    add_note = None


class MissingNote(Exception):
    @property
    def add_note(self):
        raise AttributeError("add_note")


@pytest.mark.parametrize("exception_type", [RaisingNote, UncallableNote, MissingNote])
def test_exception_refusing_a_note_reaches_the_caller_without_one(exception_type):
    raised = exception_type("from the hook")

    def hook(value):
        raise raised

    with pytest.raises(exception_type) as info:
        merlux.loads('[{"a": 1}]', object_hook=hook)
    assert info.value is raised
    assert not hasattr(raised, "__notes__")
    assert raised.__context__ is None and raised.__cause__ is None
    # Nothing of the failed add_note is left pending.
    assert merlux.loads("[1]") == [1]


def test_hook_failure_stops_the_parse_before_later_faults():
    def hook(value):
        raise HookFailure

    error = decode_failure('{"a": {}} x', HookFailure, object_hook=hook)
    assert error.__notes__ == location_notes(8)


def internal_failure_class():
    """The module's internal-failure class, met through dumps: a hook that shrinks the dict it walks."""
    document = {"a": object(), "b": 1}

    def shrinking_hook(value):
        document.pop("b", None)
        return 0

    with pytest.raises(BaseException) as info:
        merlux.dumps(document, object_hook=shrinking_hook)
    cls = type(info.value)
    assert cls.__name__ == "InternalFailure" and cls.__bases__ == (BaseException,)
    return cls


def test_internal_failure_from_a_hook_is_resumed_without_a_note(capsys):
    internal_failure = internal_failure_class()
    raised = internal_failure("resumed message")

    def hook(value):
        raise raised

    capsys.readouterr()
    with pytest.raises(internal_failure) as info:
        try:
            merlux.loads('[{"a": 1}]', object_hook=hook)
        except Exception:
            pytest.fail("an internal failure must not be an Exception")
    error = info.value
    assert error is not raised
    assert type(error) is internal_failure and error.args == ("resumed message",)
    assert not hasattr(error, "__notes__")
    # The resumed failure was printed with its traceback, through the hook.
    printed = capsys.readouterr().err
    assert "in hook" in printed and printed.rstrip().endswith("InternalFailure: resumed message")
