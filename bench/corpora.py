"""The documents the benchmark measures: the shared real-world corpora, read in
place, and a few synthetic shapes that isolate one cost each."""

import json
import pathlib
import random

BENCH_DATA = pathlib.Path(__file__).resolve().parents[2] / "shared" / "bench-data"


def real_corpora():
    """(name, bytes) for every file of the shared bench-data folder."""
    if not BENCH_DATA.is_dir():
        return []
    return [(path.stem, path.read_bytes()) for path in sorted(BENCH_DATA.glob("*.json"))]


def _encode(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()


def synthetic_corpora(seed=20261215):
    """(name, bytes) for shapes chosen to stress one part of the code each."""
    rng = random.Random(seed)
    words = ["id", "name", "email", "active", "score", "tags", "created", "kind"]

    def record(i):
        return {
            "id": i,
            "name": f"user{i}",
            "email": f"user{i}@example.com",
            "active": i % 3 == 0,
            "score": rng.randrange(1000) / 8,
            "tags": rng.sample(words, 3),
            "created": None,
        }

    ascii_text = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789.,") for _ in range(4000))
    non_ascii = "".join(rng.choice("aé漢字ñ😀öß€ü ") for _ in range(3000))
    escaped = "".join(rng.choice('a"\\\n\t/b\x01') for _ in range(3000))
    integers = []
    for bits in (4, 8, 16, 31, 32, 53, 63, 64):
        for _ in range(1250):
            value = rng.getrandbits(bits)
            integers.append(value if rng.random() < 0.5 else -value)
    doubles = [rng.uniform(-1e6, 1e6) * 10 ** rng.randrange(-20, 20) for _ in range(10_000)]
    # Deep enough to matter, shallow enough for every peer (several stop near 1000).
    depth = 500
    return [
        ("small-objects", _encode([record(i) for i in range(2_000)])),
        ("long-ascii-strings", _encode([ascii_text] * 50)),
        ("long-non-ascii-strings", _encode([non_ascii] * 50)),
        ("escape-dense-strings", _encode([escaped] * 50)),
        ("integers", _encode(integers)),
        ("doubles", _encode(doubles)),
        ("deep-nesting", b"[" * depth + b'{"a":1}' + b"]" * depth),
    ]
