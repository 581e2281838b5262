"""Worker of test_reliability_nomemory: fails allocations inside one kind of call.

  usage: python reliability_nomemory.py BATCH

For the call of BATCH, with _testcapi.set_nomemory:
  - persistent: every allocation from the n-th on fails, for n = 0, 1, ...
    until the call no longer meets a failure; that n is the call's total;
  - single: only the n-th allocation fails, for n = 0 .. total + margin.
Each call must end with its normal outcome, MemoryError, or InternalFailure
"Python API call failed"; anything else is recorded with its n. Then every
failure point is repeated to see whether it leaves allocated blocks behind.
Prints one JSON line; a crash shows as the process dying, which the test reports.
"""

import gc
import json
import math
import sys
import traceback

import _testcapi

import merlux

DOCUMENT = (
    '{"list": [1, -2, 18446744073709551616, -123456789012345678901234567890, 1.5, -0.0, 1e300,'
    ' null, true, false, [], {}, [[["deep"]]]],'
    ' "text": ["", "plain ascii text", "esc\\n\\"\\\\\\u00e9\\ud83d\\ude00", "é ü 😀", "\\u0000"],'
    ' "objects": [{"a": 1}, {"b": {"c": {"d": [2, 3]}}}, {"é": "x"}],'
    # Deep enough that every container stack grows several times.
    ' "nest": ' + '[{"n": ' * 20 + '"\\u00e9"' + '}]' * 20 + '}'
)


class Opaque:
    def __init__(self, tag):
        self.tag = tag


def tree():
    return {
        "list": [1, -2, 2**64, -(2**100), 1.5, -0.0, 1e300, None, True, False, (), [], [[["deep"]]]],
        "text": ["", "plain ascii text", 'esc\n"\\é\U0001f600', "é ü 😀", "\x00"],
        "keys": {1: 1, None: 2, True: 3, False: 4, -(2**80): 5, "k" * 40: 6},
        "hooked": [Opaque(1), {"o": Opaque(2)}],
        "nest": nested(20),
    }


def nested(depth):
    value = [Opaque(3), "é"]
    for _ in range(depth):
        value = [{"n": value}, (depth,)]
    return value


VALUE = tree()


def to_list(obj):
    return [obj.tag, "hooked"]


def list_hook(d):
    return [len(d), d]


KEPT = []


def keep(d):
    KEPT.append(d)
    return d


# Arguments are made beforehand, so that the failures land in the calls.
ENCODED = DOCUMENT.encode()
BROKEN = ENCODED[:-5] + b'"\\x"'
BAD_UTF8 = b'[{"k": ["a\\n\xff"]}]'
BAD_KEY = [VALUE, {1.5: 0}]
BATCHES = {
    "loads bytes": (merlux.loads, (ENCODED,), {}),
    "loads str": (merlux.loads, (DOCUMENT,), {}),
    "loads with hook": (merlux.loads, (ENCODED,), {"object_hook": list_hook}),
    "loads failing": (merlux.loads, (BROKEN,), {}),
    "loads failing utf-8": (merlux.loads, (BAD_UTF8,), {}),
    "Fragment": (merlux.Fragment, (ENCODED,), {}),
    "Fragment failing utf-8": (merlux.Fragment, (BAD_UTF8,), {}),
    "dumps": (merlux.dumps, (VALUE,), {"object_hook": to_list}),
    "dumps failing": (merlux.dumps, (BAD_KEY,), {"object_hook": to_list}),
    # For the test of the measure itself: a hook that keeps every dict.
    "loads keeping its objects": (merlux.loads, (ENCODED,), {"object_hook": keep}),
}


def same(a, b):
    pending = [(a, b)]
    while pending:
        x, y = pending.pop()
        if type(x) is not type(y):
            return False
        if isinstance(x, float):
            if x != y or math.copysign(1, x) != math.copysign(1, y):
                return False
        elif isinstance(x, list):
            if len(x) != len(y):
                return False
            pending.extend(zip(x, y))
        elif isinstance(x, dict):
            if list(x) != list(y):
                return False
            pending.extend((x[k], y[k]) for k in x)
        elif type(x).__name__ == "Fragment":
            continue
        elif x != y:
            return False
    return True


def run(call, start=None, stop=0):
    """("ok", value) or ("raised", class name, message, where), with
    allocations failing from the start-th on (until the stop-th, 0 for all)
    while the call runs. The hooks come off before anything else is allocated
    here.

    The call is made from this frame directly, and the frame object exists
    before: when the interpreter has to make a frame object while an
    exception passes and that allocation fails, it drops the exception and
    reports "error return without exception set", which says nothing about
    the module under test.
    """
    function, args, kwargs = call
    sys._getframe()
    if start is not None:
        _testcapi.set_nomemory(start, stop)
    try:
        value = function(*args, **kwargs)
    except BaseException as error:
        _testcapi.remove_mem_hooks()
        return ("raised", type(error).__name__, str(error), innermost(error))
    _testcapi.remove_mem_hooks()
    return ("ok", value)


def innermost(error):
    """Where the exception was raised, as far as Python frames show it."""
    frames = traceback.extract_tb(error.__traceback__)
    return f"{frames[-1].name}:{frames[-1].lineno}" if frames else "?"


def classify(result, expected):
    if result[0] == "ok":
        return "ok" if expected[0] == "ok" and same(result[1], expected[1]) else "wrong result"
    if result[1] == "MemoryError":
        return "MemoryError"
    if result[1:3] == ("InternalFailure", "Python API call failed"):
        return "InternalFailure"
    if expected[0] == "raised" and result[1:3] == expected[1:3]:
        return "normal failure"
    if expected[0] == "raised" and result[1] == expected[1] == "ValueError":
        # str() of the type in an encoder message failed: the documented stand-in.
        prefix = expected[2].partition(": <")[0]
        if result[2] in (f"{prefix}: <unprintable type object>", f"{prefix}: <unprintable object>"):
            return "normal failure"
    return f"{result[1]}: {result[2]} (in {result[3]})"


def sweep(call, expected):
    outcomes, bad = {}, []

    def record(mode, n, result):
        kind = classify(result, expected)
        outcomes[kind] = outcomes.get(kind, 0) + 1
        if kind not in ("ok", "MemoryError", "InternalFailure", "normal failure"):
            bad.append(f"{mode} n={n}: {kind}")

    total = None
    for n in range(100_000):
        result = run(call, n)
        record("persistent", n, result)
        if classify(result, expected) in ("ok", "normal failure"):
            total = n
            break
    for n in range(total + 20):
        record("single", n, run(call, n, n + 1))
    return total, outcomes, bad


def leaks(call, total):
    """(mode, n, blocks, blocks) for each failure point where the call keeps
    leaving blocks behind: a batch of 30 repetitions after warm-up grows by
    15 blocks or more, and so does another after 200 calls more. A reference
    lost on every call grows both by 30; the interpreter's caches and free
    lists move the count by bounded amounts."""
    def growth(n, stop):
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(30):
            run(call, n, stop)
        gc.collect()
        return sys.getallocatedblocks() - before

    # Before an internal failure the module shows the pending error on
    # sys.stderr; from 3.13 the interpreter shows it through the Python-level
    # traceback module, which fills caches of its own over a few hundred
    # calls, and that would pass for a leak here. With sys.stderr set to None
    # nothing is shown. The sweep above ran with the error shown.
    sys.stderr = None
    found = []
    for mode, stop in (("persistent", lambda n: 0), ("single", lambda n: n + 1)):
        for n in range(total + 20):
            for _ in range(2):
                run(call, n, stop(n))
            first = growth(n, stop(n))
            if first < 15:
                continue
            for _ in range(200):
                run(call, n, stop(n))
            second = growth(n, stop(n))
            if second >= 15:
                found.append((mode, n, first, second))
    return found


def main():
    # An encoder message reports a failed str() of a type to the unraisable
    # hook; the default one prints a traceback, whose line cache and buffers
    # would blur the block counts.
    sys.unraisablehook = lambda unraisable: None
    call = BATCHES[sys.argv[1]]
    expected = run(call)
    total, outcomes, bad = sweep(call, expected)
    print(json.dumps({"expected": expected[0], "total": total, "outcomes": outcomes, "bad": bad,
                      "leaks": leaks(call, total)}))


if __name__ == "__main__":
    main()
