"""Every implementation the benchmark compares, each in its natural fast form.

A peer that is not installed is left out; one whose result differs from the
standard library's on a corpus is reported as n/a there rather than timed.
"""

import importlib
import importlib.metadata
import json
import marshal
import pickle

import merlux


def _optional(name):
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


def decoders():
    """name -> callable(bytes) returning Python objects."""
    found = {"merlux": merlux.loads, "json": json.loads}
    if msgspec := _optional("msgspec"):
        found["msgspec"] = msgspec.json.Decoder().decode
    if ujson := _optional("ujson"):
        found["ujson"] = ujson.loads
    if rapidjson := _optional("rapidjson"):
        found["rapidjson"] = rapidjson.loads
    if simplejson := _optional("simplejson"):
        found["simplejson"] = simplejson.loads
    if simdjson := _optional("simdjson"):
        parser = simdjson.Parser()
        # recursive=True builds plain dicts and lists, like every other peer.
        found["pysimdjson"] = lambda data: parser.parse(data, True)
    return found


def encoders():
    """name -> callable(object) returning JSON text (bytes or str)."""
    found = {"json": lambda value: json.dumps(value, ensure_ascii=False, separators=(",", ":"))}
    if hasattr(merlux, "dumps"):
        found = {"merlux": merlux.dumps, **found}
    if msgspec := _optional("msgspec"):
        found["msgspec"] = msgspec.json.Encoder().encode
    if ujson := _optional("ujson"):
        found["ujson"] = lambda value: ujson.dumps(value, ensure_ascii=False, escape_forward_slashes=False)
    if rapidjson := _optional("rapidjson"):
        found["rapidjson"] = lambda value: rapidjson.dumps(value, ensure_ascii=False)
    if simplejson := _optional("simplejson"):
        found["simplejson"] = lambda value: simplejson.dumps(value, ensure_ascii=False, separators=(",", ":"))
    return found


# Floors: how fast a native serialisation of the same object can be at all.
FLOOR_LOADS = {"marshal": marshal.loads, "pickle": pickle.loads}
FLOOR_DUMPS = {"marshal": marshal.dumps, "pickle": lambda value: pickle.dumps(value, protocol=5)}


def peer_versions():
    """label -> version of the installed distribution, for every peer present.

    Read from the distributions' metadata: not every module carries a
    __version__ (simdjson does not)."""
    versions = {}
    for module, label, distribution in (("msgspec", "msgspec", "msgspec"), ("ujson", "ujson", "ujson"),
                                        ("rapidjson", "rapidjson", "python-rapidjson"),
                                        ("simplejson", "simplejson", "simplejson"),
                                        ("simdjson", "pysimdjson", "pysimdjson")):
        if _optional(module) is None:
            continue
        try:
            versions[label] = importlib.metadata.version(distribution)
        except importlib.metadata.PackageNotFoundError:
            versions[label] = "?"
    return versions
