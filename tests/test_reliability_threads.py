"""Several threads calling loads, dumps and Fragment on shared inputs.

The switch interval is cut to a microsecond, and the hooks run Python code in
the middle of a call, so that other threads run while one is half way through
a document: every result must still be the one a lone call gives.
"""

import sys
import threading

import merlux

DOCUMENT = (
    b'{"list": [1, -2, 18446744073709551616, 1.5, -0.0, null, true, false, [], {}],'
    b' "text": ["plain", "esc\\n\\"\\\\\\u00e9\\ud83d\\ude00", "\xc3\xa9 \xe4\xb8\xad"],'
    b' "objects": [{"a": 1}, {"b": {"c": [2, 3]}}], "deep": ' + b"[" * 200 + b"]" * 200 + b"}"
)
INVALID = [b'{"a": [1, 2', b'["\\x"]', b'["\xff"]', b"[1e400]"]


def hooked_object(d):
    # Python code inside the call: the interpreter may switch threads here.
    return sorted(d.items())


def encode_hook(value):
    return {"set": sorted(value)}


def expected_outcome(call, *args, **kwargs):
    try:
        return ("ok", call(*args, **kwargs))
    except Exception as error:
        return ("raised", type(error), str(error), getattr(error, "__notes__", None))


def work_items():
    value = merlux.loads(DOCUMENT)
    text = DOCUMENT.decode()
    items = [
        (merlux.loads, (DOCUMENT,), {}),
        (merlux.loads, (text,), {}),
        (merlux.loads, (DOCUMENT,), {"object_hook": hooked_object}),
        (merlux.dumps, (value,), {}),
        (merlux.dumps, ([value, {1, 2, 3}, (4, frozenset({5}))],), {"object_hook": encode_hook}),
        (lambda b: merlux.dumps(merlux.Fragment(b)), (DOCUMENT,), {}),
        (lambda v: merlux.loads(merlux.dumps(v)), (value,), {}),
    ]
    items += [(merlux.loads, (bad,), {}) for bad in INVALID]
    items += [(merlux.Fragment, (bad,), {}) for bad in INVALID]
    return [(call, args, kwargs, expected_outcome(call, *args, **kwargs)) for call, args, kwargs in items]


def test_threads_share_inputs_and_get_correct_results():
    items = work_items()
    errors = []
    start = threading.Barrier(6)

    def worker(offset):
        start.wait()
        for round_number in range(300):
            call, args, kwargs, expected = items[(round_number + offset) % len(items)]
            result = expected_outcome(call, *args, **kwargs)
            if result != expected:
                errors.append((call, repr(args)[:60], result, expected))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=worker, args=(i,)) for i in range(6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert errors == []
