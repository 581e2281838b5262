"""Mistakes that mypy --strict reports with merlux's type information.

Each marked line must be reported with the error code after "E:", and no other
line may be reported.
"""

from typing import Any

import merlux


def list_hook(items: list[Any]) -> Any:
    return items


def no_argument() -> None:
    pass


merlux.loads(bytearray(b"[]"))  # E: arg-type
merlux.loads(memoryview(b"[]"))  # E: arg-type
merlux.loads(json="[]")  # E: call-arg
merlux.loads()  # E: call-arg
merlux.loads("{}", object_hook=list_hook)  # E: arg-type
merlux.loads("{}", object_hook="hook")  # E: arg-type
merlux.loads("{}", parse_float=float)  # E: call-arg
merlux.load("{}")  # E: attr-defined
merlux.JSONDecodeError  # E: attr-defined

text: str = merlux.dumps({})  # E: assignment
merlux.dumps({}) + "\n"  # E: operator
merlux.dumps(value={})  # E: call-arg
merlux.dumps({}, indent=2)  # E: call-arg
merlux.dumps({}, check_circular=1)  # E: arg-type
merlux.dumps({}, object_hook=no_argument)  # E: arg-type
merlux.dumps({}, None, True, False)  # E: call-arg

merlux.Fragment('{"a": 1}')  # E: arg-type
merlux.Fragment(bytearray(b"1"))  # E: arg-type
merlux.Fragment(b"1", validate=None)  # E: arg-type
merlux.Fragment(bytes=b"1")  # E: call-arg
merlux.Fragment(b"1").contents  # E: attr-defined


class CachedFragment(merlux.Fragment):  # E: misc
    pass
