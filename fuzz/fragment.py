"""Fragment(bytes) with validation: valid, or a documented ValueError with a note.

A valid fragment is accepted again without validation, and dumps copies it
verbatim (checked once the encoder writes fragments).
"""

import merlux
from common import location, outcome, start


def encoder_writes_fragments():
    try:
        return merlux.dumps(merlux.Fragment(b" 1 ")) == b" 1 "
    except (AttributeError, ValueError):
        return False


WRITES_FRAGMENTS = encoder_writes_fragments()


def test_one_input(data):
    result = outcome(merlux.Fragment, data)
    if result[0] == "raised":
        _, kind, message, notes = result
        if kind is not ValueError or location(notes) is None or not 0 <= location(notes) <= len(data):
            raise AssertionError(f"Fragment raised {result!r}")
        return
    fragment = result[1]
    if WRITES_FRAGMENTS:
        written = merlux.dumps([fragment, fragment])
        if written != b"[" + data + b"," + data + b"]":
            raise AssertionError(f"dumps of a fragment gave {written!r}")
    merlux.Fragment(data, validate=False)


if __name__ == "__main__":
    start(test_one_input)
