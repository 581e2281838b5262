"""loads on arbitrary bytes: a documented failure or the value json reads.

With an object_hook that raises at the n-th object, the hook's very exception
must come out with a location note, and every object made before it released
(the sanitizer sees a leak of a freed object as use-after-free later).
"""

import merlux
from common import check_decode_failure, json_oracle, outcome, start, strict_equal


class HookStop(Exception):
    pass


def test_one_input(data):
    result = outcome(merlux.loads, data)
    if result[0] == "raised":
        check_decode_failure(result, len(data))
        return
    value = result[1]
    oracle = json_oracle(data.decode("utf-8"))
    if oracle is not None and not (oracle[0] == "ok" and strict_equal(oracle[1], value)):
        raise AssertionError(f"loads gave {value!r}, json gives {oracle!r}")

    seen = []
    def count(obj):
        seen.append(obj)
        return obj
    again = merlux.loads(data, object_hook=count)
    if not strict_equal(again, value):
        raise AssertionError("a hook returning its argument changed the result")
    if not seen:
        return
    stop_at = len(data) % len(seen)
    calls = []
    def stop(obj):
        calls.append(obj)
        if len(calls) > stop_at:
            raise HookStop(stop_at)
        return [obj]
    raised = outcome(merlux.loads, data, object_hook=stop)
    if raised[0] != "raised" or raised[1] is not HookStop or raised[2] != str(stop_at) or not raised[3]:
        raise AssertionError(f"a raising hook gave {raised!r}")


if __name__ == "__main__":
    start(test_one_input)
