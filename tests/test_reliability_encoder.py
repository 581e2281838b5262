"""The encoder's output buffer at every fill level.

Strings of every length up to a few thousand, and around each power of two up
to 2**20, plain, escaped, non-ASCII and with their only escape at the end,
alone, after other output and as keys: so that a string starts and ends at
every offset of the doubling buffer and each reservation meets its boundary.
The oracle is the standard library's json, after turning its short escapes
(\\n, \\t, ...) into the \\u00XX form that merlux writes.
"""

import json

import pytest

import merlux

SHORT_ESCAPES = {"\\n": "\\u000a", "\\r": "\\u000d", "\\t": "\\u0009", "\\b": "\\u0008", "\\f": "\\u000c"}


def expected_text(value):
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    # An escaped backslash followed by n is not a line feed: escaped
    # backslashes are set aside first, as NUL, which json never writes raw.
    text = text.replace("\\\\", "\0")
    for short, long in SHORT_ESCAPES.items():
        text = text.replace(short, long)
    return text.replace("\0", "\\\\").encode("utf-8")


def cycle(alphabet, length):
    return (alphabet * (length // len(alphabet) + 1))[:length]


KINDS = {
    "plain": lambda n: cycle("abcdefghijklmnopqrstuvwxyz0123456789 /", n),
    "escaped": lambda n: cycle('a"\\\n\x00\x1f\x7f/é\t', n),
    "non-ascii": lambda n: cycle("é中😀ü\u07ff\u0800\uffff", n),
    "late escape": lambda n: "x" * (n - 1) + '"' if n else "",
}
CONTEXTS = {
    "alone": lambda s, n: s,
    "after output": lambda s, n: [1, "p" * (n % 23), s, 2],
    "key": lambda s, n: {"k" * (n % 13): 0, s: [s]},
}

SMALL = range(0, 3000)
AROUND_POWERS = sorted({n for k in range(3, 21) for n in range(2**k - 3, 2**k + 4)})


def check(kind, lengths):
    make = KINDS[kind]
    for n in lengths:
        text = make(n)
        for context, wrap in CONTEXTS.items():
            value = wrap(text, n)
            written = merlux.dumps(value)
            if written != expected_text(value):
                raise AssertionError(f"{kind} string of length {n}, {context}: output differs")
            assert merlux.loads(written) == value


@pytest.mark.parametrize("kind", KINDS)
def test_every_small_length(kind):
    check(kind, SMALL)


@pytest.mark.parametrize("kind", KINDS)
def test_lengths_around_powers_of_two(kind):
    check(kind, AROUND_POWERS)


def test_many_strings_in_one_buffer():
    # One output that grows through every doubling up to a few megabytes,
    # with strings of changing length and kind packed one after the other.
    value = [KINDS[kind](n) for n in range(1500) for kind in KINDS]
    assert merlux.dumps(value) == expected_text(value)


def test_the_oracle_keeps_escaped_backslashes():
    assert expected_text("\\n\n") == b'"\\\\n\\u000a"'
