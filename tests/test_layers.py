"""The layering of src/ (docs/architecture.md), checked on the sources: each
folder includes only the layers below it, vector intrinsics stay in src/simd,
interpreter internals stay in src/py_internals.h, and no file calls into
another file's *_detail namespace."""

import pathlib
import re

import pytest

SRC = pathlib.Path(__file__).resolve().parents[1] / "src"
SOURCES = sorted(path for path in SRC.rglob("*") if path.suffix in {".h", ".cpp"})


def code_of(path):
    """The text without // comments, so that prose may name what code may not use."""
    return re.sub(r"//[^\n]*", "", path.read_text())


def folder_of(path):
    return path.parent.relative_to(SRC).as_posix()


def project_includes(path):
    return re.findall(r'^\s*#\s*include\s+"([^"]+)"', path.read_text(), re.M)


# folder -> include prefixes it must not use.
FORBIDDEN = {
    "simd": ["de/", "ser/", "num/", "Python.h"],
    "num": ["de/", "ser/", "simd/", "Python.h"],
    "de": ["ser/"],
    "ser": ["de/"],
    "ser/float": ["de/"],
}


@pytest.mark.parametrize("path", SOURCES, ids=lambda path: path.relative_to(SRC).as_posix())
def test_includes_follow_the_layers(path):
    folder = folder_of(path)
    text = path.read_text()
    if folder in ("simd", "num"):
        assert "<Python.h>" not in text, f"{folder} is plain C++"
        assert all(include.startswith(f"{folder}/") for include in project_includes(path))
    for include in project_includes(path):
        for prefix in FORBIDDEN.get(folder, []):
            assert not include.startswith(prefix), f"{path.name} includes {include}"


VECTOR = re.compile(r"<(emmintrin|immintrin|smmintrin|tmmintrin|arm_neon)\.h>|\b_mm_\w+|\bv(ld1q|st1q)_\w+")
INTERNALS = re.compile(
    r"\b_Py[A-Za-z]\w*|\bPyUnstable_\w+|\bob_digit\b|\blv_tag\b|\bPyCompactUnicodeObject\b"
    r"|\bPyASCIIObject\b|\bPyUnicode_IS_(ASCII|COMPACT|COMPACT_ASCII)\b"
)


@pytest.mark.parametrize(
    "pattern, home",
    [(VECTOR, "simd/"), (INTERNALS, "py_internals.h")],
    ids=["vector code in src/simd", "internals in py_internals.h"],
)
def test_special_code_stays_home(pattern, home):
    strays = [
        f"{path.relative_to(SRC)}: {match.group(0)}"
        for path in SOURCES
        if not path.relative_to(SRC).as_posix().startswith(home)
        for match in pattern.finditer(code_of(path))
    ]
    assert strays == []


def test_detail_namespaces_are_private_to_their_file():
    # A header and its .cpp are one unit; any other file needs a real interface.
    owners = {}
    for path in SOURCES:
        for name in re.findall(r"namespace\s+(?:[\w:]+::)?(\w*detail)\s*\{", code_of(path)):
            owners.setdefault(name, set()).add(path.with_suffix(""))
    strays = [
        f"{path.relative_to(SRC)} uses {name}::"
        for path in SOURCES
        for name in set(re.findall(r"\b(\w*detail)::", code_of(path)))
        if path.with_suffix("") not in owners.get(name, set())
    ]
    assert strays == []
