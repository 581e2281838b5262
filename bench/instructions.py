"""Instructions per call, counted by valgrind's callgrind.

    python bench/instructions.py CORPUS [--direction loads|dumps] [--impls merlux,msgspec] [--calls N]

Wall-clock timings drift with whatever else the machine runs; instruction
counts do not, so this is the tool for judging a change to the hot paths on a
busy machine. Each implementation runs in its own process under callgrind,
once with N calls and once with none; the difference over N is the cost of
one call (interpreter start-up and the corpus set-up cancel out). CORPUS is
any name the benchmark times (`python bench/instructions.py --list` shows
them); a "/unique-keys" variant gives each call a text of its own, made
before counting starts in both runs alike, so no call meets a key an
earlier one has seen.
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import corpora  # noqa: E402

PROGRAM = """
import json, sys
sys.path.insert(0, {here!r})
import corpora, peers
texts = corpora.texts({corpus!r}, {texts})
if {direction!r} == "loads":
    call, arguments = peers.decoders()[{impl!r}], texts
else:
    # A corpus with one text is decoded once, so every call walks the same objects.
    decoded = {{id(text): json.loads(text) for text in texts}}
    call, arguments = peers.encoders()[{impl!r}], [decoded[id(text)] for text in texts]
call(arguments[0])
for argument in arguments[1:1 + {calls}]:
    call(argument)
"""


def count(corpus, direction, impl, calls, texts):
    program = PROGRAM.format(here=str(HERE), corpus=corpus, direction=direction, impl=impl,
                             calls=calls, texts=texts)
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", sys.executable, "-c", program],
        capture_output=True, text=True, check=True,
    )
    match = re.search(r"Collected : (\d+)", result.stderr)
    return int(match.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpus", nargs="?")
    parser.add_argument("--direction", default="loads", choices=["loads", "dumps"])
    parser.add_argument("--impls", default="merlux,msgspec")
    parser.add_argument("--calls", type=int, default=10)
    parser.add_argument("--list", action="store_true", help="print the corpus names and stop")
    options = parser.parse_args()
    if options.list:
        print("\n".join(corpora.names()))
        return
    if options.corpus not in corpora.names():
        parser.error(f"unknown corpus {options.corpus!r}; --list shows the names")
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is not installed")
    # Both runs make the same texts (one for the warm-up call, one per
    # counted call) so that making them cancels out of the difference.
    texts = options.calls + 1
    for impl in options.impls.split(","):
        base = count(options.corpus, options.direction, impl, 0, texts)
        total = count(options.corpus, options.direction, impl, options.calls, texts)
        print(f"{options.direction} {options.corpus} {impl}: {(total - base) / options.calls / 1e6:.2f} M instructions per call")


if __name__ == "__main__":
    main()
