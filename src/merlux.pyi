"""Fast, exact JSON: loads, dumps and Fragment in one native module."""

from collections.abc import Callable
from typing import Any, Self, final

__all__ = ["loads", "dumps", "Fragment"]

def loads(
    json: str | bytes,
    /,
    object_hook: Callable[[dict[str, Any]], Any] | None = None,
) -> Any:
    """Deserialize a JSON-encoded value.

    ``json`` is one JSON document (RFC 8259) as ``str`` or UTF-8 ``bytes``.
    Objects become ``dict``, arrays ``list``, strings ``str``, numbers ``int``
    or ``float``, and the literals ``True``, ``False`` and ``None``.

    ``object_hook``, a function defined with ``def`` or ``lambda``, is called
    with every decoded ``dict``, innermost first; its result takes the dict's
    place.

    Malformed input raises ``ValueError``; the byte offset at which decoding
    stopped is attached as the note "at input location N".
    """

def dumps(
    value: Any,
    /,
    object_hook: Callable[[Any], Any] | None = None,
    check_circular: bool = True,
) -> bytes:
    """Serialize a value as JSON.

    Returns compact UTF-8 JSON as ``bytes``. Writes ``None``, ``bool``,
    ``str``, ``int``, ``float``, ``list``, ``tuple``, ``dict`` (keys ``str``,
    ``int``, ``bool`` or ``None``) and ``Fragment``, subclasses included.

    ``object_hook``, a function defined with ``def`` or ``lambda``, is called
    once with each value of any other type; its result is written in the
    value's place. With ``check_circular`` (the default) a container that
    contains itself raises ``ValueError("cycle detected")``.
    """

@final
class Fragment:
    """Create a JSON fragment from a bytes value, which must contain an
    already-encoded JSON value.

    If a fragment is encountered during serialization, the fragment contents
    are emitted directly. By default the bytes are validated and ``ValueError``
    is raised if they are not exactly one JSON document. Specify
    ``validate=False`` to skip validation.
    """

    def __new__(cls, bytes: bytes, /, validate: bool = True) -> Self: ...
