"""What the atheris harnesses share: strict comparison, failure capture, seeds, start-up.

Each harness is one file, fuzz/<name>.py, with a test_one_input(data) that
raises (and so makes atheris stop and save the input) only when merlux breaks a
property; every outcome that the module documents is accepted there.
Run one with fuzz/run, which builds the instrumented extension first.
"""

import json
import math
import pathlib
import re
import sys

SHARED = pathlib.Path(__file__).resolve().parents[2] / "shared"
LOCATION = re.compile(r"at input location (\d+)")


def strict_equal(left, right):
    """True when two decoded values are equal with types and float bits alike.

    Plain == would accept 1 == 1.0 == True and 0.0 == -0.0, and recurses, so a
    deeply nested document would end in RecursionError; this walks a stack.
    """
    pending = [(left, right)]
    while pending:
        a, b = pending.pop()
        if type(a) is not type(b):
            return False
        if isinstance(a, float):
            if a != b and not (math.isnan(a) and math.isnan(b)):
                return False
            if math.copysign(1.0, a) != math.copysign(1.0, b):
                return False
        elif isinstance(a, list):
            if len(a) != len(b):
                return False
            pending.extend(zip(a, b))
        elif isinstance(a, dict):
            if list(a) != list(b):
                return False
            pending.extend((a[key], b[key]) for key in a)
        elif a != b:
            return False
    return True


def outcome(call, *args, **kwargs):
    """("ok", value) or ("raised", class, message, notes) of one call."""
    try:
        return ("ok", call(*args, **kwargs))
    except Exception as error:
        return ("raised", type(error), str(error), getattr(error, "__notes__", None))


def location(notes):
    """The byte position of a decoding failure's note, or None without one."""
    if not notes or len(notes) != 1:
        return None
    found = LOCATION.fullmatch(notes[0])
    return int(found.group(1)) if found else None


def check_decode_failure(result, length):
    """A failed loads or Fragment call must be one of the documented failures."""
    _, kind, message, notes = result
    position = location(notes)
    if position is None or not 0 <= position <= length:
        raise AssertionError(f"decoding failure without a valid location note: {kind.__name__} {message!r} {notes!r}")
    if kind not in (ValueError, UnicodeDecodeError):
        raise AssertionError(f"unexpected failure class {kind.__name__}: {message!r}")


def json_oracle(document):
    """The standard library's reading of a document, or None when it cannot say.

    json accepts more than merlux (NaN, lone surrogate escapes) and recurses,
    so it is consulted only for documents that merlux accepted.
    """
    try:
        return ("ok", json.loads(document))
    except RecursionError:
        return None
    except ValueError as error:
        return ("raised", type(error), str(error), None)


def seed_documents():
    """Seeds from the shared reference data: the conformance files whole, and
    small members of the benchmark documents re-encoded one per seed."""
    seeds = []
    conformance = SHARED / "conformance"
    if conformance.is_dir():
        seeds.extend(path.read_bytes() for path in sorted(conformance.rglob("*.json")))
    bench = SHARED / "bench-data"
    if bench.is_dir():
        for path in sorted(bench.glob("*.json")):
            text = path.read_bytes()
            seeds.append(text[:4096])  # a truncated document exercises the EOF paths
            try:
                value = json.loads(text)
            except (ValueError, RecursionError):
                continue
            members = value.values() if isinstance(value, dict) else value if isinstance(value, list) else []
            for index, member in enumerate(members):
                if index >= 40:
                    break
                encoded = json.dumps(member, ensure_ascii=index % 2 == 0).encode()
                if len(encoded) <= 4096:
                    seeds.append(encoded)
    return seeds


def start(test_one_input):
    """Runs atheris on test_one_input with the given command line.

    Must be called after merlux is imported: the extension's coverage counters
    are registered with libFuzzer when it is loaded.
    """
    import atheris

    sys.setrecursionlimit(10000)
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()
