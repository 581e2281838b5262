"""Numbers: grammar, exact integers across the 64-bit paths, correctly rounded floats, range."""

import json
import sys

import pytest

import merlux
from conftest import cross_toolchain, native_toolchain
from loads_support import (
    EXPECTED_DIGIT,
    EXPECTED_EOF,
    EXPECTED_LIST_ITEM,
    EXPECTED_MAP_ITEM,
    EXPECTED_VALUE,
    INVALID_NUMBER,
    UNEXPECTED_EOF,
    assert_decode_error,
    assert_decodes,
    decode_failure,
    location_notes,
)

INTEGERS = [
    "0",
    "-0",
    "7",
    "-7",
    "10",
    "-10",
    # 15 and 16 digits: the last lengths without overflow checks.
    "-999999999999999",
    "-9999999999999999",
    "9999999999999999",
    "99999999999999999",
    "-99999999999999999",
    # The 64-bit limits and one past them, overflowing at the multiplication or the addition.
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775807",
    "-9223372036854775808",
    "-9223372036854775809",
    "-9223372036854775810",
    "-92233720368547758070",
    "-10000000000000000000",
    "18446744073709551615",
    "18446744073709551616",
    "18446744073709551619",
    "18446744073709551620",
    "99999999999999999999",
    "100000000000000000000",
    "1" + "0" * 300,
    "-" + "9" * 500,
    "123456789" * 40,
]


@pytest.mark.parametrize("text", INTEGERS)
def test_integers_are_exact(text):
    assert_decodes(text, int(text))
    assert_decodes(f"[{text}, -{text.lstrip('-')}]", [int(text), -int(text.lstrip("-"))])
    assert_decodes(f'{{"n":{text}}}', {"n": int(text)})


FLOATS = [
    "-0.0",
    "0.0",
    "0e0",
    "-0e0",
    "0E+0",
    "-0.0e-5",
    "1e2",
    "1E+2",
    "1e-2",
    "1.5",
    "-1.5",
    "0.1",
    "2.5e-3",
    "0.123456789012345678901234567890",
    "1.7976931348623157e308",
    "-1.7976931348623157e308",
    "1.7976931348623158e308",
    "4.9e-324",
    "5e-324",
    "2.4703282292062328e-324",
    "2.4703282292062327e-324",
    "2.2250738585072011e-308",
    "2.2250738585072014e-308",
    "1e-400",
    "-1e-400",
    "1e-99999999999999999999",
    "0e99999999999999999999",
    "9007199254740993.0",
    "9007199254740993e0",
    "1e23",
    "8.41e21",
    "123456789012345678901234567890e-10",
    "0." + "0" * 400 + "1",
    "1" + "0" * 400 + "e-400",
    "3." + "14159265358979323846" * 20,
    "1" * 300 + "." + "1" * 4700,
    "0.000001",
    "1.0e+00000000000000000000000000001",
]


@pytest.mark.parametrize("text", FLOATS)
def test_floats_are_correctly_rounded(text):
    assert_decodes(text, float(text))
    assert_decodes(f"[{text},{text}]", [float(text), float(text)])


@pytest.mark.parametrize(
    ("document", "message", "position"),
    [
        ("-", UNEXPECTED_EOF, 1),
        ("[-", UNEXPECTED_EOF, 2),
        ("-a", EXPECTED_DIGIT, 2),
        ("-.5", EXPECTED_DIGIT, 2),
        ("- 1", EXPECTED_DIGIT, 2),
        ("--1", EXPECTED_DIGIT, 2),
        ("-Infinity", EXPECTED_DIGIT, 2),
        ("[-]", EXPECTED_DIGIT, 3),
        ('{"a":-}', EXPECTED_DIGIT, 7),
        ("1.", UNEXPECTED_EOF, 2),
        ("-0.", UNEXPECTED_EOF, 3),
        ("1.e5", EXPECTED_DIGIT, 3),
        ("1.a", EXPECTED_DIGIT, 3),
        ("[1.]", EXPECTED_DIGIT, 4),
        ("1e", UNEXPECTED_EOF, 2),
        ("1E", UNEXPECTED_EOF, 2),
        ("1.5e", UNEXPECTED_EOF, 4),
        ("1e+", UNEXPECTED_EOF, 3),
        ("1E-", UNEXPECTED_EOF, 3),
        ("1e+x", EXPECTED_DIGIT, 4),
        ("1ex", EXPECTED_DIGIT, 3),
        ("1e.5", EXPECTED_DIGIT, 3),
        ("1e++1", EXPECTED_DIGIT, 4),
        ("[1e]", EXPECTED_DIGIT, 4),
        ("[1.5E-]", EXPECTED_DIGIT, 7),
        # Bytes that cannot start a number never reach the number grammar.
        ("+1", EXPECTED_VALUE, 0),
        (".5", EXPECTED_VALUE, 0),
        ("[.5]", EXPECTED_VALUE, 1),
        ("NaN", EXPECTED_VALUE, 0),
        # A number ends at the first byte that cannot continue it.
        ("01", EXPECTED_EOF, 1),
        ("-01", EXPECTED_EOF, 2),
        ("00", EXPECTED_EOF, 1),
        ("0x10", EXPECTED_EOF, 1),
        ("1.5.", EXPECTED_EOF, 3),
        ("1e5e", EXPECTED_EOF, 3),
        ("1e5.0", EXPECTED_EOF, 3),
        ("1 000", EXPECTED_EOF, 2),
        ("1_000", EXPECTED_EOF, 1),
        ("12a", EXPECTED_EOF, 2),
        ("[01]", EXPECTED_LIST_ITEM, 3),
        ("[-0 1]", EXPECTED_LIST_ITEM, 5),
        ('{"a":01}', EXPECTED_MAP_ITEM, 7),
        # Floats beyond the largest finite double: reported just after the number.
        ("1e309", INVALID_NUMBER, 5),
        ("1E400", INVALID_NUMBER, 5),
        ("-1e400", INVALID_NUMBER, 6),
        ("1.7976931348623159e308", INVALID_NUMBER, 22),
        ("-1.7976931348623159e308", INVALID_NUMBER, 23),
        ("[1e309]", INVALID_NUMBER, 6),
        ('{"a": [0, 1e99999999999999999999]}', INVALID_NUMBER, 32),
        ("1" + "0" * 309 + ".0", INVALID_NUMBER, 312),
        ("0.1e310 x", INVALID_NUMBER, 7),
    ],
)
def test_malformed_numbers(document, message, position):
    assert_decode_error(document, message, position)


def test_integral_texts_give_int_and_others_float():
    result = merlux.loads("[0, -0, 1e2, 1E+2, 1.0, -0.0, 100]")
    assert [type(value) for value in result] == [int, int, float, float, float, float, int]
    assert [repr(value) for value in result] == ["0", "0", "100.0", "100.0", "1.0", "-0.0", "100"]


def test_every_length_up_to_the_64_bit_paths_and_beyond():
    for length in range(1, 45):
        for digit in "123456789":
            text = digit + "9876543210" * 5
            text = text[:length]
            assert_decodes(text, int(text))
            assert_decodes("-" + text, -int(text))
            assert_decodes(text + ".5", float(text + ".5"))


@pytest.fixture
def digit_limit():
    previous = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(640)
    yield 640
    sys.set_int_max_str_digits(previous)


@pytest.mark.parametrize(
    ("document", "number", "position"),
    [
        ("1" * 641, "1" * 641, 641),
        ("-" + "1" * 641, "-" + "1" * 641, 642),
        ("[" + "9" * 1000 + "]", "9" * 1000, 1001),
        ('{"a": ' + "1" * 641 + "}", "1" * 641, 647),
    ],
)
def test_the_interpreters_digit_limit_reaches_the_caller(digit_limit, document, number, position):
    with pytest.raises(ValueError) as expected:
        int(number)
    for form in (document, document.encode()):
        error = decode_failure(form)
        assert error.args == expected.value.args
        assert error.__notes__ == location_notes(position)


def test_numbers_within_the_digit_limit(digit_limit):
    assert merlux.loads("9" * 640) == int("9" * 640)
    assert merlux.loads("-" + "9" * 640) == -int("9" * 640)
    # Floats never go through the integer conversion.
    assert merlux.loads("1" * 300 + "." + "5" * 400) == float("1" * 300 + "." + "5" * 400)
    assert merlux.loads("1" * 700 + "e-700") == float("1" * 700 + "e-700")


def test_numbers_agree_with_the_standard_library_in_bulk():
    texts = [
        f"{sign}{whole}{fraction}{exponent}"
        for sign in ("", "-")
        for whole in ("0", "1", "9", "12", "4503599627370497", "179769313486231570000")
        for fraction in ("", ".0", ".5", ".000001", ".99999999999999999999")
        for exponent in ("", "e0", "E+1", "e-1", "e22", "e-22", "e300", "e-300", "e-330", "E308")
    ]
    for text in texts:
        expected = json.loads(text)
        if isinstance(expected, float) and expected in (float("inf"), float("-inf")):
            assert_decode_error(text, INVALID_NUMBER, len(text))
        else:
            assert_decodes(text, expected)


@pytest.mark.parametrize("target", ["native", "s390x"])
def test_word_at_a_time_digits_and_spaces_in_both_byte_orders(tmp_path, target):
    # tests/cpp/number_driver.cpp checks the eight-digit groups, the leading
    # space count and the overflow checks against byte-by-byte definitions;
    # s390x, big-endian, runs it under emulation.
    toolchain = native_toolchain() if target == "native" else cross_toolchain(target)
    toolchain.run_checks(toolchain.build(tmp_path / "number_driver", ["tests/cpp/number_driver.cpp"]), 300000)
