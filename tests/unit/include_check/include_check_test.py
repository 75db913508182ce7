#!/usr/bin/env python3
"""The include check on tiny source trees: each case writes a tree, runs the checker
and compares its exit status and fault lines."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "..", "scripts", "check_includes.py")

# Three libraries: core (leaf), db (uses core), page (uses db).
BASE = {
    "core/CMakeLists.txt": "lumo_library(lumo_core\n  SOURCES error.cpp)\n",
    "core/error.hpp": "#pragma once\n#include <string>\n",
    "core/error.cpp": '#include "core/error.hpp"\n',
    "db/CMakeLists.txt": "lumo_library(lumo_db\n  SOURCES pool.cpp\n  DEPS lumo_core Threads::Threads)\n",
    "db/pool.hpp": '#pragma once\n#include "core/error.hpp"\n',
    "db/pool.cpp": '#include "db/pool.hpp"\n#include "generated/build_info.hpp"\n',
    "db/pg/CMakeLists.txt": "# a library inside another one's folder\nlumo_library(lumo_db_pg\n  SOURCES conn.cpp\n  DEPS lumo_core)\n",
    "db/pg/conn.cpp": '#include "core/error.hpp"\n',
    "page/CMakeLists.txt": "lumo_library(lumo_page\n  SOURCES props.cpp\n  DEPS lumo_db lumo_core)\n",
    "page/props.cpp": '#include "db/pool.hpp"\n#include "core/error.hpp"\n',
}


def run(changes):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**BASE, **changes}.items():
            if text is None:
                continue
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        p = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return p.returncode, p.stdout.splitlines()


class IncludeCheck(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("declared includes pass; missing files and own headers are ignored", {}, 0, []),
            ("an include of an undeclared library is named with file and library",
             {"db/pool.cpp": '#include "db/pool.hpp"\n#include "page/props.hpp"\n', "page/props.hpp": "#pragma once\n"},
             1, ["db/pool.cpp: includes page/props.hpp of lumo_page, which lumo_db does not declare"]),
            ("a nested library is its own library, not its parent's",
             {"db/pg/conn.cpp": '#include "db/pool.hpp"\n'},
             1, ["db/pg/conn.cpp: includes db/pool.hpp of lumo_db, which lumo_db_pg does not declare"]),
            ("a header-only library is a library too",
             {"value/CMakeLists.txt": "lumo_library(lumo_value)\n", "value/value.hpp": "#pragma once\n",
              "page/props.cpp": '#include "value/value.hpp"\n'},
             1, ["page/props.cpp: includes value/value.hpp of lumo_value, which lumo_page does not declare"]),
            ("a declared cycle fails",
             {"core/CMakeLists.txt": "lumo_library(lumo_core\n  SOURCES error.cpp\n  DEPS lumo_page)\n"},
             1, ["cycle: lumo_core -> lumo_page -> lumo_core",
                 "cycle: lumo_core -> lumo_page -> lumo_db -> lumo_core"]),
            ("a commented-out dependency does not count",
             {"page/CMakeLists.txt": "lumo_library(lumo_page\n  SOURCES props.cpp\n  DEPS lumo_core) # lumo_db\n"},
             1, ["page/props.cpp: includes db/pool.hpp of lumo_db, which lumo_page does not declare"]),
        ]
        for name, changes, status, lines in cases:
            with self.subTest(name):
                got_status, got_lines = run(changes)
                self.assertEqual(got_lines, lines)
                self.assertEqual(got_status, status)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
