#!/usr/bin/env python3
"""Fails when a file of src/ or tools/ includes a folder of a layer above its own, or opens the
namespace of such a layer (a forward declaration reaches upwards as an include does).

Usage: check_layers.py SOURCE_DIR

Each row of LAYERS is one layer; a layer may include itself and the layers of earlier rows.
Folders in the same row do not include each other. The backend (shell/gtk) is a side layer:
only the programs link it, so no other layer may include it. A layer's namespace is qv:: and its
folder with "::" for "/" (qv::shell::gtk for shell/gtk); namespaces of no layer (qv::json) are
not checked.
"""
import re
import sys
from pathlib import Path

LAYERS = [
    ["support"],
    ["runtime"],
    ["command"],
    ["config"],
    ["net"],
    ["shell"],
    ["shell/gtk"],
    ["gateway", "sites", "updater"],
    ["keys", "wallet", "tools"],
    ["app"],
    ["main.cpp", "tools/invoke"],  # the programs
]
SIDE = {"shell/gtk"}
# Generated headers, by the layer they belong to.
GENERATED = {"build_settings.hpp": "config"}

RANK = {name: rank for rank, row in enumerate(LAYERS) for name in row}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# "namespace qv::shell {", "namespace qv::shell::gtk {", or "namespace shell {" nested in qv.
NAMESPACE = re.compile(r'^\s*namespace\s+(?:qv::)?([A-Za-z_][\w:]*)\s*\{', re.M)


def layer_of(path: str) -> str | None:
    """The layer of a path relative to src/ (for an include, or a file of src/)."""
    if path in GENERATED:
        return GENERATED[path]
    best = None
    for name in RANK:
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def allowed(own: str, target: str) -> bool:
    if own == target:
        return True
    if target in SIDE:
        return False
    return RANK[target] < RANK[own]


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    files = [(p, p.relative_to(root / "src").as_posix()) for p in sorted((root / "src").rglob("*"))
             if p.suffix in (".cpp", ".hpp", ".in") and p.is_file()]
    files += [(p, "tools/invoke/" + p.name) for p in sorted((root / "tools" / "invoke").glob("*.cpp"))]
    faults = []
    for path, rel in files:
        own = layer_of(rel)
        if own is None:
            faults.append(f"{rel}: in no layer; add its folder to LAYERS in {Path(__file__).name}")
            continue
        text = path.read_text(encoding="utf-8")
        for m in INCLUDE.finditer(text):
            target = layer_of(m.group(1))
            if target is None:
                continue  # a header of the same folder or a generated one outside the layers
            if not allowed(own, target):
                line = text.count("\n", 0, m.start(1)) + 1
                faults.append(f"{rel}:{line}: layer {own} includes \"{m.group(1)}\" of layer {target}, "
                              f"which is not below it")
        for m in NAMESPACE.finditer(text):
            target = layer_of(m.group(1).replace("::", "/"))  # a namespace is named like its folder
            if target is None or allowed(own, target):
                continue
            line = text.count("\n", 0, m.start(1)) + 1
            faults.append(f"{rel}:{line}: layer {own} declares in namespace qv::{m.group(1)} of layer {target}, "
                          f"which is not below it")
    for f in faults:
        print(f)
    print(f"{len(files)} files checked, {len(faults)} layering faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
