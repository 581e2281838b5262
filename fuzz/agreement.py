"""Fragment(b) succeeds exactly when loads(b) does, failing with the same
message at the same position.

The only allowed difference: ill-formed UTF-8 inside a string is the
interpreter's UnicodeDecodeError for loads and a ValueError "invalid utf-8 ..."
or "incomplete utf-8 ..." for Fragment, at the same position. The integer
digit limit, the other failure that exists only when objects are built, is
lifted here so that it cannot mask a disagreement.
"""

import sys

import merlux
from common import outcome, start

UTF8_MESSAGES = ("invalid utf-8 sequence of ", "incomplete utf-8 byte sequence from index ")


def test_one_input(data):
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    try:
        loaded = outcome(merlux.loads, data)
    finally:
        sys.set_int_max_str_digits(limit)
    validated = outcome(merlux.Fragment, data)
    if loaded[0] == "ok" or validated[0] == "ok":
        if loaded[0] != validated[0]:
            raise AssertionError(f"loads {loaded!r} but Fragment {validated!r}")
        return
    if loaded[1] is UnicodeDecodeError:
        if validated[1] is not ValueError or not validated[2].startswith(UTF8_MESSAGES):
            raise AssertionError(f"loads {loaded!r} but Fragment {validated!r}")
        if loaded[3] != validated[3]:
            raise AssertionError(f"UTF-8 failure noted at {loaded[3]} by loads, {validated[3]} by Fragment")
        return
    if loaded[1:] != validated[1:]:
        raise AssertionError(f"loads {loaded!r} but Fragment {validated!r}")


if __name__ == "__main__":
    start(test_one_input)
