import pathlib
import shutil
import subprocess
import sys
import threading

import pytest

import merlux


def test_module_attributes():
    assert merlux.__name__ == "merlux"
    assert merlux.__doc__ == ""
    public = {name for name in vars(merlux) if not name.startswith("__")}
    assert public == set(merlux.__all__)
    assert merlux.__all__[0] == "loads"


def test_function_metadata():
    assert merlux.loads.__module__ == "merlux"
    assert merlux.loads.__self__ is merlux
    assert merlux.loads.__text_signature__ == "(json, /, object_hook=None)"
    assert merlux.loads.__doc__ == "Deserialize a JSON-encoded value."
    import inspect

    assert str(inspect.signature(merlux.loads)) == "(json, /, object_hook=None)"


def test_reimport_gives_the_same_module():
    merlux.marker_for_reimport = 1
    try:
        del sys.modules["merlux"]
        import merlux as again

        assert again is merlux
        assert again.marker_for_reimport == 1
    finally:
        sys.modules["merlux"] = merlux
        del merlux.marker_for_reimport


def test_concurrent_imports_share_one_module():
    code = (
        "import sys, threading\n"
        "sys.setswitchinterval(1e-6)\n"
        "found = []\n"
        "def load():\n"
        "    import merlux\n"
        "    found.append(merlux)\n"
        "threads = [threading.Thread(target=load) for _ in range(8)]\n"
        "[t.start() for t in threads]\n"
        "[t.join() for t in threads]\n"
        "assert len(found) == 8 and all(m is found[0] for m in found)\n"
        "print('ok')\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def _legacy_interpreter():
    """A sub-interpreter that lets single-phase modules run their init, so
    that the refusal seen is the module's own, not the interpreter's."""
    try:
        import _interpreters as interpreters  # 3.13

        return interpreters, interpreters.create("legacy")
    except ImportError:
        pass
    try:
        import _xxsubinterpreters as interpreters
    except ImportError:
        pytest.skip("this Python has no sub-interpreter module")
    if sys.version_info >= (3, 12):
        return interpreters, interpreters.create(isolated=False)
    return interpreters, interpreters.create()


def test_second_interpreter_is_refused():
    interpreters, interp = _legacy_interpreter()
    try:
        code = (
            "try:\n"
            "    import merlux\n"
            "except ImportError as error:\n"
            "    assert 'merlux does not support sub-interpreters' in str(error), str(error)\n"
            "else:\n"
            "    raise AssertionError('imported in a second interpreter')\n"
        )
        result = interpreters.run_string(interp, code)
        assert result is None  # 3.13 reports failures as a return value
    finally:
        interpreters.destroy(interp)


def test_only_the_init_function_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    library = pathlib.Path(merlux.__file__)
    output = subprocess.run(
        [nm, "-D", "--defined-only", str(library)], capture_output=True, text=True, check=True
    ).stdout
    exported = {line.split()[-1] for line in output.splitlines() if line.strip()}
    assert exported == {"PyInit_merlux"}
