"""Shared helpers of the end-to-end tests: where the built programs are, and how to run them on
this machine (directly, or through qemu-i386 where 32-bit code cannot run natively)."""
import os
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ.get("ORV_BIN", "")
GUEST = os.environ.get("ORV_GUEST", "")
SOURCE = os.environ.get("ORV_SOURCE", "")
EMULATOR = os.environ.get("ORV_EMULATOR", "")
LOADER = os.path.join(BIN, "orv-loader")

# The one XBE layout description, shared with the packer.
sys.path.insert(0, os.path.join(SOURCE or os.path.join(os.path.dirname(__file__), "..", ".."),
                                "tools"))
import xbe_layout  # noqa: E402


def command(program, args):
    return ([EMULATOR] if EMULATOR else []) + [program] + list(args)


def run(program, args=(), env=None, cwd=None, timeout=120):
    """Runs a built program; returns (exit code, stdout, stderr) as text."""
    full_env = dict(os.environ)
    full_env.pop("ORV_LOG_UNBUFFERED", None)
    if env:
        for key, value in env.items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
    done = subprocess.run(command(program, args), env=full_env, cwd=cwd, timeout=timeout,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return (done.returncode, done.stdout.decode("utf-8", "replace"),
            done.stderr.decode("utf-8", "replace"))


def run_loader(args=(), env=None, cwd=None, timeout=120):
    return run(LOADER, args, env, cwd, timeout)


class Scratch:
    """A temporary folder outside any repository (logs under a .git folder are refused)."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="orv-e2e-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")
