"""Everyday use of merlux, fully annotated.

mypy --strict accepts this file without a single error, and running it checks
that every annotation matches what the module does.
"""

from typing import Any, assert_type

import merlux


def as_point(obj: dict[str, Any]) -> tuple[int, int] | dict[str, Any]:
    if obj.keys() == {"x", "y"}:
        return (obj["x"], obj["y"])
    return obj


def encode_extra(value: Any) -> Any:
    if isinstance(value, set):
        return sorted(value)
    raise TypeError(f"unsupported: {value!r}")


document = merlux.loads('{"a": [1, 2.5, "x"], "b": null}')
assert_type(document, Any)
assert document == {"a": [1, 2.5, "x"], "b": None}

points = merlux.loads(b'[{"x": 1, "y": 2}, {"z": 0}]', object_hook=as_point)
assert points == [(1, 2), {"z": 0}]
assert merlux.loads(b"{}", lambda obj: len(obj)) == 0
assert merlux.loads("[]", None) == []

encoded = merlux.dumps({"a": [1, 2.5, None, True], "é": "\n"})
assert_type(encoded, bytes)
assert encoded == b'{"a":[1,2.5,null,true],"\xc3\xa9":"\\u000a"}'
assert merlux.dumps({3, 1}, encode_extra) == b"[1,3]"
assert merlux.dumps([{2}], object_hook=encode_extra, check_circular=False) == b"[[2]]"
assert merlux.dumps((1, "x"), None, True) == b'[1,"x"]'

cached = merlux.Fragment(b'{"cached": [1, 2]}')
assert_type(cached, merlux.Fragment)
assert isinstance(cached, merlux.Fragment)
trusted = merlux.Fragment(b"[0]", validate=False)
assert merlux.dumps({"c": cached, "t": trusted}) == b'{"c":{"cached": [1, 2]},"t":[0]}'

names: list[str] = merlux.__all__
assert names == ["loads", "dumps", "Fragment"]
