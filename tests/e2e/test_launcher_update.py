#!/usr/bin/env python3
"""orv-launcher's updater against releases served on 127.0.0.1: a good release is installed and
the new launcher started; a bad digest, a hostile archive, a malformed manifest, an older release
and an install that fails midway each leave the programs byte for byte as they were."""

import concurrent.futures
import fcntl
import functools
import hashlib
import http.server
import io
import os
import shutil
import tarfile
import tempfile
import threading
import time
import unittest

import orvtest

PROGRAMS = ("orv-launcher", "orv-loader", "liborv-core.so")
NEW_VERSION = "0.9.0"
ARCHIVE = "orv-port-v%s-linux-i386.tar.gz" % NEW_VERSION
FAILED = "The update failed. Nothing was changed; you can try again."
# The new launcher only records how it was started.
NEW_LAUNCHER = b'#!/bin/sh\necho "$@" > "$(dirname "$0")/restarted.txt"\n'


def member(name, data=b"", kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.type, info.linkname, info.mode = kind, link, 0o755
    if kind == tarfile.REGTYPE:
        info.size = len(data)
    return info, (io.BytesIO(data) if kind == tarfile.REGTYPE else None)


def release_members():
    return [member("orv-launcher", NEW_LAUNCHER), member("orv-loader", b"new loader\n"),
            member("liborv-core.so", b"new core\n")]


def archive_bytes(members):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as t:
        for info, data in members:
            t.addfile(info, data)
    return out.getvalue()


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Case:
    """A program folder with the old programs, and a folder of the server for its release."""

    def __init__(self, root, served, base, name):
        self.box = tempfile.mkdtemp(dir=root)
        self.folder = os.path.join(served, name)
        os.mkdir(self.folder)
        self.base = base + name + "/"
        shutil.copy(os.path.join(orvtest.BIN, "orv-launcher"), os.path.join(self.box, "orv-launcher"))
        for name, data in (("orv-loader", b"old loader\n"), ("liborv-core.so", b"old core\n")):
            with open(os.path.join(self.box, name), "wb") as f:
                f.write(data)
        self.before = self.programs()

    def programs(self):
        out = {}
        for name in PROGRAMS:
            with open(os.path.join(self.box, name), "rb") as f:
                out[name] = f.read()
        return out

    def publish(self, archive, version=NEW_VERSION, digest=None, size=None, extra=""):
        with open(os.path.join(self.folder, ARCHIVE), "wb") as f:
            f.write(archive)
        manifest = ("version=%s\nzip=%s\nsize=%d\nsha256=%s\nnotes=%snotes.html\n%s" % (
            version, ARCHIVE, len(archive) if size is None else size,
            digest or hashlib.sha256(archive).hexdigest(), self.base, extra))
        with open(os.path.join(self.folder, "orv-update.txt"), "w", newline="\n") as f:
            f.write(manifest)

    def update(self, location=None):
        env = {"HOME": self.box, "ORV_DATA": os.path.join(self.box, "data"), "DISPLAY": None,
               "WAYLAND_DISPLAY": None, "LANG": "C"}
        return orvtest.run(os.path.join(self.box, "orv-launcher"),
                           ["--install-update", "--update-url",
                            location or self.base + "orv-update.txt"],
                           env=env, timeout=300)

    def wait_for_restart(self):
        """What the new launcher was started with; it runs on its own, so it is waited for."""
        record = os.path.join(self.box, "restarted.txt")
        for _ in range(600):
            if os.path.exists(record):
                with open(record) as f:
                    text = f.read()
                if text.endswith("\n"):
                    return text
            time.sleep(0.1)
        return None

    def restarted(self):
        return os.path.exists(os.path.join(self.box, "restarted.txt"))

    def leftovers(self):
        updates = os.path.join(self.box, "data", "updates")
        return os.listdir(updates) if os.path.isdir(updates) else []


class LauncherUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="orv-update-")
        cls.served = os.path.join(cls.root, "served")
        os.mkdir(cls.served)
        handler = functools.partial(Quiet, directory=cls.served)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.base = "http://127.0.0.1:%d/" % cls.server.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def case(self, name):
        return Case(self.root, self.served, self.base, name)

    def test_a_newer_release_is_installed_and_the_new_launcher_started(self):
        # Served over http, and from a local folder named by the manifest's path.
        for how in ("served", "local"):
            with self.subTest(how):
                c = self.case("good-" + how)
                c.publish(archive_bytes(release_members()))
                local = os.path.join(c.folder, "orv-update.txt") if how == "local" else None
                rc, out, err = c.update(local)
                self.assertEqual(rc, 0, out + err)
                self.assertEqual(c.wait_for_restart(), "--updated %s\n" % NEW_VERSION)
                expected = {"orv-launcher": NEW_LAUNCHER, "orv-loader": b"new loader\n",
                            "liborv-core.so": b"new core\n"}
                self.assertEqual(c.programs(), expected)
                for name in PROGRAMS:
                    with open(os.path.join(c.box, name + ".old"), "rb") as f:
                        self.assertEqual(f.read(), c.before[name], name)

    def test_every_bad_release_leaves_the_programs_as_they_were(self):
        good = archive_bytes(release_members())
        outside = os.path.join(self.root, "outside")
        hostile = {
            "traversal": member("../outside", b"x"),
            "absolute path": member(outside, b"x"),
            "symbolic link": member("link", kind=tarfile.SYMTYPE, link=self.root),
            "hard link": member("hard", kind=tarfile.LNKTYPE, link="orv-loader"),
        }
        # (what, how the release is published, state, error, banner line). A failed check is
        # silent; a failed download says that nothing was changed.
        cases = [
            ("digest mismatch", dict(archive=good, digest=hashlib.sha256(b"other").hexdigest()),
             6, 4, FAILED),
            ("shorter archive", dict(archive=good, size=len(good) + 1), 6, 3, FAILED),
            ("longer archive", dict(archive=good, size=len(good) - 1), 6, 1, FAILED),
            ("oversized manifest", dict(archive=good, extra="#" * 4096 + "\n"), 6, 1, ""),
            ("size with a unit", dict(archive=good, extra="size=%dB\n" % len(good)), 6, 2, ""),
            ("malformed version", dict(archive=good, version="0..9"), 6, 2, ""),
            ("older release", dict(archive=good, version="0.7.9"), 2, 0, ""),
        ]
        for what, entry in hostile.items():
            cases.append((what, dict(archive=archive_bytes(release_members() + [entry])), 6, 5,
                          FAILED))
        cases.append(("release without the core",
                      dict(archive=archive_bytes(release_members()[:2])), 6, 5, FAILED))
        cases.append(("another launcher is updating", dict(archive=good, locked=True), 6, 6,
                      FAILED))

        def run(number, published):
            c = self.case("bad%d" % number)
            published = dict(published)
            locked = published.pop("locked", False)
            c.publish(**published)
            if not locked:
                return c, c.update()
            with open(os.path.join(c.box, "orv-update.lock"), "w") as held:
                fcntl.flock(held, fcntl.LOCK_EX)
                return c, c.update()

        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            runs = [pool.submit(run, i, case[1]) for i, case in enumerate(cases)]
            results = [r.result() for r in runs]
        for (what, _, state, error, line), (c, (rc, out, err)) in zip(cases, results):
            with self.subTest(what):
                self.assertEqual(rc, 0 if state == 2 else 1, out + err)
                self.assertEqual(out, "%s\nupdate state %d error %d\n" % (line, state, error))
                self.assertEqual(c.programs(), c.before)
                self.assertFalse(c.restarted())
                self.assertEqual(c.leftovers(), [], "the download's files stay behind")
        self.assertFalse(os.path.lexists(outside))

    def test_an_install_that_fails_midway_is_rolled_back(self):
        c = self.case("midway")
        c.publish(archive_bytes(release_members()))
        # A folder in the way of the core's old copy: the first two programs are replaced first.
        os.makedirs(os.path.join(c.box, "liborv-core.so.old", "inside"))
        rc, out, err = c.update()
        self.assertEqual(rc, 1, out + err)
        self.assertEqual(out.splitlines()[0],
                         "The update failed. cannot rename liborv-core.so (error 21)")
        self.assertEqual(c.programs(), c.before)
        self.assertFalse(c.restarted())
        for name in PROGRAMS[:2]:
            self.assertFalse(os.path.exists(os.path.join(c.box, name + ".new")), name)


if __name__ == "__main__":
    unittest.main()
