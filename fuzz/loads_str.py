"""loads on str agrees with loads on the same text's UTF-8 bytes.

Bytes that are not UTF-8 become lone surrogates (surrogateescape): such a str
has no UTF-8 form, and loads must raise the interpreter's UnicodeEncodeError
without a note. Positions count UTF-8 bytes for both kinds of input, so the
outcomes compare exactly, notes included.
"""

import merlux
from common import outcome, start, strict_equal


def same_outcome(left, right):
    if left[0] != right[0]:
        return False
    if left[0] == "ok":
        return strict_equal(left[1], right[1])
    return left[1:] == right[1:]


def test_one_input(data):
    text = data.decode("utf-8", "surrogateescape")
    result = outcome(merlux.loads, text)
    try:
        encoded = text.encode("utf-8")
    except UnicodeEncodeError:
        if result[0] != "raised" or result[1] is not UnicodeEncodeError or result[3] is not None:
            raise AssertionError(f"a str with a lone surrogate gave {result!r}")
        return
    expected = outcome(merlux.loads, encoded)
    if not same_outcome(result, expected):
        raise AssertionError(f"str input gave {result!r}, its bytes {expected!r}")
    # Every byte read as one character: two-byte UTF-8 for the upper half.
    wide = data.decode("latin-1")
    result = outcome(merlux.loads, wide)
    expected = outcome(merlux.loads, wide.encode("utf-8"))
    if not same_outcome(result, expected):
        raise AssertionError(f"str input gave {result!r}, its bytes {expected!r}")


if __name__ == "__main__":
    start(test_one_input)
