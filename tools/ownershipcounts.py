#!/usr/bin/env python3
"""Counts the places where ownership is kept by hand in C++ sources.

    python3 tools/ownershipcounts.py [-v] [ENGINE_DIR]    (default: engine)

Three counts, each in all and by layer (-v: by file too):
  hand AddRef/Release   "->AddRef()", "->Release()", and "AddRef();" as a
                        statement; the holder itself (foundation/obj.h's
                        CSharedObjPtr) is left out
  raw new/delete        "new" whose line puts the result into no holder
                        (unique_ptr, CSharedObjPtr, CStreamPtr, reset,
                        emplace_back), placement new into raw storage and
                        "throw new" (exceptions are thrown as pointers)
                        left out; "delete" but "= delete" and "delete this"
                        (a reference count's own)
  malloc-family calls   malloc, calloc, realloc, free, strdup, strndup
Comments, literals and preprocessor lines do not count (blanked as in
longfunctions.py). A count of text, not a compiler's: a holder assigned on
a later line still counts as raw; compare counts of one tree with another's.
To count an earlier commit:  git archive REV engine | tar -x -C DIR
"""
import argparse
import collections
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from longfunctions import blank  # noqa: E402

LAYER_LISTS = ((os.pardir, "QOR_ENGINE_LAYERS"), (os.curdir, "QOR_LAYERS"))


def layers_of(engine):
    """The engine's layers, lowest first: QOR_ENGINE_LAYERS of the top-level
    CMakeLists.txt, else (an engine folder unpacked alone from an older
    commit) its own CMakeLists.txt's QOR_LAYERS, else its folders by name."""
    for folder, variable in LAYER_LISTS:
        path = os.path.join(engine, folder, "CMakeLists.txt")
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                m = re.search(r"^\s*set\(%s ([a-z ]+)\)" % variable, f.read(), re.M)
            if m:
                return m.group(1).split()
    return sorted(d for d in os.listdir(engine) if os.path.isdir(os.path.join(engine, d)) and d != "include")
HOLDER = re.compile(r"unique_ptr|CSharedObjPtr|CStreamPtr|\.reset\(|emplace_back\(")


def hand_counts(path, line):
    if path.endswith(os.path.join("foundation", "obj.h")):
        return 0
    return len(re.findall(r"->\s*(?:AddRef|Release)\(\)", line)) + len(re.findall(r"^\s*AddRef\(\);", line))


def raw_news(path, line):
    n = 0
    if not HOLDER.search(line):
        for m in re.finditer(r"(?<!\w)new(?!\w)", line):
            if re.match(r"\s*\((?:&|block\b|static_cast<void\*>)", line[m.end():]):
                continue  # placement into raw storage
            if not re.search(r"(?:throw|operator)\s*$", line[:m.start()]):
                n += 1
    for m in re.finditer(r"(?<!\w)delete(?!\w)", line):
        if not re.search(r"(?:=|operator)\s*$", line[:m.start()]) and not re.match(r"\s*this\b", line[m.end():]):
            n += 1
    return n


def malloc_calls(path, line):
    return len(re.findall(r"(?<![\w.>:])(?:malloc|calloc|realloc|free|strdup|strndup)\s*\(", line))


COUNTS = (("hand AddRef/Release", hand_counts), ("raw new/delete not written into a holder", raw_news),
          ("malloc-family calls", malloc_calls))


def main():
    parser = argparse.ArgumentParser(description="Counts the places where ownership is kept by hand.")
    parser.add_argument("-v", action="store_true", help="list the files too")
    parser.add_argument("engine", nargs="?", default="engine")
    args = parser.parse_args()
    per = {name: collections.Counter() for name, _ in COUNTS}
    layers = layers_of(args.engine)
    for folder, _, files in os.walk(args.engine):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h", ".y", ".l")):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, args.engine)
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = blank(f.read()).split("\n")
            for title, rule in COUNTS:
                per[title][rel] += sum(rule(rel, line) for line in lines)
    for title, _ in COUNTS:
        counted = per[title]
        by_layer = ", ".join("%s %d" % (layer, sum(v for k, v in counted.items() if k.startswith(layer + os.sep)))
                             for layer in layers)
        print("%s: %d (%s)" % (title, sum(counted.values()), by_layer))
        if args.v:
            for rel, n in sorted(counted.items()):
                if n:
                    print("  %4d %s" % (n, rel))
    return 0


if __name__ == "__main__":
    sys.exit(main())
