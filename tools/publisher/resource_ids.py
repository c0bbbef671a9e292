"""The resource ids of res/resource.h, read from the header itself, so that
the scripts that drive the window (the whole-program tests, the demo) hold
no copy of them that could fall behind."""
import os
import re

RESOURCE_H = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res", "resource.h")

# "#define IDC_BTN_EXIT 1000"; the header's other lines (guards, IDC_STATIC's
# "(-1)") are not ids of a control and are left out.
_DEFINE = re.compile(r"^\s*#\s*define\s+(ID[A-Z]*_\w+)\s+(\d+)\s*$")


def read_ids(path=RESOURCE_H):
    """{name: number} of every "#define ID..._NAME number" line of the header."""
    ids = {}
    with open(path, encoding="utf-8") as header:
        for line in header:
            match = _DEFINE.match(line)
            if match:
                ids[match.group(1)] = int(match.group(2))
    return ids


def ids(*names, path=RESOURCE_H):
    """The numbers of the named ids, in order; a name the header lacks is an error."""
    table = read_ids(path)
    missing = [n for n in names if n not in table]
    if missing:
        raise KeyError(f"{path} defines no {', '.join(missing)}")
    return tuple(table[n] for n in names)
