#!/usr/bin/env python3
"""The include check of scripts/check_layers.py: it passes on the tree as it is and fails on a
copy of src/ with one include added that goes up a layer, into another folder's private header
or from the query engine into the assistant's service.

Usage: check_layers_test.py [ANY]   (the argument ctest gives every Python suite is not used)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check_layers.py")

# (file under src/ that gets the include, the include line, text the finding must hold)
REFUSED = [
    ("core/app_state.cpp", '#include "lib/dispatcher.hpp"', "includes \"lib/dispatcher.hpp\""),
    ("core/query_engine/execute.cpp", '#include "exporter/exporter.hpp"', "of the layer above it (tasks)"),
    ("core/records.hpp", '#include "importer/csv_reader.hpp"', "of the layer above it (tasks)"),
    ("runtime/runtime.cpp", '#include "core/error.hpp"', "runtime (runtime) includes"),
    ("util/json_writer.cpp", '#include "runtime/runtime.hpp"', "util (util) includes"),
    ("util/json_writer.cpp", '#include "../core/model.hpp"', "of the layer above it (core)"),
    ("exporter/exporter.cpp", '#include "lib/commands.hpp"', "of the layer above it (commands)"),
    ("lib/dispatcher.cpp", '#include "headless/headless_shell.hpp"', "of the layer above it (shells)"),
    ("headless/headless_shell.cpp", '#include "shell/bridge_message.hpp"', "includes \"shell/bridge_message.hpp\""),
    ("importer/sql_importer.cpp", '#include "core/query_engine/runner_detail.hpp"', "a private header of src/core/query_engine"),
    ("core/ai_service/schema_cache.cpp", '#include "core/query_engine/runner_detail.hpp"', "a private header"),
    ("core/query_engine/query_engine.hpp", '#include "core/ai_service/ai_schema.hpp"', "of src/core/ai_service"),
]

# Includes the layers allow: a lower layer, the same layer, the folder's own private header.
ALLOWED = [
    ("lib/dispatcher.cpp", '#include "importer/csv_importer.hpp"'),
    ("importer/csv_importer.cpp", '#include "exporter/csv_writer.hpp"'),
    ("core/app_state.cpp", '#include "runtime/runtime.hpp"'),
    ("runtime/runtime.cpp", '#include "util/utf8.hpp"'),
    ("shell/app_context.cpp", '#include "lib/dispatcher.hpp"'),
    ("core/query_engine/execute.cpp", '#include "runner_detail.hpp"'),
    ("core/ai_service/schema_cache.cpp", '#include "core/query_engine/query_engine.hpp"'),
]


def run_check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tavrino-layers-")
        shutil.copytree(os.path.join(ROOT, "src"), os.path.join(self.tmp, "src"),
                        ignore=shutil.ignore_patterns("node_modules", "dist", "test_page"))

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def add_include(self, rel, line):
        path = os.path.join(self.tmp, "src", rel)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(line + "\n" + text)

    def test_the_tree_as_it_is_passes(self):
        r = run_check(ROOT)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = run_check(self.tmp)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_an_include_against_the_layers_fails(self):
        for rel, line, finding in REFUSED:
            with self.subTest(file=rel, include=line):
                self.tearDown()
                self.setUp()
                self.add_include(rel, line)
                r = run_check(self.tmp)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("src/" + rel + ":1:", r.stdout)
                self.assertIn(finding, r.stdout)

    def test_an_include_the_layers_allow_passes(self):
        for rel, line in ALLOWED:
            with self.subTest(file=rel, include=line):
                self.tearDown()
                self.setUp()
                self.add_include(rel, line)
                r = run_check(self.tmp)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
