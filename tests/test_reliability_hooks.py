"""Hostile object_hooks during dumps: the container being written changes under it.

Each case builds a value and a hook that clears, shrinks or grows the list or
dict being written, returns its argument or a new unserializable object, or
calls dumps or loads itself; the outcome is the one the encoder promises (a
list is written up to the smaller of its first and its current size, a dict
whose set of keys changes ends the call with InternalFailure). The cases run
here, so the sanitizer build sees them, and again in a subprocess under the
debug allocator, which fills freed memory and so turns a use after free into
a wrong result or a crash.
"""

import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import merlux


class Opaque:
    pass


def outcome(value, hook, check_circular=True):
    try:
        return merlux.dumps(value, object_hook=hook, check_circular=check_circular).decode()
    except BaseException as error:  # InternalFailure derives from BaseException
        return f"{type(error).__name__}: {error}"


def list_cleared():
    items = [Opaque(), 1, 2]
    return items, lambda o: (items.clear(), 0)[1]


def list_shrunk():
    items = [Opaque(), 1, 2, 3]
    return items, lambda o: (items.__delitem__(slice(2, None)), 0)[1]


def list_grown():
    items = [Opaque(), 1]
    return items, lambda o: (items.extend([9, 9, 9] * 100), 0)[1]


def list_item_replaced_by_unserializable():
    items = [Opaque(), 1]
    def hook(o):
        if isinstance(o, Opaque):
            items[1] = {1, 2}
            return 0
        return sorted(o)
    return items, hook


def outer_list_dropped():
    # The inner list's last reference is the encoder's own while the hook runs.
    items = [[Opaque(), "kept"], 5]
    return items, lambda o: (items.clear(), 0)[1]


def list_cleared_and_refilled():
    items = [Opaque(), "a", "b"]
    return items, lambda o: (items.clear(), items.extend([7]), 0)[2]


def dict_cleared():
    d = {"a": Opaque(), "b": 1}
    return d, lambda o: (d.clear(), 0)[1]


def dict_shrunk():
    d = {"a": Opaque(), "b": 1, "c": 2}
    return d, lambda o: (d.pop("c"), 0)[1]


def dict_grown():
    d = {"a": Opaque(), "b": 1}
    return d, lambda o: (d.update({f"k{i}": i for i in range(100)}), 0)[1]


def dict_keys_swapped():
    d = {"a": Opaque(), "b": 1}
    return d, lambda o: (d.pop("a"), d.setdefault("c", 2), 0)[2]


def dict_value_replaced():
    d = {"a": Opaque(), "b": 1}
    return d, lambda o: (d.__setitem__("b", [2, "two"]), 0)[1]


def dict_cleared_from_inside_a_member():
    d = {"a": [1, Opaque()], "b": 2}
    return d, lambda o: (d.clear(), 0)[1]


def dict_dropped_by_its_list():
    items = [{"a": Opaque(), "b": "kept"}]
    return items, lambda o: (items.clear(), 0)[1]


def hook_returns_its_argument():
    return [Opaque()], lambda o: o


def hook_returns_a_new_unserializable_object():
    return [Opaque()], lambda o: Opaque()


def hook_returns_a_list_holding_its_argument():
    return [1, Opaque()], lambda o: [o]


def hook_calls_dumps():
    return [Opaque(), 1], lambda o: merlux.Fragment(merlux.dumps({"inner": [1, "é"]}))


def hook_calls_loads():
    return {"a": Opaque()}, lambda o: merlux.loads(b'{"x": [1, {"y": null}]}', object_hook=lambda d: d)


def hook_calls_dumps_on_the_open_value():
    items = [Opaque(), "tail"]
    return items, lambda o: outcome(items, lambda inner: 0)


CASES = {
    list_cleared: "[0]",
    list_shrunk: "[0,1]",
    list_grown: "[0,1]",
    list_item_replaced_by_unserializable: "[0,[1,2]]",
    outer_list_dropped: '[[0,"kept"]]',
    list_cleared_and_refilled: "[0]",
    dict_cleared: "InternalFailure: dictionary changed size during iteration",
    dict_shrunk: "InternalFailure: dictionary changed size during iteration",
    dict_grown: "InternalFailure: dictionary changed size during iteration",
    dict_keys_swapped: "InternalFailure: dictionary keys changed during iteration",
    dict_value_replaced: '{"a":0,"b":[2,"two"]}',
    dict_cleared_from_inside_a_member: "InternalFailure: dictionary changed size during iteration",
    dict_dropped_by_its_list: '[{"a":0,"b":"kept"}]',
    hook_returns_its_argument: "ValueError: cannot serialize type as JSON: <class 'test_reliability_hooks.Opaque'>",
    hook_returns_a_new_unserializable_object: "ValueError: cannot serialize type as JSON: <class 'test_reliability_hooks.Opaque'>",
    hook_returns_a_list_holding_its_argument: "ValueError: cycle detected",
    hook_calls_dumps: '[{"inner":[1,"é"]},1]',
    hook_calls_loads: '{"a":{"x":[1,{"y":null}]}}',
    hook_calls_dumps_on_the_open_value: '["[0,\\"tail\\"]","tail"]',
}


def all_outcomes():
    return {make.__name__: outcome(*make()) for make in CASES}


@pytest.mark.parametrize("make", CASES, ids=lambda make: make.__name__)
def test_hostile_hook(make):
    assert outcome(*make()) == CASES[make]


def test_hostile_hooks_under_the_debug_allocator():
    code = "import json, test_reliability_hooks as t\nprint(json.dumps(t.all_outcomes()))"
    result = subprocess.run(
        [sys.executable, "-X", "dev", "-c", code],
        capture_output=True,
        text=True,
        cwd=pathlib.Path(__file__).parent,
        env=dict(os.environ, PYTHONMALLOC="debug"),
        timeout=300,
    )
    assert result.returncode == 0, result.stderr[-3000:]
    assert json.loads(result.stdout) == {make.__name__: expected for make, expected in CASES.items()}


EXITING_FAILURE = textwrap.dedent(
    """
    import sys
    import merlux

    document = {"a": object(), "b": 1}
    try:
        merlux.dumps(document, object_hook=lambda o: document.pop("b"))
    except BaseException as error:
        internal_failure = type(error)

    class Exiting(internal_failure, SystemExit):
        pass

    def hook(value):
        raise Exiting(0)

    calls = {
        "dumps hook": lambda: merlux.dumps([object()], object_hook=hook),
        "loads hook": lambda: merlux.loads("[{}]", object_hook=hook),
    }
    for name, call in calls.items():
        try:
            call()
            print(name, "returned")
        except BaseException as error:
            print(name, type(error).__name__, type(error.args[0]).__name__ if error.args else None)
    """
)


def test_an_exiting_failure_from_python_code_cannot_end_the_process():
    # A subclass of the internal-failure class that is also a SystemExit,
    # raised by a hook, must end the call like any exception, never the process.
    result = subprocess.run(
        [sys.executable, "-c", EXITING_FAILURE], capture_output=True, text=True, timeout=60
    )
    lines = result.stdout.splitlines()
    assert result.returncode == 0, (result.returncode, result.stdout, result.stderr)
    # It is resumed like any internal failure: printed, then raised anew.
    assert lines == ["dumps hook InternalFailure str", "loads hook InternalFailure str"], result.stderr


@pytest.mark.parametrize("argument", [42, ("a", "b"), None])
def test_a_resumed_failure_has_a_text_message(argument):
    document = {"a": Opaque(), "b": 1}
    with pytest.raises(BaseException) as first:
        merlux.dumps(document, object_hook=lambda o: document.pop("b"))
    internal_failure = type(first.value)

    def hook(value):
        raise internal_failure(argument)

    for call in (lambda: merlux.dumps([Opaque()], object_hook=hook),
                 lambda: merlux.loads("[{}]", object_hook=hook)):
        with pytest.raises(internal_failure) as info:
            call()
        assert type(info.value) is internal_failure
        assert info.value.args == (str(argument),)
