"""The user guide is checked against the running module.

Every ```pycon block of docs/guide.md runs as a doctest, in the order of the
guide and sharing one namespace, and every row of the exception table is
raised by its example with exactly the class, message and note shown.
"""

import doctest
import pathlib
import re

import pytest

import merlux

GUIDE = pathlib.Path(__file__).resolve().parents[1] / "docs" / "guide.md"
TEXT = GUIDE.read_text(encoding="utf-8")


def pycon_blocks():
    for match in re.finditer(r"^```pycon\n(.*?)^```$", TEXT, re.S | re.M):
        yield TEXT.count("\n", 0, match.start()) + 2, match.group(1)


def test_guide_examples_run_as_shown():
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    namespace = {}
    blocks = list(pycon_blocks())
    assert len(blocks) >= 15
    for line, source in blocks:
        test = parser.get_doctest(source, namespace, "guide.md", str(GUIDE), line - 1)
        assert test.examples, f"block at line {line} holds no example"
        runner.run(test, clear_globs=False)
        namespace = test.globs  # later blocks build on earlier ones
    results = runner.summarize(verbose=False)
    assert results.failed == 0, f"{results.failed} of {results.attempted} guide examples differ"


def exception_rows():
    header = "| Situation | Example | Exception | Message | Note |"
    start = TEXT.index(header)
    lines = TEXT[start:].split("\n\n", 1)[0].splitlines()[2:]
    for line in lines:
        cells = [cell.strip() for cell in re.split(r"(?<!\\)\|", line)[1:-1]]
        example, exception, message, note = (
            cell[1:-1] if cell.startswith("`") else cell for cell in cells[1:]
        )
        yield pytest.param(example, exception, message, note, id=example)


ROWS = list(exception_rows())


def test_exception_table_is_complete():
    assert len(ROWS) >= 35
    classes = {row.values[1] for row in ROWS}
    assert {"ValueError", "TypeError", "UnicodeDecodeError", "UnicodeEncodeError",
            "InternalFailure"} <= classes


@pytest.mark.parametrize("example, exception, message, note", ROWS)
def test_exception_table_row(example, exception, message, note):
    namespace = {"loads": merlux.loads, "dumps": merlux.dumps, "Fragment": merlux.Fragment}
    with pytest.raises(BaseException) as caught:
        exec(example, namespace)
    error = caught.value
    assert type(error).__name__ == exception
    assert len(error.args) == 1 or exception in {"UnicodeDecodeError", "UnicodeEncodeError"}
    assert str(error) == message
    assert getattr(error, "__notes__", []) == ([] if note == "—" else [note])
