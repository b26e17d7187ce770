#!/usr/bin/env python3
"""The ladder check on small trees: a circle it misses lets the knot grow back unseen, and a
circle it makes up, or one it names without the file that closes it, stops every build."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache folder left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_ladder  # noqa: E402


def tree(files):
    root = tempfile.mkdtemp(prefix="ladder-")
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    return root


def run(root, *flags):
    out = io.StringIO()
    argv = sys.argv
    sys.argv = ["check_ladder.py", *flags, root]
    try:
        with contextlib.redirect_stdout(out):
            code = check_ladder.main()
    finally:
        sys.argv = argv
    return code, out.getvalue()


# A small native ladder: tools on base, two subsystems on tools, offload on base.
LADDER = {
    "src/base/result.h": "#pragma once\n",
    "src/tools/exif.h": '#pragma once\n#include "base/result.h"\n#include <vector>\n',
    "src/tools/exif.cpp": '#include "tools/exif.h"\n#include "exif_parts.h"\n',
    "src/tools/exif_parts.h": "#pragma once\n",
    "src/cards/camera.cpp": '#include "tools/exif.h"\n#include "clips/scan.h"\n',
    "src/clips/scan.h": '#pragma once\n#include "tools/exif.h"\n#include "generated/made_by_build.h"\n',
    "src/offload/io/io.h": '#pragma once\n#include "base/result.h"\n',
    "src/offload/card.cpp": '#include "offload/io/io.h"\n',
    "rawclip/main.cpp": '#include "base/result.h"\n',
}


class Native(unittest.TestCase):
    def test_a_ladder_passes(self):
        code, out = run(tree(LADDER), "--native")
        self.assertEqual(code, 0, out)
        self.assertIn("no circle", out)

    def test_a_tool_that_includes_a_feature_names_both_steps_with_file_and_line(self):
        files = dict(LADDER)
        files["src/tools/exif.cpp"] = '#include "tools/exif.h"\n\n#include "cards/camera.h"\n'
        files["src/cards/camera.h"] = "#pragma once\n"
        code, out = run(tree(files), "--native")
        self.assertEqual(code, 1, out)
        self.assertIn("circle between modules: src/cards -> src/tools -> src/cards", out)
        self.assertIn("src/tools -> src/cards:\n    src/tools/exif.cpp:3\n", out)
        self.assertIn("src/cards -> src/tools:\n    src/cards/camera.cpp:1\n", out)

    def test_a_long_circle_is_found_through_every_module(self):
        files = dict(LADDER)
        # cards -> clips (already) -> geo -> cards: no two-way pair, only the three together.
        files["src/clips/scan.cpp"] = '#include "geo/where.h"\n'
        files["src/geo/where.h"] = '#pragma once\n#include "cards/card.h"\n'
        files["src/cards/card.h"] = "#pragma once\n"
        code, out = run(tree(files), "--native")
        self.assertEqual(code, 1, out)
        self.assertIn("src/cards -> src/clips -> src/geo -> src/cards", out)
        self.assertIn("src/geo -> src/cards:\n    src/geo/where.h:2\n", out)

    def test_includes_resolve_beside_the_file_before_src_and_the_root(self):
        # "cards/card.h" beside src/offload/mhl/sheet.cpp is the engine's own; taken from src/ it
        # would make a circle with src/cards, which includes the engine.
        files = dict(LADDER)
        files["src/offload/mhl/sheet.cpp"] = '#include "cards/card.h"\n'
        files["src/offload/mhl/cards/card.h"] = "#pragma once\n"
        files["src/cards/card.h"] = '#pragma once\n#include "offload/io/io.h"\n'
        code, out = run(tree(files), "--native")
        self.assertEqual(code, 0, out)
        del files["src/offload/mhl/cards/card.h"]
        code, out = run(tree(files), "--native")
        self.assertEqual(code, 1, out)
        self.assertIn("src/offload -> src/cards:\n    src/offload/mhl/sheet.cpp:1\n", out)

    def test_the_engine_and_helpers_are_modules_of_their_own(self):
        files = dict(LADDER)
        files["src/offload/io/io.h"] = '#pragma once\n#include "clips/scan.h"\n'
        files["src/clips/scan.h"] = '#pragma once\n#include "offload/io/io.h"\n'
        code, out = run(tree(files), "--native")
        self.assertEqual(code, 1, out)
        self.assertIn("src/clips -> src/offload -> src/clips", out)
        files = dict(LADDER)
        files["src/tools/exif.h"] = '#pragma once\n#include "rawclip/main.h"\n'
        files["rawclip/main.h"] = '#pragma once\n#include "tools/exif.h"\n'
        code, out = run(tree(files), "--native")
        self.assertEqual(code, 1, out)
        self.assertIn("rawclip -> src/tools -> rawclip", out)


WEB = {
    "web/src/main.tsx": 'import { App } from "./shell/App";\n',
    "web/src/shell/App.tsx": 'import { registry } from "../areas/registry";\nimport "./frame.css";\n',
    "web/src/shell/frame.css": "",
    "web/src/areas/registry.ts": "export const registry = [];\n",
    "web/src/areas/trash/area.tsx": 'import { registry } from "../registry";\nimport { plan } from "../../job/trash";\n',
    "web/src/job/trash.ts": 'import { invoke } from "../client";\nexport const plan = 1;\n',
    "web/src/client/index.ts": 'import { h } from "preact";\nexport const invoke = 1;\n',
    # Tests may import anything: they sit beside the code and are no module's dependency.
    "web/src/client/index.test.ts": 'import { area } from "../areas/trash/area";\n',
}


class Web(unittest.TestCase):
    def test_a_ladder_passes_with_tests_packages_and_folder_indexes(self):
        code, out = run(tree(WEB), "--web")
        self.assertEqual(code, 0, out)

    def test_a_relative_root_reads_the_same_modules(self):
        root = tree(WEB)
        here = os.getcwd()
        os.chdir(root)
        try:
            code, out = run(".", "--web")
        finally:
            os.chdir(here)
        self.assertEqual(code, 0, out)
        self.assertIn("web: 6 modules", out)

    def test_a_lazy_import_back_up_is_a_circle(self):
        files = dict(WEB)
        files["web/src/job/trash.ts"] = (
            'import { invoke } from "../client";\n'
            "export const plan = 1;\n"
            'export const later = () => import("../areas/trash/area");\n'
        )
        code, out = run(tree(files), "--web")
        self.assertEqual(code, 1, out)
        self.assertIn("web/src/areas/trash -> web/src/job -> web/src/areas/trash", out)
        self.assertIn("web/src/job -> web/src/areas/trash:\n    web/src/job/trash.ts:3\n", out)

    def test_an_import_spread_over_lines_and_a_re_export_count(self):
        files = dict(WEB)
        files["web/src/client/index.ts"] = (
            "export const invoke = 1;\n"
            "import type {\n  Plan,\n} from '../job/trash';\n"
        )
        files["web/src/job/trash.ts"] = "export const plan = 1;\n"
        files["web/src/job/more.ts"] = 'export { invoke } from "../client/index";\n'
        code, out = run(tree(files), "--web")
        self.assertEqual(code, 1, out)
        self.assertIn("web/src/client -> web/src/job:\n    web/src/client/index.ts:4\n", out)
        self.assertIn("web/src/job -> web/src/client:\n    web/src/job/more.ts:1\n", out)

    def test_both_sides_are_checked_when_neither_is_named(self):
        files = dict(LADDER)
        files.update(WEB)
        files["web/src/client/index.ts"] = 'import { area } from "../areas/trash/area";\n'
        code, out = run(tree(files))
        self.assertEqual(code, 1, out)
        self.assertIn("native: ", out)
        self.assertIn("no circle", out)
        self.assertIn("web: circle between modules", out)


if __name__ == "__main__":
    unittest.main()
