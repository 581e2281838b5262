"""Fragment(bytes) with validation: valid, or a documented ValueError with a note.

A valid fragment is accepted again without validation, and dumps copies it
verbatim.
"""

import merlux
from common import location, outcome, start


def test_one_input(data):
    result = outcome(merlux.Fragment, data)
    if result[0] == "raised":
        _, kind, message, notes = result
        if kind is not ValueError or location(notes) is None or not 0 <= location(notes) <= len(data):
            raise AssertionError(f"Fragment raised {result!r}")
        return
    fragment = result[1]
    written = merlux.dumps([fragment, fragment])
    if written != b"[" + data + b"," + data + b"]":
        raise AssertionError(f"dumps of a fragment gave {written!r}")
    merlux.Fragment(data, validate=False)


if __name__ == "__main__":
    start(test_one_input)
