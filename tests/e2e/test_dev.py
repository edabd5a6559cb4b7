"""./dev: a failing configure or build shows its output, for every command that builds."""
import os
import shutil
import stat
import subprocess
import unittest

import orvtest

# Stands in for cmake: configure and build print a line and fail as the case asks.
FAKE_CMAKE = """#!/bin/sh
if [ "$1" = "--preset" ]; then
  echo "configure: CMake Error at CMakeLists.txt:1 (fake)"
  exit "${FAKE_CONFIGURE_RC:-0}"
fi
echo "build: core/x.cpp:1: error: fake"
exit "${FAKE_BUILD_RC:-0}"
"""


class DevTest(unittest.TestCase):
    def test_failed_build_shows_its_output(self):
        source = orvtest.SOURCE or os.path.join(os.path.dirname(__file__), "..", "..")
        cases = (
            (["run", "game.xbe"], {"FAKE_CONFIGURE_RC": "1"}, "configure: CMake Error"),
            (["run", "game.xbe"], {"FAKE_BUILD_RC": "2"}, "build: core/x.cpp:1: error: fake"),
            (["import", "a", "b"], {"FAKE_BUILD_RC": "2"}, "build: core/x.cpp:1: error: fake"),
            (["regress"], {"FAKE_BUILD_RC": "2"}, "build: core/x.cpp:1: error: fake"),
        )
        for args, env, shown in cases:
            with orvtest.Scratch() as scratch:
                shutil.copy(os.path.join(source, "dev"), scratch)
                fake_bin = os.path.join(scratch, "fake-bin")
                os.makedirs(fake_bin)
                cmake = os.path.join(fake_bin, "cmake")
                with open(cmake, "w") as f:
                    f.write(FAKE_CMAKE)
                os.chmod(cmake, os.stat(cmake).st_mode | stat.S_IXUSR)
                full_env = dict(os.environ, PATH=fake_bin + os.pathsep + os.environ["PATH"], **env)
                done = subprocess.run([os.path.join(scratch, "dev")] + args, env=full_env,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                err = done.stderr.decode("utf-8", "replace")
                self.assertNotEqual(done.returncode, 0, (args, env))
                self.assertIn(shown, err, (args, env))
                self.assertIn("dev: 'cmake ", err, (args, env))


if __name__ == "__main__":
    unittest.main()
