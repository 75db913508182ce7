#!/usr/bin/env python3
"""Checks that the libraries under a source folder include only what they declare.

Every folder with a CMakeLists.txt that calls lumo_library(<name> SOURCES ... DEPS ...)
is one library; a file belongs to the nearest such folder above it. An `#include "x.hpp"`
that resolves to a file of another library must name that library among the DEPS of
its own. The declared graph must also be free of cycles.

Usage: check_includes.py SRC_DIR      exit 0 when clean, 1 with one line per fault.
"""
import os
import re
import sys

LIBRARY = re.compile(r"lumo_library\(\s*(\w+)(.*?)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_libraries(src):
    """Folder (relative to src) -> (library name, set of lumo_* dependencies)."""
    libraries = {}
    for folder, _, files in os.walk(src):
        if "CMakeLists.txt" not in files:
            continue
        with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
            text = re.sub(r"#.*", "", f.read())
        for name, body in LIBRARY.findall(text):
            deps = set()
            parts = body.split("DEPS", 1)
            if len(parts) == 2:
                deps = {d for d in parts[1].split() if d.startswith("lumo_")}
            libraries[os.path.relpath(folder, src)] = (name, deps)
    return libraries


def owner(path, libraries):
    """The library folder a file (relative to src) belongs to, or None."""
    folder = os.path.dirname(path)
    while True:
        if folder in libraries:
            return folder
        if folder in ("", "."):
            return "." if "." in libraries else None
        folder = os.path.dirname(folder)


def find_cycles(graph):
    faults, state = [], {}

    def visit(node, stack):
        state[node] = "open"
        stack.append(node)
        for dep in sorted(graph.get(node, ())):
            if state.get(dep) == "open":
                faults.append("cycle: " + " -> ".join(stack[stack.index(dep):] + [dep]))
            elif dep not in state:
                visit(dep, stack)
        stack.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [])
    return faults


def check(src):
    libraries = read_libraries(src)
    faults = []
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".hpp", ".cpp", ".h", ".cc")):
                continue
            path = os.path.relpath(os.path.join(folder, name), src)
            mine = owner(path, libraries)
            if mine is None:
                continue
            lib, deps = libraries[mine]
            with open(os.path.join(src, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                if not os.path.isfile(os.path.join(src, included)):
                    continue  # generated or outside the tree
                theirs = owner(included, libraries)
                if theirs is None or theirs == mine:
                    continue
                other = libraries[theirs][0]
                if other not in deps:
                    faults.append(f"{path}: includes {included} of {other}, which {lib} does not declare")
    graph = {lib: {d for d in deps if d != lib} for lib, deps in libraries.values()}
    faults += find_cycles(graph)
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    faults = check(argv[1])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
