"""Conformance suites, agreement with the standard library on generated documents, and the corpora."""

import json

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import merlux
from conftest import SHARED, shared_folder
from loads_support import (
    EXPECTED_DIGIT,
    EXPECTED_EOF,
    EXPECTED_LIST_ITEM,
    EXPECTED_MAP_ITEM,
    EXPECTED_TRUE,
    EXPECTED_VALUE,
    INVALID_ESCAPE,
    INVALID_NUMBER,
    UNESCAPED_CONTROL,
    UNEXPECTED_EOF,
    assert_decode_error,
    assert_identical,
    decode_failure,
    input_forms,
    location_notes,
)


def file_names(folder, prefix):
    """Names of the files in a shared folder that start with prefix, for parametrize ids.

    Without the folder one placeholder name remains, whose test then skips with the reason.
    """
    path = SHARED / folder
    if not path.is_dir():
        return [f"{prefix}(reference data missing)"]
    return sorted(entry.name for entry in path.iterdir() if entry.name.startswith(prefix))


def read_shared(folder, name):
    return (shared_folder(folder) / name).read_bytes()


def assert_single_clean_failure(data):
    """loads fails with a ValueError (UnicodeDecodeError included) carrying one location note in range."""
    for form in input_forms(data):
        with pytest.raises(ValueError) as info:
            merlux.loads(form)
        notes = info.value.__notes__
        assert len(notes) == 1, (form, notes)
        prefix = "at input location "
        assert notes[0].startswith(prefix), notes
        assert 0 <= int(notes[0][len(prefix) :]) <= len(data), notes


def assert_same_as_standard_library(data):
    """loads gives what json.loads gives on the UTF-8 text, to the float bit and the key order."""
    expected = json.loads(data.decode("utf-8"))
    for form in input_forms(data):
        assert repr(merlux.loads(form)) == repr(expected)


SUITE = "conformance/JSONTestSuite/test_parsing"
CHECKER = "conformance/jsonchecker"


@pytest.mark.parametrize("name", file_names(SUITE, "y_"))
def test_suite_accepts(name):
    assert_same_as_standard_library(read_shared(SUITE, name))


@pytest.mark.parametrize("name", file_names(SUITE, "n_"))
def test_suite_rejects(name):
    assert_single_clean_failure(read_shared(SUITE, name))


PARSES = "parses"
DECODE_ERROR = "UnicodeDecodeError"

IMPLEMENTATION_DEFINED = {
    "i_number_double_huge_neg_exp.json": PARSES,
    "i_number_huge_exp.json": (INVALID_NUMBER, 136),
    "i_number_neg_int_huge_exp.json": (INVALID_NUMBER, 9),
    "i_number_pos_double_huge_exp.json": (INVALID_NUMBER, 10),
    "i_number_real_neg_overflow.json": (INVALID_NUMBER, 15),
    "i_number_real_pos_overflow.json": (INVALID_NUMBER, 14),
    "i_number_real_underflow.json": PARSES,
    "i_number_too_big_neg_int.json": PARSES,
    "i_number_too_big_pos_int.json": PARSES,
    "i_number_very_big_negative_int.json": PARSES,
    "i_object_key_lone_2nd_surrogate.json": (INVALID_ESCAPE, 8),
    "i_string_1st_surrogate_but_2nd_missing.json": (INVALID_ESCAPE, 8),
    "i_string_1st_valid_surrogate_2nd_invalid.json": (INVALID_ESCAPE, 14),
    "i_string_UTF-16LE_with_BOM.json": (EXPECTED_VALUE, 0),
    "i_string_UTF-8_invalid_sequence.json": (DECODE_ERROR, 9),
    "i_string_UTF8_surrogate_U+D800.json": (DECODE_ERROR, 6),
    "i_string_incomplete_surrogate_and_escape_valid.json": (INVALID_ESCAPE, 8),
    "i_string_incomplete_surrogate_pair.json": (INVALID_ESCAPE, 8),
    "i_string_incomplete_surrogates_escape_valid.json": (INVALID_ESCAPE, 14),
    "i_string_invalid_lonely_surrogate.json": (INVALID_ESCAPE, 8),
    "i_string_invalid_surrogate.json": (INVALID_ESCAPE, 8),
    "i_string_invalid_utf-8.json": (DECODE_ERROR, 4),
    "i_string_inverted_surrogates_U+1D11E.json": (INVALID_ESCAPE, 8),
    "i_string_iso_latin_1.json": (DECODE_ERROR, 4),
    "i_string_lone_second_surrogate.json": (INVALID_ESCAPE, 8),
    "i_string_lone_utf8_continuation_byte.json": (DECODE_ERROR, 4),
    "i_string_not_in_unicode_range.json": (DECODE_ERROR, 7),
    "i_string_overlong_sequence_2_bytes.json": (DECODE_ERROR, 5),
    "i_string_overlong_sequence_6_bytes.json": (DECODE_ERROR, 9),
    "i_string_overlong_sequence_6_bytes_null.json": (DECODE_ERROR, 9),
    "i_string_truncated-utf-8.json": (DECODE_ERROR, 5),
    "i_string_utf16BE_no_BOM.json": (EXPECTED_VALUE, 0),
    "i_string_utf16LE_no_BOM.json": (EXPECTED_VALUE, 1),
    "i_structure_500_nested_arrays.json": PARSES,
    "i_structure_UTF-8_BOM_empty_object.json": (EXPECTED_VALUE, 0),
}


@pytest.mark.parametrize("name", file_names(SUITE, "i_"))
def test_suite_implementation_defined(name):
    data = read_shared(SUITE, name)
    # A file the table does not know must at least parse or fail cleanly.
    outcome = IMPLEMENTATION_DEFINED.get(name)
    if outcome == PARSES:
        assert_same_as_standard_library(data)
    elif outcome is None:
        try:
            merlux.loads(data)
        except ValueError:
            assert_single_clean_failure(data)
    elif outcome[0] == DECODE_ERROR:
        error = decode_failure(data, UnicodeDecodeError)
        assert error.__notes__ == location_notes(outcome[1])
    else:
        assert_decode_error(data, *outcome)


CHECKER_FAILURES = {
    "fail02.json": (UNEXPECTED_EOF, 17),
    "fail03.json": (EXPECTED_MAP_ITEM, 2),
    "fail04.json": (EXPECTED_VALUE, 15),
    "fail05.json": (EXPECTED_VALUE, 22),
    "fail06.json": (EXPECTED_VALUE, 4),
    "fail07.json": (EXPECTED_EOF, 25),
    "fail08.json": (EXPECTED_EOF, 15),
    "fail09.json": (EXPECTED_MAP_ITEM, 21),
    "fail10.json": (EXPECTED_EOF, 34),
    "fail11.json": (EXPECTED_MAP_ITEM, 26),
    "fail12.json": (EXPECTED_VALUE, 23),
    "fail13.json": (EXPECTED_MAP_ITEM, 41),
    "fail14.json": (EXPECTED_MAP_ITEM, 28),
    "fail15.json": (INVALID_ESCAPE, 30),
    "fail16.json": (EXPECTED_VALUE, 1),
    "fail17.json": (INVALID_ESCAPE, 30),
    "fail19.json": (EXPECTED_MAP_ITEM, 17),
    "fail20.json": (EXPECTED_VALUE, 16),
    "fail21.json": (EXPECTED_MAP_ITEM, 25),
    "fail22.json": (EXPECTED_LIST_ITEM, 26),
    "fail23.json": (EXPECTED_TRUE, 15),
    "fail24.json": (EXPECTED_VALUE, 1),
    "fail25.json": (UNESCAPED_CONTROL, 2),
    "fail26.json": (INVALID_ESCAPE, 7),
    "fail27.json": (UNESCAPED_CONTROL, 6),
    "fail28.json": (INVALID_ESCAPE, 8),
    "fail29.json": (EXPECTED_DIGIT, 4),
    "fail30.json": (EXPECTED_DIGIT, 5),
    "fail31.json": (EXPECTED_DIGIT, 5),
    "fail32.json": (EXPECTED_MAP_ITEM, 40),
    "fail33.json": (EXPECTED_LIST_ITEM, 12),
}


@pytest.mark.parametrize("name", file_names(CHECKER, "fail"))
def test_checker_rejects(name):
    data = read_shared(CHECKER, name)
    if name.endswith("_EXCLUDE.json"):
        # A string at the top level and twenty levels of nesting are both accepted here.
        assert_same_as_standard_library(data)
    else:
        assert name in CHECKER_FAILURES, f"no expected failure recorded for {name}"
        assert_decode_error(data, *CHECKER_FAILURES[name])


@pytest.mark.parametrize("name", file_names(CHECKER, "pass") + file_names("conformance/roundtrip", "roundtrip"))
def test_checker_and_roundtrip_files_parse(name):
    folder = CHECKER if name.startswith("pass") else "conformance/roundtrip"
    assert_same_as_standard_library(read_shared(folder, name))


def test_the_suites_are_complete():
    suite = shared_folder(SUITE)
    names = {path.name for path in suite.iterdir()}
    assert {name for name in names if name.startswith("i_")} == set(IMPLEMENTATION_DEFINED)
    assert sum(name.startswith("y_") for name in names) >= 90
    assert sum(name.startswith("n_") for name in names) >= 180


@pytest.mark.parametrize("name", file_names("bench-data", ""))
def test_corpora_match_the_standard_library(name):
    assert_same_as_standard_library(read_shared("bench-data", name))


# Generated documents. Text never holds lone surrogates: json.loads would accept them as escapes
# where loads refuses them by design.
TEXT = st.text(st.characters(exclude_categories=("Cs",)), max_size=20)
SCALARS = (
    st.none()
    | st.booleans()
    | st.integers()
    | st.integers(min_value=-(2**66), max_value=2**66)
    | st.floats(allow_nan=False, allow_infinity=False)
    | TEXT
)
VALUES = st.recursive(
    SCALARS,
    lambda children: st.lists(children, max_size=6) | st.dictionaries(TEXT, children, max_size=6),
    max_leaves=40,
)
LAYOUTS = st.fixed_dictionaries(
    {
        "ensure_ascii": st.booleans(),
        "indent": st.sampled_from([None, 0, 2, "\t", " \r\n"]),
        "separators": st.sampled_from([None, (",", ":"), (" , ", " : "), (",\t", ":\n")]),
    }
)

PROPERTY_SETTINGS = settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@PROPERTY_SETTINGS
@given(value=VALUES, layout=LAYOUTS)
def test_generated_documents_match_the_standard_library(value, layout):
    document = json.dumps(value, **layout)
    expected = json.loads(document)
    assert_identical(merlux.loads(document), expected)
    assert_identical(merlux.loads(document.encode()), expected)


NUMBER_TEXT = st.from_regex(r"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?", fullmatch=True)


@PROPERTY_SETTINGS
@given(text=NUMBER_TEXT, padding=st.sampled_from(["", " ", "\n\t"]))
def test_generated_numbers_match_the_standard_library(text, padding):
    expected = json.loads(text)
    document = f"{padding}[{text}]{padding}"
    if expected in (float("inf"), float("-inf")):
        assert_decode_error(document, INVALID_NUMBER, len(padding) + 1 + len(text))
    else:
        assert_identical(merlux.loads(document), [expected])
        assert_identical(merlux.loads(document.encode()), [expected])


MUTATION_BYTES = st.sampled_from(
    list(b' \t\n\r\f"\\/,:[]{}-+.0123456789eEnulltruefalsx' + b"\x00\x1f\x7f\x80\xc3\xa9\xed\xff")
)


@st.composite
def mutated_documents(draw):
    data = bytearray(json.dumps(draw(VALUES), ensure_ascii=draw(st.booleans())).encode())
    for _ in range(draw(st.integers(min_value=1, max_value=4))):
        action = draw(st.sampled_from(["insert", "replace", "delete", "truncate"]))
        spot = draw(st.integers(min_value=0, max_value=len(data)))
        if action == "insert":
            data.insert(spot, draw(MUTATION_BYTES))
        elif action == "replace" and spot < len(data):
            data[spot] = draw(MUTATION_BYTES)
        elif action == "delete" and spot < len(data):
            del data[spot]
        elif action == "truncate":
            del data[spot:]
    return bytes(data)


@PROPERTY_SETTINGS
@given(data=mutated_documents())
def test_mutated_documents_decode_as_the_standard_library_or_fail_cleanly(data):
    try:
        result = merlux.loads(data)
    except ValueError as error:
        assert len(error.__notes__) == 1
        position = int(error.__notes__[0].removeprefix("at input location "))
        assert 0 <= position <= len(data)
        # The same failure for the same text given as a str.
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            return
        with pytest.raises(ValueError) as again:
            merlux.loads(text)
        assert (type(again.value), again.value.args, again.value.__notes__) == (
            type(error),
            error.args,
            error.__notes__,
        )
    else:
        expected = json.loads(data.decode("utf-8"))
        assert_identical(result, expected)
        assert_identical(merlux.loads(data.decode("utf-8")), expected)
