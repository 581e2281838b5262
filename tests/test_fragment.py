import os
import random
import subprocess
import sys
import textwrap
import tracemalloc
import weakref

import pytest

import merlux
from merlux import Fragment

from conftest import shared_folder


def failure(call, *args):
    """(class, message, notes) of what call(*args) raises."""
    with pytest.raises(Exception) as info:
        call(*args)
    return type(info.value), str(info.value), getattr(info.value, "__notes__", None)


def test_type_surface():
    assert Fragment.__module__ == "builtins"
    assert Fragment.__name__ == Fragment.__qualname__ == "Fragment"
    assert repr(Fragment) == "<class 'builtins.Fragment'>"
    assert Fragment.__text_signature__ == "(bytes, /, validate=True)"
    assert Fragment.__doc__.startswith("Create a JSON fragment from a bytes value")
    assert Fragment.__doc__.endswith("Specify `validate=False` to skip validation.")
    assert merlux.__all__[-1] == "Fragment"
    fragment = Fragment(b"1")
    assert isinstance(fragment, Fragment)
    with pytest.raises(TypeError):
        type("Sub", (Fragment,), {})
    with pytest.raises(AttributeError):
        fragment.x = 1
    with pytest.raises(TypeError):
        weakref.ref(fragment)
    assert not [name for name in vars(Fragment) if not name.startswith("__")]


@pytest.mark.parametrize(
    "document",
    [
        b'{"a": [1, 2]}',
        b"  1  ",
        b' {"a": [1, 2.5, "x", null]} ',
        b"123456789012345678901234567890",
        b"9" * 5000,
        b'"\\u0041\\uD83D\\uDE00"',
        b'"\xf0\x9f\x98\x80\x7f"',
        b'"\\u0000"',
        b"[" * 100 + b"]" * 100,
        b"-0.0e-400",
    ],
)
def test_valid_documents(document):
    Fragment(document)


@pytest.mark.parametrize(
    "document, message, position",
    [
        (b"", "unexpected EOF", 0),
        (b"   ", "unexpected EOF", 3),
        (b"1 2", "expected EOF", 2),
        (b"[1,]", "expected a JSON value", 3),
        (b"1e400", "invalid number", 5),
        (b'{"a":1,}', "expected map item", 7),
        (b"[1 2]", "expected list item", 4),
        (b"[1]x", "expected EOF", 3),
        (b"tru", 'expected "true"', 1),
        (b'"\\u12', "unexpected EOF", 3),
        (b'"\\uDE00"', "invalid string escape sequence", 7),
        (b'"a\t"', "unescaped control character in string", 2),
        (b'"\\u+041"', "invalid string escape sequence", 7),
        (b'"\\u000\xc3\xa9"', "invalid UTF-8 encoding", 3),
        # Ill-formed UTF-8 inside a string: reported after the closing quote.
        (b'"\xff"', "invalid utf-8 sequence of 1 bytes from index 0", 3),
        (b'"a\xc3"', "incomplete utf-8 byte sequence from index 1", 4),
        (b'"\xe1\x80a"', "invalid utf-8 sequence of 2 bytes from index 0", 5),
        (b'"a\\n\xff"', "invalid utf-8 sequence of 1 bytes from index 2", 6),
        (b'"\xed\xa0\x80"', "invalid utf-8 sequence of 1 bytes from index 0", 5),
        (b'"\xf4\x90\x80\x80"', "invalid utf-8 sequence of 1 bytes from index 0", 6),
        (b'["ok", {"k\xc0\xaf": 1}]', "invalid utf-8 sequence of 1 bytes from index 1", 13),
    ],
)
def test_invalid_documents(document, message, position):
    assert failure(Fragment, document) == (ValueError, message, [f"at input location {position}"])


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((b"1", True, 3), {}, "Fragment.__new__() takes from 1 to 2 positional arguments but 3 were given"),
        ((), {"bytes": b"1"}, "Fragment.__new__() got some positional-only arguments passed as keyword arguments: 'bytes'"),
        ((), {}, "Fragment.__new__() missing 1 required positional argument: 'bytes'"),
        ((b"1",), {"x": 1}, "Fragment.__new__() got an unexpected keyword argument 'x'"),
        ((b"1", True), {"validate": True}, "Fragment.__new__() got multiple values for argument 'validate'"),
        (("1",), {}, "argument 'bytes': 'str' object cannot be cast as 'bytes'"),
        ((bytearray(b"1"),), {}, "argument 'bytes': 'bytearray' object cannot be cast as 'bytes'"),
        ((memoryview(b"1"),), {}, "argument 'bytes': 'memoryview' object cannot be cast as 'bytes'"),
        ((b"1",), {"validate": 1}, "argument 'validate': 'int' object cannot be cast as 'bool'"),
        ((b"1",), {"validate": None}, "argument 'validate': 'NoneType' object cannot be cast as 'bool'"),
    ],
)
def test_bad_calls(args, kwargs, message):
    assert failure(lambda: Fragment(*args, **kwargs)) == (TypeError, message, None)


def test_unvalidated_bytes_are_kept_as_given():
    class Raw(bytes):
        pass

    for content in (b"nonsense", b"", Raw(b"\xff{")):
        Fragment(content, validate=False)
    numpy = pytest.importorskip("numpy")
    Fragment(b"x", validate=numpy.bool_(False))
    with pytest.raises(ValueError):
        Fragment(b"x", validate=numpy.bool_(True))


@pytest.mark.parametrize("depth", [100_000, 1_000_000])
def test_deep_nesting_validates_without_recursion(depth):
    Fragment(b"[" * depth + b"]" * depth)
    Fragment(b'{"a":' * depth + b"1" + b"}" * depth)
    assert failure(Fragment, b"[" * depth)[1:] == ("unexpected EOF", [f"at input location {depth}"])


def test_failed_constructions_do_not_leak():
    bad = [b"", b"[1,", b'"\xff"', b'"a\\n\xc3"', b"[" * 50, b'{"a":' * 50, b"1e999"]

    def run():
        for document in bad:
            try:
                Fragment(document)
            except ValueError:
                pass
        Fragment(b'{"ok": ["\\u00e9"]}')

    for _ in range(200):
        run()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(2000):
            run()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert grown < 10_000, f"{grown} bytes kept after 2000 rounds"


# --- the UTF-8 check against Python's own decoder -------------------------

def _string_safe(raw):
    """Bytes that can stand between quotes without any JSON meaning."""
    return bytes(b for b in raw if b >= 0x20 and b not in (0x22, 0x5C))


def _expected_utf8_failure(raw):
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError as error:
        if error.reason == "unexpected end of data":
            return f"incomplete utf-8 byte sequence from index {error.start}"
        return f"invalid utf-8 sequence of {error.end - error.start} bytes from index {error.start}"
    return None


def test_utf8_check_agrees_with_python():
    seed = int(os.environ.get("MERLUX_SEED", random.randrange(2**32)))
    rng = random.Random(seed)
    interesting = [0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x9F, 0xA0, 0x8F, 0x90]
    for _ in range(20_000):
        length = rng.randrange(0, 12)
        raw = bytes(
            rng.choice(interesting) if rng.random() < 0.6 else rng.randrange(0x20, 0x100) for _ in range(length)
        )
        raw = _string_safe(raw)
        expected = _expected_utf8_failure(raw)
        document = b'"' + raw + b'"'
        if expected is None:
            Fragment(document)
        else:
            got = failure(Fragment, document)
            assert got == (ValueError, expected, [f"at input location {len(document)}"]), (seed, raw)


# --- agreement with loads ---------------------------------------------------

def _outcome(call, document):
    try:
        call(document)
    except (ValueError, MemoryError) as error:
        return type(error), str(error), getattr(error, "__notes__", None)
    return "ok"


def _agree(document):
    validated = _outcome(Fragment, document)
    decoded = _outcome(merlux.loads, document)
    if decoded == "ok" or validated == "ok":
        assert validated == decoded, document
        return
    if decoded[0] is UnicodeDecodeError:
        # loads leaves UTF-8 to the str constructor; the position still agrees.
        assert validated[1].startswith(("invalid utf-8", "incomplete utf-8")), document
        assert validated[2] == decoded[2], document
        return
    assert validated == decoded, document


def _mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randrange(1, 4)):
        choice = rng.random()
        position = rng.randrange(len(data) + 1)
        if choice < 0.3 and data:
            del data[min(position, len(data) - 1)]
        elif choice < 0.6:
            data.insert(position, rng.choice(b'[]{}",:\\\x00 \t0123456789-+.eEtrufalsn\x80\xc3\xff'))
        elif choice < 0.8 and data:
            data[min(position, len(data) - 1)] = rng.randrange(256)
        else:
            data = data[:position]
    return bytes(data)


def test_fragment_agrees_with_loads_on_mutated_documents():
    seeds = []
    for name in ("conformance/JSONTestSuite/test_parsing", "conformance/jsonchecker", "conformance/roundtrip"):
        folder = shared_folder(name)
        seeds += [path.read_bytes() for path in sorted(folder.iterdir()) if path.suffix == ".json"]
    for path in sorted(shared_folder("bench-data").iterdir()):
        data = path.read_bytes()
        # Small windows of the large corpora keep the run short.
        seeds += [data[i : i + 300] for i in range(0, min(len(data), 30_000), 3_000)]
    seed = int(os.environ.get("MERLUX_SEED", random.randrange(2**32)))
    rng = random.Random(seed)
    print("seed", seed)
    for document in seeds:
        _agree(document)
        for _ in range(20):
            _agree(_mutate(rng, document))


def test_test_parsing_suite_through_fragment():
    folder = shared_folder("conformance/JSONTestSuite/test_parsing")
    for path in sorted(folder.iterdir()):
        data = path.read_bytes()
        outcome = _outcome(Fragment, data)
        if path.name.startswith("y_"):
            assert outcome == "ok", path.name
        elif path.name.startswith("n_"):
            assert outcome != "ok" and outcome[0] is ValueError and len(outcome[2]) == 1, path.name


# --- dumps copies fragments verbatim -----------------------------------------

@pytest.mark.parametrize(
    "value, expected",
    [
        ([Fragment(b'{"a": [1, 2]}')], b'[{"a": [1, 2]}]'),
        (Fragment(b"  1  "), b"  1  "),
        ({"k": Fragment(b"nonsense", validate=False)}, b'{"k":nonsense}'),
        ([Fragment(b"", validate=False), 1], b"[,1]"),
        ((Fragment(b'"\\u00e9"'), "x"), b'["\\u00e9","x"]'),
    ],
)
def test_dumps_copies_fragments(value, expected):
    assert merlux.dumps(value) == expected


def test_unvalidated_fragment_can_make_invalid_output():
    output = merlux.dumps([Fragment(b"x", validate=False)])
    assert output == b"[x]"
    with pytest.raises(ValueError):
        merlux.loads(output)


def test_fragment_keeps_the_callers_bytes_object():
    class Raw(bytes):
        pass

    content = Raw(b"[1]")
    fragment = Fragment(content)
    assert merlux.dumps({"a": fragment}) == b'{"a":[1]}'
    import sys

    # The fragment holds that very object: one more reference, no copy.
    before = sys.getrefcount(content)
    extra = Fragment(content)
    assert sys.getrefcount(content) == before + 1
    del extra
    assert sys.getrefcount(content) == before


IMMUTABLE_TYPE = textwrap.dedent(
    """
    import merlux
    from merlux import Fragment

    outcomes = []
    for name, value in [("__new__", lambda cls, *a, **k: object.__new__(cls)), ("x", 1)]:
        try:
            setattr(Fragment, name, value)
            outcomes.append(name + " replaced")
        except TypeError:
            outcomes.append(name + " refused")
    try:
        print(outcomes, merlux.dumps([Fragment(b"1")]))
    except BaseException as error:
        print(outcomes, type(error).__name__)
    """
)


def test_the_type_cannot_be_changed_from_python():
    # A replaced __new__ could make a Fragment without content, which dumps
    # would then read; the type is as fixed as a built-in one. Run apart, so
    # that a type that can be changed cannot disturb the other tests.
    result = subprocess.run([sys.executable, "-c", IMMUTABLE_TYPE], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['__new__ refused', 'x refused'] b'[1]'"
