"""Shared checks for the loads tests: failure messages, notes and exact comparison.

Every document given as a `str` is also decoded from its UTF-8 bytes, so each
table row checks both input types and that positions count UTF-8 bytes.
"""

import struct

import pytest

import merlux

UNEXPECTED_EOF = "unexpected EOF"
EXPECTED_EOF = "expected EOF"
EXPECTED_NULL = 'expected "null"'
EXPECTED_TRUE = 'expected "true"'
EXPECTED_FALSE = 'expected "false"'
EXPECTED_LIST_ITEM = "expected list item"
EXPECTED_MAP_ITEM = "expected map item"
EXPECTED_DIGIT = "expected a decimal digit"
EXPECTED_VALUE = "expected a JSON value"
INVALID_UTF8 = "invalid UTF-8 encoding"
INVALID_ESCAPE = "invalid string escape sequence"
INVALID_NUMBER = "invalid number"
UNESCAPED_CONTROL = "unescaped control character in string"


def location_notes(position):
    return [f"at input location {position}"]


def input_forms(document):
    """The document as bytes and, when it is valid UTF-8, as str too."""
    if isinstance(document, str):
        return [document.encode("utf-8"), document]
    try:
        return [document, document.decode("utf-8")]
    except UnicodeDecodeError:
        return [document]


def decode_failure(document, expected_type=ValueError, **options):
    """The exception that loads raises for one input; it must be exactly expected_type."""
    with pytest.raises(BaseException) as info:
        merlux.loads(document, **options)
    error = info.value
    assert type(error) is expected_type, (document, error)
    return error


def assert_decode_error(document, message, position):
    """loads fails with ValueError(message) and the one note for position, for str and bytes."""
    for form in input_forms(document):
        error = decode_failure(form)
        assert error.args == (message,), form
        assert error.__notes__ == location_notes(position), form
        assert error.__cause__ is None and error.__context__ is None, form


def assert_identical(actual, expected, path="$"):
    """Equal values of identical types: floats bit for bit, dicts in the same key order."""
    assert type(actual) is type(expected), (path, actual, expected)
    if isinstance(expected, float):
        assert struct.pack("<d", actual) == struct.pack("<d", expected), (path, actual, expected)
    elif isinstance(expected, list):
        assert len(actual) == len(expected), (path, actual, expected)
        for index, (a, e) in enumerate(zip(actual, expected)):
            assert_identical(a, e, f"{path}[{index}]")
    elif isinstance(expected, dict):
        assert list(actual) == list(expected), (path, list(actual), list(expected))
        for key in expected:
            assert_identical(actual[key], expected[key], f"{path}[{key!r}]")
    else:
        assert actual == expected, (path, actual, expected)


def assert_decodes(document, expected):
    """loads gives exactly expected for the document as str and as bytes."""
    for form in input_forms(document):
        assert_identical(merlux.loads(form), expected)
