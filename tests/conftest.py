import pathlib

import pytest

SHARED = pathlib.Path(__file__).resolve().parents[2] / "shared"


def shared_folder(name):
    """A folder of the shared reference data, or a skip when this clone has none."""
    folder = SHARED / name
    if not folder.is_dir():
        pytest.skip(f"reference data not found at {folder}")
    return folder
