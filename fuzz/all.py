"""Every harness on every input, for long runs on one core.

One process guided by the union of the harnesses' coverage checks all their
properties at once: each input is run through loads on bytes and on str,
Fragment, the loads/Fragment agreement, the round trip and dumps under a
mutating hook. A failure names the harness whose property broke.
"""

import agreement
import dumps_mutation
import fragment
import loads_bytes
import loads_str
import roundtrip
from common import start

HARNESSES = [loads_bytes, loads_str, fragment, agreement, roundtrip, dumps_mutation]


def test_one_input(data):
    for harness in HARNESSES:
        try:
            harness.test_one_input(data)
        except Exception as error:
            raise AssertionError(f"{harness.__name__}: {error}") from error


if __name__ == "__main__":
    print("harnesses:", ", ".join(h.__name__ for h in HARNESSES), flush=True)
    start(test_one_input)
