"""dumps with an object_hook that mutates the value being written.

The input is split in two: a JSON document, decoded and with some of its
leaves replaced by values that only the hook can write, and a script of
actions that the hook plays, one per call: clear, shrink, grow or edit any
list or dict of the value (the ones being written included), return its
argument, a new unserializable object, a container holding the root, a
Fragment, or the result of dumps and loads called again. Whatever the script,
dumps must return bytes that loads accepts, or raise ValueError,
UnicodeEncodeError or InternalFailure; the sanitizers see the rest.
"""

import merlux
from common import start


class Opaque:
    """A value that dumps hands to the hook."""

    def __init__(self, tag):
        self.tag = tag


def containers(value):
    found, pending = [], [value]
    while pending:
        item = pending.pop()
        if isinstance(item, list):
            found.append(item)
            pending.extend(item)
        elif isinstance(item, dict):
            found.append(item)
            pending.extend(item.values())
    return found


def plant(value, script):
    """Replaces some leaves with Opaque markers, chosen by the script bytes."""
    position = 0
    for container in containers(value):
        keys = range(len(container)) if isinstance(container, list) else list(container)
        for key in keys:
            if not isinstance(container[key], (list, dict)) and script and script[position % len(script)] % 3 == 0:
                container[key] = Opaque(position)
            position += 1


def make_hook(root, script, may_close_cycles):
    everything = containers(root)
    calls = [0]

    def hook(obj):
        if calls[0] >= 64 or not script:
            return 0
        step = script[calls[0] % len(script)]
        calls[0] += 1
        target = everything[step % len(everything)] if everything else []
        action = step % 16
        if action == 0 and isinstance(target, (list, dict)):
            target.clear()
        elif action == 1 and isinstance(target, list):
            del target[len(target) // 2:]
        elif action == 2 and isinstance(target, list):
            target.extend([Opaque(-1), "grown", [1]])
        elif action == 3 and isinstance(target, dict):
            target[f"new{step}"] = Opaque(-2)
        elif action == 4 and isinstance(target, dict) and target:
            target.pop(next(iter(target)))
        elif action == 5 and isinstance(target, dict) and target:
            target.pop(next(iter(target)))
            target[f"swap{step}"] = 1
        elif action == 6 and isinstance(target, list) and target and may_close_cycles:
            # Without the cycle check a value that holds itself is walked
            # until memory runs out, as documented: only with the check.
            target[0] = [root]
        elif action == 7:
            return obj
        elif action == 8:
            return Opaque(step)
        elif action == 9:
            return [root, obj]
        elif action == 10:
            return merlux.Fragment(merlux.dumps([1, "f"]))
        elif action == 11:
            return merlux.loads(merlux.dumps({"again": [step]}))
        elif action == 12 and isinstance(target, dict):
            for key in list(target):
                target[key] = [Opaque(step)]
        elif action == 13:
            try:
                return merlux.dumps(root, object_hook=lambda o: None).decode()
            except BaseException as error:  # InternalFailure too
                return type(error).__name__
        return getattr(obj, "tag", 0)

    return hook


def test_one_input(data):
    split = data.find(b"\x00")
    document, script = (data, b"") if split < 0 else (data[:split], data[split + 1:])
    for check_circular in (True, False):
        try:
            value = merlux.loads(document)
        except ValueError:
            return
        plant(value, script)
        try:
            text = merlux.dumps(value, object_hook=make_hook(value, script, check_circular),
                                check_circular=check_circular)
        except (ValueError, UnicodeEncodeError):
            continue
        except BaseException as error:
            if type(error).__name__ != "InternalFailure":
                raise
            continue
        merlux.loads(text)


if __name__ == "__main__":
    start(test_one_input)
