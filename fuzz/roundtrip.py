"""dumps(loads(b)) reads back as the same value, and encoding is stable.

For every document that loads accepts: t = dumps(loads(b)) is bytes that loads
turns into a value equal to the first, types and float bits included, and
dumps of that value gives t again.
"""

import merlux
from common import outcome, start, strict_equal


def test_one_input(data):
    first = outcome(merlux.loads, data)
    if first[0] != "ok":
        return
    text = merlux.dumps(first[1])
    second = merlux.loads(text)
    if not strict_equal(first[1], second):
        raise AssertionError(f"{data!r} -> {text!r} reads back as {second!r}")
    if merlux.dumps(second) != text:
        raise AssertionError(f"encoding {second!r} is not stable")
    merlux.Fragment(text)


if __name__ == "__main__":
    start(test_one_input)
