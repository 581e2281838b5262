"""Argument binding of loads: call shapes, the object_hook check and the input type."""

import functools

import pytest

import merlux


def plain_hook(value):
    return value


class WithMethod:
    def method(self, value):
        return value


class CallableInstance:
    def __call__(self, value):
        return value


@pytest.mark.parametrize(
    ("args", "kwargs", "message"),
    [
        ((), {}, "loads() missing 1 required positional argument: 'json'"),
        ((), {"object_hook": None}, "loads() missing 1 required positional argument: 'json'"),
        (("1", None, None), {}, "loads() takes from 1 to 2 positional arguments but 3 were given"),
        (("1", None, None, None), {}, "loads() takes from 1 to 2 positional arguments but 4 were given"),
        ((), {"json": "1"}, "loads() got some positional-only arguments passed as keyword arguments: 'json'"),
        (
            ("1",),
            {"json": "1"},
            "loads() got some positional-only arguments passed as keyword arguments: 'json'",
        ),
        (
            (),
            {"json": "1", "object_hook": None},
            "loads() got some positional-only arguments passed as keyword arguments: 'json'",
        ),
        (("1",), {"foo": 2}, "loads() got an unexpected keyword argument 'foo'"),
        (("1",), {"object_hoo": None}, "loads() got an unexpected keyword argument 'object_hoo'"),
        (("1",), {"object_hookx": None}, "loads() got an unexpected keyword argument 'object_hookx'"),
        (("1",), {"jso": None}, "loads() got an unexpected keyword argument 'jso'"),
        (("1",), {"Object_hook": None}, "loads() got an unexpected keyword argument 'Object_hook'"),
        (("1", plain_hook), {"object_hook": plain_hook}, "loads() got multiple values for argument 'object_hook'"),
        # The first fault in binding order wins.
        (("1", None, None), {"foo": 1}, "loads() takes from 1 to 2 positional arguments but 3 were given"),
        ((), {"foo": 1}, "loads() got an unexpected keyword argument 'foo'"),
        ((), {"json": "1", "foo": 1}, "loads() got an unexpected keyword argument 'foo'"),
        ((), {"foo": 1, "bar": 2}, "loads() got an unexpected keyword argument 'foo'"),
        ((), {"bar": 2, "foo": 1}, "loads() got an unexpected keyword argument 'bar'"),
        (("1", None), {"json": "1", "object_hook": None}, "loads() got multiple values for argument 'object_hook'"),
        (("1",), {"json": "1", "foo": 1}, "loads() got an unexpected keyword argument 'foo'"),
        # Binding comes before the hook check and the input type check.
        ((1,), {"object_hook": print, "foo": 1}, "loads() got an unexpected keyword argument 'foo'"),
        ((), {"object_hook": print}, "loads() missing 1 required positional argument: 'json'"),
    ],
)
def test_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        merlux.loads(*args, **kwargs)
    error = info.value
    assert type(error) is TypeError
    assert error.args == (message,)
    assert not hasattr(error, "__notes__")


def test_keyword_name_without_utf8_form_is_unexpected():
    name = "\ud800"
    with pytest.raises(TypeError) as info:
        merlux.loads("1", **{name: 1})
    assert info.value.args == (f"loads() got an unexpected keyword argument '{name}'",)
    # The discarded encoding failure leaves nothing pending behind.
    assert merlux.loads("[1]") == [1]


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        ((b"[1]",), {}),
        ((b"[1]",), {"object_hook": None}),
        (("[1]", None), {}),
        (("[1]",), {"object_hook": plain_hook}),
        (("[1]", lambda value: value), {}),
    ],
)
def test_accepted_call_shapes(args, kwargs):
    assert merlux.loads(*args, **kwargs) == [1]


def closure_hook():
    seen = []

    def hook(value):
        seen.append(value)
        return value

    return hook


@functools.wraps(plain_hook)
def wrapped_hook(value):
    return value


@pytest.mark.parametrize("hook", [plain_hook, lambda value: value, closure_hook(), wrapped_hook])
def test_python_functions_are_accepted_as_hooks(hook):
    assert merlux.loads('{"a": {}}', object_hook=hook) == {"a": {}}


@pytest.mark.parametrize(
    ("hook", "type_name"),
    [
        (print, "builtin_function_or_method"),
        ([].append, "builtin_function_or_method"),
        (WithMethod().method, "method"),
        (functools.partial(plain_hook), "partial"),
        (dict, "type"),
        (CallableInstance, "type"),
        (CallableInstance(), "CallableInstance"),
        (staticmethod(plain_hook), "staticmethod"),
        (1, "int"),
        (True, "bool"),
        ("plain_hook", "str"),
        (False, "bool"),
    ],
)
def test_other_hooks_are_refused(hook, type_name):
    message = f"argument 'object_hook': '{type_name}' object cannot be cast as 'function'"
    for document in ("[1]", b"[1]", 1, bytearray(b"[1]")):
        with pytest.raises(TypeError) as info:
            merlux.loads(document, object_hook=hook)
        error = info.value
        assert type(error) is TypeError
        assert error.args == (message,)
        # The cast error is replaced, not chained.
        assert error.__cause__ is None and error.__context__ is None
        assert not hasattr(error, "__notes__")
    with pytest.raises(TypeError, match="^argument 'object_hook': "):
        merlux.loads("[1]", hook)


class StrSubclass(str):
    def encode(self, *args, **kwargs):
        raise AssertionError("loads must read the string's own data")


class BytesSubclass(bytes):
    def decode(self, *args, **kwargs):
        raise AssertionError("loads must read the buffer directly")


@pytest.mark.parametrize(("subclass", "text"), [(StrSubclass, '{"a": [1]}'), (BytesSubclass, b'{"a": [1]}')])
def test_str_and_bytes_subclasses_are_read_from_their_data(subclass, text):
    assert merlux.loads(subclass(text)) == {"a": [1]}


@pytest.mark.parametrize(
    "document",
    [bytearray(b"1"), memoryview(b"1"), 1, 1.0, None, ["1"], {"1": 1}, b"1".decode, object()],
)
def test_inputs_other_than_str_and_bytes_are_refused(document):
    with pytest.raises(TypeError) as info:
        merlux.loads(document)
    error = info.value
    assert type(error) is TypeError
    assert error.args == ("expected a str or bytes",)
    assert not hasattr(error, "__notes__")


@pytest.mark.parametrize("document", ['"\ud800"', "\udc00", '["a", "b\udfff"]', "[1, 2]\ud83d"])
def test_str_without_utf8_form_raises_the_interpreters_error(document):
    with pytest.raises(UnicodeEncodeError) as expected:
        document.encode("utf-8")
    with pytest.raises(UnicodeEncodeError) as info:
        merlux.loads(document)
    error = info.value
    assert type(error) is UnicodeEncodeError
    assert str(error) == str(expected.value)
    assert not hasattr(error, "__notes__")
