"""The installed distribution: files, metadata and type information as pip put them."""

import importlib.metadata
import pathlib
import sys
import tomllib

import merlux

ROOT = pathlib.Path(__file__).resolve().parents[1]
DISTRIBUTION = importlib.metadata.distribution("merlux")


def installed_files():
    return {str(path): path for path in DISTRIBUTION.files}


def test_metadata_matches_the_project():
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    metadata = DISTRIBUTION.metadata
    assert metadata["Name"] == "merlux"
    assert metadata["Version"] == project["version"] == importlib.metadata.version("merlux")
    assert metadata["Requires-Python"] == ">=3.11"
    assert metadata["License-Expression"] == "MIT"
    assert metadata["Description-Content-Type"] == "text/markdown"
    assert metadata["Description"].startswith("# merlux")
    classifiers = set(metadata.get_all("Classifier"))
    assert {"Programming Language :: Python :: 3.11", "Programming Language :: Python :: 3.12",
            "Programming Language :: Python :: 3.13", "Typing :: Typed",
            "Programming Language :: Python :: Implementation :: CPython"} <= classifiers
    assert "Programming Language :: Python :: %d.%d" % sys.version_info[:2] in classifiers


def test_no_runtime_dependencies():
    requirements = DISTRIBUTION.requires or []
    assert requirements, "the test and bench extras are declared"
    # Every requirement belongs to an extra: nothing is installed with merlux itself.
    assert all('extra == "test"' in r or 'extra == "bench"' in r for r in requirements), requirements
    assert any(r.startswith("mypy") and 'extra == "test"' in r for r in requirements)
    assert any(r.startswith("msgspec") and 'extra == "bench"' in r for r in requirements)


def test_licence_is_installed():
    licence = [path for name, path in installed_files().items() if name.endswith("LICENSE")]
    assert len(licence) == 1
    text = licence[0].locate().read_text()
    assert text.startswith("MIT License")
    assert text == (ROOT / "LICENSE").read_text()


def test_module_and_stubs_are_installed_side_by_side():
    files = installed_files()
    extension = pathlib.Path(merlux.__file__).resolve()
    site = extension.parent
    assert extension.name.startswith("merlux.") and extension.suffix == ".so"
    assert any(path.locate().resolve() == extension for path in files.values())
    source_stub = (ROOT / "src" / "merlux.pyi").read_text()
    # Beside the extension for editors, and as a PEP 561 stub package for mypy.
    for name in ("merlux.pyi", "merlux-stubs/__init__.pyi"):
        assert name in files, sorted(files)
        assert files[name].read_text() == source_stub
    assert (site / "merlux.pyi").is_file()
    assert (site / "merlux-stubs" / "__init__.pyi").is_file()


def test_nothing_else_is_installed():
    top_level = {name.split("/")[0] for name in installed_files()}
    assert top_level == {
        pathlib.Path(merlux.__file__).name, "merlux.pyi", "merlux-stubs",
        f"merlux-{DISTRIBUTION.version}.dist-info",
    }
