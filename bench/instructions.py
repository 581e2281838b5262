"""Instructions per call, counted by valgrind's callgrind.

    python bench/instructions.py CORPUS [--direction loads|dumps] [--impls merlux,msgspec] [--calls N]

Wall-clock timings drift with whatever else the machine runs; instruction
counts do not, so this is the tool for judging a change to the hot paths on a
busy machine. Each implementation runs in its own process under callgrind,
once with N calls and once with none; the difference over N is the cost of
one call (interpreter start-up and the corpus set-up cancel out).
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent

PROGRAM = """
import json, sys
sys.path.insert(0, {here!r})
import corpora, peers
data = dict(corpora.real_corpora() + corpora.synthetic_corpora())[{corpus!r}]
if {direction!r} == "loads":
    call, argument = peers.decoders()[{impl!r}], data
else:
    call, argument = peers.encoders()[{impl!r}], json.loads(data)
call(argument)
for _ in range({calls}):
    call(argument)
"""


def count(corpus, direction, impl, calls):
    program = PROGRAM.format(here=str(HERE), corpus=corpus, direction=direction, impl=impl, calls=calls)
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", sys.executable, "-c", program],
        capture_output=True, text=True, check=True,
    )
    match = re.search(r"Collected : (\d+)", result.stderr)
    return int(match.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpus")
    parser.add_argument("--direction", default="loads", choices=["loads", "dumps"])
    parser.add_argument("--impls", default="merlux,msgspec")
    parser.add_argument("--calls", type=int, default=10)
    options = parser.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is not installed")
    for impl in options.impls.split(","):
        base = count(options.corpus, options.direction, impl, 0)
        total = count(options.corpus, options.direction, impl, options.calls)
        print(f"{options.direction} {options.corpus} {impl}: {(total - base) / options.calls / 1e6:.2f} M instructions per call")


if __name__ == "__main__":
    main()
