#!/usr/bin/env python3
"""The layering check on small trees: what it lets through and what it reports."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).with_name("check_layers.py")


def check(files: dict[str, str]) -> tuple[int, str]:
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = Path(root, "src", rel)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        done = subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayers(unittest.TestCase):
    def test_downward_includes_and_namespaces_pass(self):
        code, out = check({
            "command/command.hpp": '#include "support/json.hpp"\nnamespace qv::runtime {\nclass Runtime;\n}\n',
            "shell/gtk/window.cpp": '#include "shell/app.hpp"\nnamespace qv::shell {\n}\nnamespace qv::shell::gtk {\n}\n',
            "wallet/commands.cpp": '#include "gateway/client.hpp"\nnamespace qv::wallet {\nnamespace {\n}\n}\n',
            "support/json.hpp": "namespace qv::json {\n}\n",
        })
        self.assertEqual(code, 0, out)
        self.assertIn("0 layering faults", out)

    def test_upward_reaches_are_reported_with_their_line(self):
        cases = {
            '#include "shell/app.hpp"\n': 'command/x.hpp:1: layer command includes "shell/app.hpp" of layer shell',
            "\nnamespace qv::shell {\nclass App;\n}\n": "command/x.hpp:2: layer command declares in namespace qv::shell",
            "namespace qv {\nnamespace app {\n}\n}\n": "command/x.hpp:2: layer command declares in namespace qv::app",
            "namespace qv::shell::gtk {\n}\n": "layer command declares in namespace qv::shell::gtk of layer shell/gtk",
        }
        for text, fault in cases.items():
            code, out = check({"command/x.hpp": text})
            self.assertEqual(code, 1, text)
            self.assertIn(fault, out, text)

    def test_the_side_layer_and_same_row_folders(self):
        code, out = check({
            "app/startup.cpp": "namespace qv::shell::gtk {\n}\n",
            "keys/commands.cpp": "namespace qv::wallet {\n}\n",
        })
        self.assertEqual(code, 1)
        self.assertIn("app/startup.cpp:1: layer app declares in namespace qv::shell::gtk", out)
        self.assertIn("keys/commands.cpp:1: layer keys declares in namespace qv::wallet", out)


if __name__ == "__main__":
    unittest.main()
