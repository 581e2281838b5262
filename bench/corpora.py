"""The documents the benchmark measures: the shared real-world corpora, read in
place, a few synthetic shapes that isolate one cost each, and variants of the
key-heavy corpora in which no key ever repeats."""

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
    # Shapes that real payloads repeat by the thousand: each container holds
    # so little that the per-container work (creating or walking it, its
    # brackets and separators) is most of the cost.
    int_pairs = [[rng.randrange(1000), rng.randrange(1000)] for _ in range(20_000)]
    # Full-precision doubles within Canada's bounds, like canada's coordinates.
    float_pairs = [[rng.uniform(-141.0, -52.0), rng.uniform(41.0, 84.0)] for _ in range(10_000)]
    short_keys = ["id", "x", "y", "n", "ok", "tag"]

    def small_dict():
        keys = rng.sample(short_keys, rng.randint(3, 5))
        return {key: rng.randrange(100) if rng.random() < 0.6 else rng.choice(words) for key in keys}

    return [
        ("small-objects", _encode([record(i) for i in range(2_000)])),
        ("long-ascii-strings", _encode([ascii_text] * 50)),
        ("long-non-ascii-strings", _encode([non_ascii] * 50)),
        ("escape-dense-strings", _encode([escaped] * 50)),
        ("integers", _encode(integers)),
        ("doubles", _encode(doubles)),
        ("deep-nesting", b"[" * depth + b'{"a":1}' + b"]" * depth),
        ("int-pairs", _encode(int_pairs)),
        ("float-pairs", _encode(float_pairs)),
        ("small-dicts", _encode([small_dict() for _ in range(5_000)])),
    ]


# The corpora made mostly of object keys, where a decoder's work on keys
# dominates; each gets a variant under the name "<name>/unique-keys".
KEY_HEAVY = ("random", "update-center", "apache_builds", "instruments", "github_events", "twitter", "small-objects")
UNIQUE_SUFFIX = "/unique-keys"


class UniqueKeys:
    """Texts of one document in which every key occurrence is distinct.

    Text `index` appends to the j-th key occurrence (in document order) the
    number index * occurrences + j, in fixed-width hex: keys differ within a
    text and between any two texts, so nothing a decoder remembers from an
    earlier key or an earlier call can spare it building the next one. The
    fixed width keeps every text the same length, so timings of different
    texts compare. Distinct keys of one object stay distinct: two renamed
    keys could only be equal with equal suffixes, which never occur twice.
    """

    WIDTH = 8  # hex digits: 2**32 key occurrences over all texts made
    MARK = "\ue000"  # a private-use character, checked to be absent

    def __init__(self, data):
        if self.MARK.encode() in data:
            raise ValueError("the document already holds the marker character")
        value = json.loads(data)
        # The text is encoded once with a marker after every key; each text
        # is then one %-format of that template, fast enough to make
        # hundreds of texts of the larger corpora in a second or two.
        chunks = _encode(self._mark(value)).replace(b"%", b"%%").split(self.MARK.encode())
        self.occurrences = len(chunks) - 1
        self.template = b"%s".join(chunks)

    @classmethod
    def _mark(cls, value):
        if isinstance(value, dict):
            return {key + cls.MARK: cls._mark(item) for key, item in value.items()}
        if isinstance(value, list):
            return [cls._mark(item) for item in value]
        return value

    def text(self, index):
        first = index * self.occurrences
        if first + self.occurrences > 16**self.WIDTH:
            raise ValueError(f"text {index} would need more than {self.WIDTH} hex digits")
        suffix = b".%0" + str(self.WIDTH).encode() + b"x"
        return self.template % tuple(suffix % number for number in range(first, first + self.occurrences))


def all_corpora():
    """(name, bytes) for every corpus that has one fixed text."""
    return real_corpora() + synthetic_corpora()


def unique_key_corpora(fixed=None):
    """(name, UniqueKeys) for the unique-key variant of every key-heavy corpus."""
    fixed = all_corpora() if fixed is None else fixed
    return [(name + UNIQUE_SUFFIX, UniqueKeys(data)) for name, data in fixed if name in KEY_HEAVY]


def texts(name, count):
    """`count` texts of corpus `name`: the same one repeated, or for a
    unique-keys variant `count` distinct ones."""
    if name.endswith(UNIQUE_SUFFIX):
        base = name[: -len(UNIQUE_SUFFIX)]
        data = dict(all_corpora()).get(base)
        if base not in KEY_HEAVY or data is None:
            raise KeyError(name)
        variants = UniqueKeys(data)
        return [variants.text(index) for index in range(count)]
    return [dict(all_corpora())[name]] * count


def names():
    fixed = [name for name, _ in all_corpora()]
    return fixed + [name + UNIQUE_SUFFIX for name in fixed if name in KEY_HEAVY]
