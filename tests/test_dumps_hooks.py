"""dumps with object_hook: the fallback, cycles through the hook, containers that
change while they are written, and the release of everything on failure."""

import gc
import json
import os
import subprocess
import sys
import textwrap
import tracemalloc

import pytest

import merlux

dumps = merlux.dumps


class Opaque:
    """A value of a type that dumps does not know."""

    def __init__(self, tag=0):
        self.tag = tag


def counting(hook):
    calls = []

    def wrapper(o):
        calls.append(o)
        return hook(o)

    return wrapper, calls


@pytest.mark.parametrize(
    "value, hook, expected",
    [
        ({3, 1}, lambda o: sorted(o), b"[1,3]"),
        (Opaque(5), lambda o: o.tag, b"5"),
        (Opaque(), lambda o: None, b"null"),
        (Opaque(), lambda o: "é\n", b'"\xc3\xa9\\u000a"'),
        (Opaque(), lambda o: {"a": [1, (2,)]}, b'{"a":[1,[2]]}'),
        ([Opaque(1), {"k": Opaque(2)}, (Opaque(3),)], lambda o: o.tag, b'[1,{"k":2},[3]]'),
        # the hook's result may itself hold unsupported values: they go to the hook too
        (Opaque(2), lambda o: [Opaque(o.tag - 1)] if o.tag else "end", b'[["end"]]'),
        # a hook may call dumps and loads again
        (Opaque(), lambda o: merlux.loads(dumps({"inner": [1]})), b'{"inner":[1]}'),
    ],
)
def test_hook_results(value, hook, expected):
    assert dumps(value, object_hook=hook) == expected


def test_supported_values_never_reach_the_hook():
    hook, calls = counting(lambda o: 0)
    value = [None, True, 1, 2**70, "s", [()], {"a": {}}, float(1)]
    assert dumps(value, object_hook=hook) == dumps(value)
    assert calls == []


def test_unsupported_hook_result():
    hook, calls = counting(lambda o: o)
    with pytest.raises(ValueError) as info:
        dumps(Opaque(), object_hook=hook)
    assert info.value.args == ("cannot serialize type as JSON: <class 'test_dumps_hooks.Opaque'>",)
    assert len(calls) == 1

    with pytest.raises(ValueError, match=r"^cannot serialize type as JSON: <class 'set'>$"):
        dumps([Opaque()], object_hook=lambda o: {1})


def test_hook_exception_passes_unchanged():
    error = KeyError("x")

    def hook(o):
        raise error

    with pytest.raises(KeyError) as info:
        dumps({"a": [Opaque()]}, object_hook=hook)
    assert info.value is error
    assert not hasattr(info.value, "__notes__")


def test_internal_failure_from_a_hook_is_resumed(capfd):
    inner = {"a": Opaque(), "b": 1}

    def grow(o):
        inner["c"] = 2
        return 0

    with pytest.raises(BaseException) as first:
        dumps(inner, object_hook=grow)
    internal_failure = type(first.value)
    assert not issubclass(internal_failure, Exception)
    capfd.readouterr()

    def hook(o):
        raise first.value

    with pytest.raises(internal_failure) as info:
        dumps([Opaque()], object_hook=hook)
    assert info.value is not first.value
    assert info.value.args == ("dictionary changed size during iteration",)
    assert "internal failure" in capfd.readouterr().err


@pytest.mark.parametrize(
    "hook, calls_expected",
    [
        (lambda o: [o], 1),
        (lambda o: {"k": (1, o)}, 1),
        # a different object first: no cycle until an argument comes back inside its own result
        (lambda o: [Opaque(1)] if o.tag == 0 else [2, o], 2),
    ],
)
def test_cycles_through_the_hook(hook, calls_expected):
    wrapped, calls = counting(hook)
    with pytest.raises(ValueError, match="^cycle detected$"):
        dumps(Opaque(), object_hook=wrapped)
    assert len(calls) == calls_expected


def test_hook_argument_takes_its_results_place_on_the_cycle_stack():
    # The hook returns a list holding itself: the list's identity is replaced
    # by the hook argument's while it is open, so the cycle is found one level
    # further in, and still found.
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError, match="^cycle detected$"):
        dumps(Opaque(), object_hook=lambda o: loop)
    # A value seen twice side by side is no cycle, through the hook or not.
    shared = Opaque(4)
    assert dumps([shared, shared, [shared]], object_hook=lambda o: [o.tag]) == b"[[4],[4],[[4]]]"


class Slotted:
    """Small enough that a freed instance's memory is soon reused for a container."""

    __slots__ = ("a", "b", "c")


class SlottedList(list):
    __slots__ = ()


def _replace_in_dict(owner):
    def hook(o):
        if isinstance(o, Slotted):
            owner["k"] = "v"  # drops the last other reference to the argument
            return [1j]
        return SlottedList([1])

    return hook


def _clear_list(owner):
    def hook(o):
        if isinstance(o, Slotted):
            owner.clear()
            return [1j]
        return SlottedList([1])

    return hook


@pytest.mark.parametrize(
    "make_document, make_hook, expected",
    [
        (lambda: {"k": Slotted()}, _replace_in_dict, b'{"k":[[1]]}'),
        (lambda: [Slotted()], _clear_list, b"[[[1]]]"),
    ],
    ids=["dict entry replaced", "list cleared"],
)
def test_a_freed_hook_argument_is_never_taken_for_a_cycle(make_document, make_hook, expected):
    # The argument's identity stands on the cycle stack while its result is
    # written; if the argument were freed meanwhile, a new container could
    # take its address and be refused as a cycle.
    for _ in range(50):
        outputs = []
        for check in (False, True):
            document = make_document()
            outputs.append(dumps(document, object_hook=make_hook(document), check_circular=check))
        assert outputs == [expected, expected]


def test_without_the_check_the_hook_is_asked_again():
    hook, calls = counting(lambda o: [o] if len(calls) < 3 else 7)
    assert dumps(Opaque(), object_hook=hook, check_circular=False) == b"[[7]]"
    assert len(calls) == 3


# --- containers changed by the hook, under the debug allocator ---------------

MUTATIONS = textwrap.dedent(
    """
    import json, sys
    import merlux

    class Opaque:
        pass

    def run(value, hook):
        try:
            return merlux.dumps(value, object_hook=hook).decode()
        except BaseException as error:
            return "%s: %s" % (type(error).__name__, error)

    results = {}

    obj = Opaque(); l = [obj, 1, 2]
    results["list emptied"] = run(l, lambda o: (l.clear(), 0)[1])

    obj = Opaque(); l = [obj, 1, 2]
    results["list grown"] = run(l, lambda o: (l.extend([8, 9]), 0)[1])

    obj = Opaque(); l = [obj, 1, 2]
    results["list item replaced"] = run(l, lambda o: (l.__setitem__(1, "new"), 0)[1])

    obj = Opaque(); l = [obj, [1, 2], 3]
    def drop_inner(o):
        l[1].append(9)   # grows the inner list before it is opened: written in full
        return 0
    results["inner list grown before it opens"] = run(l, drop_inner)

    obj = Opaque(); l = [obj, 1]
    results["list shrunk and regrown"] = run(l, lambda o: (l.clear(), l.extend([5, 6, 7]), 0)[2])

    l = [[Opaque(), "kept"]]  # the inner list has no other owner
    results["open list dropped by its parent"] = run(l, lambda o: (l.clear(), 0)[1])

    d = {"a": Opaque(), "b": 1}
    results["dict key added"] = run(d, lambda o: (d.__setitem__("c", 3), 0)[1])

    d = {"a": Opaque(), "b": 1}
    results["dict key removed"] = run(d, lambda o: (d.pop("b"), 0)[1])

    d = {"a": Opaque(), "b": 1}
    results["dict value replaced"] = run(d, lambda o: (d.__setitem__("b", 2), 0)[1])

    d = {"a": Opaque()}
    results["dict keys swapped"] = run(d, lambda o: (d.__setitem__("b", 1), d.pop("a"), 0)[2])

    d = {"a": Opaque()}
    results["dict cleared at last entry"] = run(d, lambda o: (d.clear(), 0)[1])

    d = {"a": [Opaque(), 5]}
    results["open dict value dropped"] = run(d, lambda o: (d.__setitem__("a", None), 0)[1])

    class ClearingInt(int):
        def __str__(self):
            d.clear()
            return "k"
    d = {ClearingInt(2**70): [1, 2], "z": 3}
    results["int key's own __str__ is never asked"] = run(d, None)

    print(json.dumps(results))
    """
)


def test_mutation_by_the_hook_under_the_debug_allocator():
    env = dict(os.environ, PYTHONMALLOC="debug")
    result = subprocess.run(
        [sys.executable, "-X", "dev", "-c", MUTATIONS], capture_output=True, text=True, env=env
    )
    assert result.returncode == 0, result.stderr
    results = json.loads(result.stdout)
    assert results == {
        "list emptied": "[0]",
        "list grown": "[0,1,2]",
        "list item replaced": '[0,"new",2]',
        "inner list grown before it opens": "[0,[1,2,9],3]",
        "list shrunk and regrown": "[0,6]",
        "open list dropped by its parent": '[[0,"kept"]]',
        "dict key added": "InternalFailure: dictionary changed size during iteration",
        "dict key removed": "InternalFailure: dictionary changed size during iteration",
        "dict value replaced": '{"a":0,"b":2}',
        "dict keys swapped": "InternalFailure: dictionary keys changed during iteration",
        "dict cleared at last entry": "InternalFailure: dictionary changed size during iteration",
        "open dict value dropped": '{"a":[0,5]}',
        "int key's own __str__ is never asked": '{"1180591620717411303424":[1,2],"z":3}',
    }


# --- nothing is kept after a failure -------------------------------------------


def _failures():
    big = 10 ** (sys.get_int_max_str_digits() + 10) if sys.get_int_max_str_digits() else None
    shrinking = {"a": Opaque(), "b": 1}
    loop = [1, {"k": []}]
    loop[1]["k"].append(loop)

    def raising(o):
        raise KeyError("x")

    cases = [
        ([1, "é" * 30, {"a": [set()]}], None),
        ([{"k": [1]}, {(1,): 2}], None),
        ([{"k": "😀" * 20}, {"k2": "\ud800"}], None),
        ({"é\udc80": 1}, None),
        ([[1, 2], float("nan")], None),
        (loop, None),
        ([Opaque()], lambda o: [o]),
        ([Opaque(), "x" * 100], raising),
        ([Opaque()], lambda o: {1j}),
        (shrinking, lambda o: (shrinking.pop("b", None), shrinking.setdefault("c", 1), 0)[2]),
        ([[Opaque()]], lambda o: {"a": [1, 2**100, "é"]}),  # a success path, for contrast
    ]
    if big is not None:
        cases.append(([1, [big]], None))
    return cases


def test_failures_release_everything():
    cases = _failures()

    def run_all():
        for value, hook in cases:
            try:
                dumps(value, object_hook=hook)
            except BaseException:
                pass

    for _ in range(20):
        run_all()
    gc.collect()
    tracemalloc.start()
    try:
        run_all()
        gc.collect()
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(300):
            run_all()
        gc.collect()
        growth = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    # 300 rounds of 12 failures: a leak of even one small object per failure
    # would exceed this by an order of magnitude.
    assert growth < 16_000, growth


ALLOCATION_FAILURE = textwrap.dedent(
    """
    import _testcapi, json, merlux

    class Opaque:
        pass

    value = {"key": ["x" * 50, "é" * 40, "😀\\n", 2**70, -5, [[[1, (2,)]]], {"n": None}, Opaque()] * 8}
    hook = lambda o: [1, "h"]
    expected = merlux.dumps(value, object_hook=hook)
    outcomes = {}
    for number in range(300):
        # exactly one allocation fails: the number-th from here on
        _testcapi.set_nomemory(number, number + 1)
        try:
            out = merlux.dumps(value, object_hook=hook)
        except BaseException as error:
            out = error
        finally:
            _testcapi.remove_mem_hooks()
        name = "ok" if out == expected else type(out).__name__
        outcomes[name] = outcomes.get(name, 0) + 1
    print(json.dumps(outcomes))
    """
)


def test_allocation_failures_end_the_call_cleanly():
    pytest.importorskip("_testcapi")
    result = subprocess.run(
        [sys.executable, "-c", ALLOCATION_FAILURE],
        capture_output=True,
        text=True,
        env=dict(os.environ, PYTHONMALLOC="debug"),
    )
    assert result.returncode == 0, result.stderr
    outcomes = json.loads(result.stdout)
    # Every failed allocation ends the call with MemoryError (or, when it is
    # the result bytes object's, with the internal failure after the error is
    # printed); every other run writes the complete output.
    assert outcomes.get("MemoryError", 0) > 20, outcomes
    assert outcomes.get("ok", 0) > 0, outcomes
    assert set(outcomes) <= {"ok", "MemoryError", "InternalFailure"}, outcomes
