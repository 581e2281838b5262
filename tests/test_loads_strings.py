"""Strings: escapes, surrogate pairs, control bytes, UTF-8 and the block scanner's boundaries."""

import json
import random

import pytest

import merlux
from loads_support import (
    EXPECTED_EOF,
    INVALID_ESCAPE,
    INVALID_UTF8,
    UNESCAPED_CONTROL,
    UNEXPECTED_EOF,
    assert_decode_error,
    assert_decodes,
    assert_identical,
    decode_failure,
    location_notes,
)


@pytest.mark.parametrize(
    ("document", "expected"),
    [
        ('""', ""),
        ('"abc"', "abc"),
        (' "a" ', "a"),
        ('"\\u0041"', "A"),
        ('"\\u00e9"', "é"),
        ('"\\u00E9"', "é"),
        ('"\\uaBcD"', "\uabcd"),
        ('"\\u0000"', "\x00"),
        ('"a\\u0000b"', "a\x00b"),
        ('"\\u001f"', "\x1f"),
        ('"\\u007F"', "\x7f"),
        ('"\\u0080"', "\x80"),
        ('"\\u07FF"', "\u07ff"),
        ('"\\u0800"', "\u0800"),
        ('"\\u20AC"', "€"),
        ('"\\uD7FF"', "\ud7ff"),
        ('"\\uE000"', "\ue000"),
        ('"\\uFFFF"', "\uffff"),
        ('"\\uD83D\\uDE00"', "\U0001f600"),
        ('"\\ud83d\\ude00"', "\U0001f600"),
        ('"\\uD83d\\uDe00"', "\U0001f600"),
        ('"\\uD800\\uDC00"', "\U00010000"),
        ('"\\uDBFF\\uDFFF"', "\U0010ffff"),
        ('"\\uD834\\uDD1E\\u0041"', "\U0001d11eA"),
        ('"\\/"', "/"),
        ('"\\"\\\\"', '"\\'),
        ('"\\b\\f\\n\\r\\t"', "\x08\x0c\x0a\x0d\x09"),
        ('"/"', "/"),
        ('"\x7f"', "\x7f"),
        ('" "', " "),
        ('"é日本😀"', "é日本😀"),
        ('"héllo\\nwörld 😀\\u00e9"', "héllo\nwörld 😀é"),
        ('"\\n"', "\n"),
        ('"\\\\u0041"', "\\u0041"),
        ('{"\\u0041": "\\n", "k\\"ey": ["\\t"]}', {"A": "\n", 'k"ey': ["\t"]}),
        ('["a", "\\n", "b"]', ["a", "\n", "b"]),
    ],
)
def test_strings(document, expected):
    assert_decodes(document, expected)


@pytest.mark.parametrize(
    ("document", "message", "position"),
    [
        # The document ends inside the string.
        ('"', UNEXPECTED_EOF, 1),
        ('"abc', UNEXPECTED_EOF, 4),
        ('"\\', UNEXPECTED_EOF, 2),
        ('"a\\', UNEXPECTED_EOF, 3),
        ('"\\n', UNEXPECTED_EOF, 3),
        ('"\\nabc', UNEXPECTED_EOF, 6),
        ('"\\u1234', UNEXPECTED_EOF, 7),
        ('["abc', UNEXPECTED_EOF, 5),
        ('{"a', UNEXPECTED_EOF, 3),
        # Fewer than four bytes after \u: reported at the u + 1.
        ('"\\u', UNEXPECTED_EOF, 3),
        ('"\\u"', UNEXPECTED_EOF, 3),
        ('"\\u12', UNEXPECTED_EOF, 3),
        ('"\\u12"', UNEXPECTED_EOF, 3),
        ('"\\u123', UNEXPECTED_EOF, 3),
        ('"ab\\u12', UNEXPECTED_EOF, 5),
        # Escapes outside the table.
        ('"\\x41"', INVALID_ESCAPE, 3),
        ('"\\U0041"', INVALID_ESCAPE, 3),
        ('"\\a"', INVALID_ESCAPE, 3),
        ('"\\0"', INVALID_ESCAPE, 3),
        ('"\\\'"', INVALID_ESCAPE, 3),
        ('"\\ "', INVALID_ESCAPE, 3),
        ('"\\N"', INVALID_ESCAPE, 3),
        ('"\\\t"', INVALID_ESCAPE, 3),
        ('"\\é"', INVALID_ESCAPE, 3),
        ('"abc\\q"', INVALID_ESCAPE, 6),
        ('"\\n\\v"', INVALID_ESCAPE, 5),
        # Four bytes after \u that are not hexadecimal digits: reported after them.
        ('["\\u12"]', INVALID_ESCAPE, 8),
        ('"\\u+041"', INVALID_ESCAPE, 7),
        ('"\\u 041"', INVALID_ESCAPE, 7),
        ('"\\u004G"', INVALID_ESCAPE, 7),
        ('"\\u004g"', INVALID_ESCAPE, 7),
        ('"\\u-001"', INVALID_ESCAPE, 7),
        ('"\\u0x41"', INVALID_ESCAPE, 7),
        ('"\\u00é"', INVALID_ESCAPE, 7),
        ('"\\u😀"', INVALID_ESCAPE, 7),
        (b'"\\u\xe2\x82\xac"', INVALID_ESCAPE, 7),
        ('"\\u\x01\x02\x03\x04"', INVALID_ESCAPE, 7),
        # The four bytes after \u must be well-formed UTF-8 on their own, tested first.
        ('"\\u000é"', INVALID_UTF8, 3),
        ('"\\u00日"', INVALID_UTF8, 3),
        (b'"\\u\xff\xff\xff\xff"', INVALID_UTF8, 3),
        (b'"\\u00\x80\x80"', INVALID_UTF8, 3),
        (b'"\\u\xc0\x80ab"', INVALID_UTF8, 3),
        (b'"\\u\xed\xa0\x80a"', INVALID_UTF8, 3),
        (b'"\\u\xf4\x90\x80\x80"', INVALID_UTF8, 3),
        (b'["\\u\xe2\x82"]', INVALID_UTF8, 4),
        ('"ab\\u00😀"', INVALID_UTF8, 5),
        # Surrogates: a low one alone, a high one not followed by \u and a low one.
        ('"\\uDE00"', INVALID_ESCAPE, 7),
        ('"\\uDC00"', INVALID_ESCAPE, 7),
        ('"\\uDFFF"', INVALID_ESCAPE, 7),
        ('"\\uDC00\\uD800"', INVALID_ESCAPE, 7),
        ('"\\uD83D"', INVALID_ESCAPE, 7),
        ('"\\uDBFF"', INVALID_ESCAPE, 7),
        ('"\\uD83D', INVALID_ESCAPE, 7),
        ('"\\uD83D\\', INVALID_ESCAPE, 7),
        ('"\\uD83Dx\\uDE00"', INVALID_ESCAPE, 7),
        ('"\\uD83D\\U0041"', INVALID_ESCAPE, 7),
        ('"\\uD83D\\n"', INVALID_ESCAPE, 7),
        ('"ab\\uD83D"', INVALID_ESCAPE, 9),
        ('"\\uD83D\\u0041"', INVALID_ESCAPE, 13),
        ('"\\uD83D\\uD83D"', INVALID_ESCAPE, 13),
        ('"\\uD83D\\uE000"', INVALID_ESCAPE, 13),
        ('"\\uD83D\\uDBFF"', INVALID_ESCAPE, 13),
        ('"\\uD83D\\u00é"', INVALID_ESCAPE, 13),
        ('"\\uD83D\\u123"', INVALID_ESCAPE, 13),
        ('"\\uD83D\\u', UNEXPECTED_EOF, 9),
        ('"\\uD83D\\u"', UNEXPECTED_EOF, 9),
        ('"\\uD83D\\u12', UNEXPECTED_EOF, 9),
        ('"\\uD83D\\u000é"', INVALID_UTF8, 9),
        (b'"\\uD83D\\u\xff\xff\xff\xff"', INVALID_UTF8, 9),
        ('"\\uD83D\\uDE00', UNEXPECTED_EOF, 13),
        # Raw control bytes: tested before consumption until the first backslash, after it later on.
        ('"\x00"', UNESCAPED_CONTROL, 1),
        ('"\x1f"', UNESCAPED_CONTROL, 1),
        ('"\n"', UNESCAPED_CONTROL, 1),
        ('"a\t"', UNESCAPED_CONTROL, 2),
        ('"abcdefghij\r"', UNESCAPED_CONTROL, 11),
        ('"\\n\t"', UNESCAPED_CONTROL, 4),
        ('"abc\\n\x01def"', UNESCAPED_CONTROL, 7),
        ('"\\u0041abcdefgh\x1f"', UNESCAPED_CONTROL, 16),
        ('["\\n", "\t"]', UNESCAPED_CONTROL, 8),
        ('{"\x01":1}', UNESCAPED_CONTROL, 2),
        ('{"\\t\x01":1}', UNESCAPED_CONTROL, 5),
        ('"é\x0b"', UNESCAPED_CONTROL, 3),
        # Trailing data after a string.
        ('"a"b', EXPECTED_EOF, 3),
        ('"\\n"b', EXPECTED_EOF, 4),
    ],
)
def test_malformed_strings(document, message, position):
    assert_decode_error(document, message, position)


@pytest.mark.parametrize(
    ("document", "content", "position"),
    [
        (b'"\xff"', b"\xff", 3),
        (b'"ab\xc3"', b"ab\xc3", 5),
        (b'"\xe2\x82"', b"\xe2\x82", 4),
        (b'"\xc0\xaf"', b"\xc0\xaf", 4),
        (b'"\xed\xa0\x80"', b"\xed\xa0\x80", 5),
        (b'"\xf4\x90\x80\x80"', b"\xf4\x90\x80\x80", 6),
        (b'"abcdefgh\x80ijklmnop"', b"abcdefgh\x80ijklmnop", 19),
        (b'["x", "\xed\xa0\x80"]', b"\xed\xa0\x80", 11),
        (b'{"\xc0\xaf": 1}', b"\xc0\xaf", 5),
        # With escapes the offsets count within the decoded content.
        (b'"\\n\xff"', b"\n\xff", 5),
        (b'"\\u0041\x80"', b"A\x80", 9),
        (b'"\\uD83D\\uDE00\xe9"', b"\xf0\x9f\x98\x80\xe9", 15),
        (b'"\xff\\n"', b"\xff\n", 5),
        # A sequence cut short by the end of the text, in its last 16 bytes:
        # nothing past the end may be read as its continuation (the decoded
        # text of an escaped string is followed by unwritten scratch memory).
        (b'"\\n' + b"a" * 14 + b'\xe6"', b"\n" + b"a" * 14 + b"\xe6", 19),
        (b'"\\n' + b"a" * 13 + b'\xf1\x80"', b"\n" + b"a" * 13 + b"\xf1\x80", 19),
        (b'"\\n' + b"a" * 20 + b'\xc3"', b"\n" + b"a" * 20 + b"\xc3", 25),
        (b'"' + b"a" * 15 + b'\xe0"', b"a" * 15 + b"\xe0", 18),
    ],
)
def test_ill_formed_utf8_in_bytes_raises_the_interpreters_error(document, content, position):
    with pytest.raises(UnicodeDecodeError) as expected:
        content.decode("utf-8")
    error = decode_failure(document, UnicodeDecodeError)
    oracle = expected.value
    assert (error.encoding, error.object, error.start, error.end, error.reason) == (
        oracle.encoding,
        oracle.object,
        oracle.start,
        oracle.end,
        oracle.reason,
    )
    assert str(error) == str(oracle)
    assert error.__notes__ == location_notes(position)


# A stop byte of each class at every offset across several 8-byte blocks and the 4-byte tail.
OFFSETS = range(0, 42)


@pytest.mark.parametrize("length", OFFSETS)
def test_plain_strings_of_every_length(length):
    text = "".join(chr(0x61 + i % 26) for i in range(length))
    assert_decodes(f'"{text}"', text)
    assert_decodes(f'["{text}","{text[::-1]}"]', [text, text[::-1]])
    assert_decode_error(f'"{text}', UNEXPECTED_EOF, length + 1)


@pytest.mark.parametrize("length", OFFSETS)
def test_stop_bytes_at_every_offset(length):
    prefix = "p" * length
    assert_decode_error(f'"{prefix}\x01tail"', UNESCAPED_CONTROL, length + 1)
    assert_decode_error(f'"{prefix}\x1f"', UNESCAPED_CONTROL, length + 1)
    assert_decodes(f'"{prefix} \x7f/"', f"{prefix} \x7f/")
    assert_decodes(f'"{prefix}\\"tail"', f'{prefix}"tail')
    assert_decodes(f'"{prefix}\\u00e9{prefix}"', f"{prefix}é{prefix}")
    assert_decode_error(f'"{prefix}\\q"', INVALID_ESCAPE, length + 3)
    # After a backslash every later control byte is reported one further on.
    assert_decode_error(f'"\\t{prefix}\x02"', UNESCAPED_CONTROL, length + 4)
    assert_decode_error(f'"{prefix}', UNEXPECTED_EOF, length + 1)
    assert_decode_error(f'"\\n{prefix}', UNEXPECTED_EOF, length + 3)


@pytest.mark.parametrize("count", range(0, 14))
@pytest.mark.parametrize("character", ["é", "日", "😀", "\x7f"])
def test_multibyte_characters_across_blocks(count, character):
    text = character * count
    assert_decodes(f'"{text}"', text)
    assert_decodes(f'"{text}\\n{text}"', f"{text}\n{text}")
    width = len(character.encode())
    assert_decode_error(f'"{text}\t"', UNESCAPED_CONTROL, 1 + width * count)
    assert_decode_error(f'"{text}" x', EXPECTED_EOF, 3 + width * count)


# Characters that exercise every path: plain, multi-byte, escaped by the encoder, surrogate pairs.
ALPHABET = "abc xyz/" + "\x7f\x80éß€日本😀\U0010ffff" + '"\\' + "\x00\x01\x08\t\n\x0c\r\x1f"


@pytest.mark.parametrize("seed", [20240611, 1, 2, 3, 4, 5, 6, 7])
def test_random_strings_match_the_standard_library(seed):
    rng = random.Random(seed)
    for _ in range(200):
        text = "".join(rng.choice(ALPHABET) for _ in range(rng.randrange(0, 40)))
        for ensure_ascii in (False, True):
            document = json.dumps([text, {text: text}], ensure_ascii=ensure_ascii)
            assert_decodes(document, [text, {text: text}])


# One character of every UTF-8 length at the edges of each str width.
WIDTHS = ["a", "\x7f", "\x80", "é", "ÿ", "Ā", "߿", "ࠀ", "日", "\uffff", "\U00010000", "😀", "\U0010ffff"]


@pytest.mark.parametrize("seed", [20261215, 21, 22, 23])
def test_text_of_every_width_and_its_ill_formed_mutations(seed):
    # Strings of one to all widths, long enough to cross the 8-byte steps and
    # the padded tail; each is then spoilt in one or two bytes (never into a
    # byte that ends the string) and must fail exactly as the interpreter's
    # decoder fails on the same content, or decode exactly as it does.
    rng = random.Random(seed)
    for _ in range(400):
        alphabet = rng.sample(WIDTHS, rng.randrange(1, len(WIDTHS) + 1))
        text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(2, 40)))
        content = text.encode()
        assert_identical(merlux.loads(b'"' + content + b'"'), text)
        spoilt = bytearray(content)
        for _ in range(rng.randrange(1, 3)):
            spoilt[rng.randrange(len(spoilt))] = rng.randrange(0x80, 0x100)
        document = b'"' + bytes(spoilt) + b'"'
        try:
            expected = bytes(spoilt).decode("utf-8")
        except UnicodeDecodeError as oracle:
            error = decode_failure(document, UnicodeDecodeError)
            assert (error.object, error.start, error.end, error.reason) == (
                oracle.object,
                oracle.start,
                oracle.end,
                oracle.reason,
            )
        else:
            assert_identical(merlux.loads(document), expected)


@pytest.mark.parametrize("seed", [20240612, 11, 12, 13])
def test_random_raw_control_bytes_are_found_where_they_stand(seed):
    rng = random.Random(seed)
    for _ in range(200):
        parts = [rng.choice(["a", "é", "\\n", "\\u00e9", "\\\\", "😀"]) for _ in range(rng.randrange(0, 20))]
        control = rng.choice("\x00\x09\x0a\x1f")
        cut = rng.randrange(0, len(parts) + 1)
        body = "".join(parts[:cut]) + control + "".join(parts[cut:])
        document = '["x", "' + body + '"]'
        offset = len(document[: document.index(control)].encode())
        escaped_before = "\\" in "".join(parts[:cut])
        assert_decode_error(document, UNESCAPED_CONTROL, offset + 1 if escaped_before else offset)


def test_a_million_plain_bytes():
    text = "abcdefgh" * 125_000
    assert merlux.loads(f'"{text}"') == text
    assert merlux.loads(f'"{text}"'.encode()) == text
    assert merlux.loads(f'"{text}\\n"'.encode()) == text + "\n"
