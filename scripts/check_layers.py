#!/usr/bin/env python3
"""Fails when a C++ file under src/ includes a header of a layer above its own, or another
folder's private *_detail.hpp header.

The layers, lowest first, each one built as its own library that links only those below it:
util, runtime, core, tasks (exporter, importer), commands (lib), shells (headless, shell).
Folders in one layer may include each other; the two shells do not include each other. Inside
the core, the query engine does not include the assistant's service (the service reads the
schema through the engine, never the other way round).

Usage: check_layers.py [SOURCE_ROOT]   (default: the repository this script sits in)
"""
import os
import pathlib
import re
import sys

# top folder under src/ -> (layer rank, group); a file may include its own group and lower ranks
LAYERS = {
    "util": (0, "util"),
    "runtime": (1, "runtime"),
    "core": (2, "core"),
    "exporter": (3, "tasks"),
    "importer": (3, "tasks"),
    "lib": (4, "commands"),
    "headless": (5, "headless"),
    "shell": (5, "shell"),
}
LAYER_NAMES = ["util", "runtime", "core", "tasks", "commands", "shells"]

# (including folder, included folder) pairs that are refused although the layers allow them
REFUSED = [
    ("core/query_engine", "core/ai_service"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".inc"}


def allowed(src_top: str, inc_top: str) -> bool:
    rank, group = LAYERS[src_top]
    inc_rank, inc_group = LAYERS[inc_top]
    return inc_group == group or inc_rank < rank


def check(root: pathlib.Path) -> list[str]:
    src = root / "src"
    findings = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(src)
        top = rel.parts[0]
        if top not in LAYERS or len(rel.parts) < 2:
            continue
        for lineno, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            name = m.group(1)
            if pathlib.PurePosixPath(name).parts[0] in LAYERS:
                target = pathlib.PurePosixPath(os.path.normpath(name))
            else:
                # relative to the including file
                target = pathlib.PurePosixPath(os.path.normpath(rel.parent.as_posix() + "/" + name))
            inc_top = target.parts[0]
            where = f"src/{rel.as_posix()}:{lineno}"
            if inc_top in LAYERS and not allowed(top, inc_top):
                findings.append(
                    f'{where}: {LAYER_NAMES[LAYERS[top][0]]} ({top}) includes "{name}" '
                    f"of the layer above it ({LAYER_NAMES[LAYERS[inc_top][0]]})")
            for src_dir, inc_dir in REFUSED:
                if rel.as_posix().startswith(src_dir + "/") and target.as_posix().startswith(inc_dir + "/"):
                    findings.append(f'{where}: src/{src_dir} includes "{name}" of src/{inc_dir}')
            if target.name.endswith("_detail.hpp") and target.parent != rel.parent:
                findings.append(
                    f'{where}: includes "{name}", a private header of src/{target.parent}')
    return findings


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    if not (root / "src").is_dir():
        print(f"check_layers: no src/ under {root}", file=sys.stderr)
        return 2
    findings = check(root)
    for f in findings:
        print(f)
    if findings:
        print(f"check_layers: {len(findings)} include(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
