#!/usr/bin/env python3
"""orv-import end to end: images in both layouts and an extracted folder give the same game,
damaged images each fail with their message and leave the data folder's game as it was."""

import filecmp
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ["ORV_SOURCE"], "tools"))
import make_disc_image as disc  # noqa: E402

BIN = os.environ["ORV_BIN"]
EMULATOR = os.environ.get("ORV_EMULATOR", "")

IMPORTED = "Game imported and verified."
FOLDER_VERIFIED = "Game folder selected and verified."
VERIFIED_NTSC = "Verified: this is Kirrel Dumaro Ostrel (NTSC-U)"
VERIFIED_PAL = "Verified: this is Kirrel Dumaro Ostrel (PAL)"
MISSING = "The game file is missing"
NOT_XBOX = "That is not an Xbox disc image (Redump or XISO .iso)."
DAMAGED = "The disc image looks damaged (inconsistent file tables)."
NO_XBE = "No default.xbe found in the image: it does not look like a game disc."
INVALID_XBE = "default.xbe is not a valid Xbox executable."
CANNOT_OPEN = "That file could not be opened."
NO_XBE_IN_FOLDER = "That folder does not contain default.xbe."
OTHER_GAME = ('This is "Another Racing Game", not Kirrel Dumaro Ostrel. '
              "Please pick your Kirrel Dumaro Ostrel disc or folder.")


def run_import(source, data_folder):
    command = [os.path.join(BIN, "orv-import"), source, data_folder]
    if EMULATOR:
        command.insert(0, EMULATOR)
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    # The progress line rewrites itself with carriage returns; the result lines follow.
    lines = done.stdout.replace("\r", "\n").splitlines()
    return done.returncode, lines, done.stderr


def tree_difference(a, b):
    """Paths that differ between two folders, in names, kinds or bytes; empty when identical."""
    differences = []
    compare = filecmp.dircmp(a, b)
    differences += [os.path.join(a, n) for n in compare.left_only + compare.right_only]
    differences += [os.path.join(a, n) for n in compare.common_funny + compare.funny_files]
    for name in compare.common_files:
        if not filecmp.cmp(os.path.join(a, name), os.path.join(b, name), shallow=False):
            differences.append(os.path.join(a, name))
    for name in compare.common_dirs:
        differences += tree_difference(os.path.join(a, name), os.path.join(b, name))
    return differences


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def snapshot(folder):
    """Every path under folder with its size: a change anywhere shows."""
    seen = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            seen[os.path.relpath(os.path.join(root, name), folder)] = "dir"
        for name in files:
            path = os.path.join(root, name)
            seen[os.path.relpath(path, folder)] = os.path.getsize(path)
    return seen


class ImportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="orv-import-")
        cls.game = os.path.join(cls.work, "source game")
        disc.make_sample_game(cls.game, files=300, depth=5, large_mb=5)
        cls.previous = os.path.join(cls.work, "previous game")
        disc.make_sample_game(cls.previous, files=5, depth=1, large_mb=0,
                              title="Kirrel Dumaro Ostrel PAL", region=4)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def sandbox(self, name):
        """A parent folder holding only the data folder (and, for damage cases, the image)."""
        folder = os.path.join(self.work, name)
        os.makedirs(folder)
        return folder

    def test_both_layouts_and_the_folder_give_the_same_game(self):
        for layout in disc.LAYOUTS:
            with self.subTest(layout=layout):
                box = self.sandbox("roundtrip-" + layout)
                image = os.path.join(box, "game.iso")
                disc.write_folder_image(self.game, image, layout)
                data = os.path.join(box, "data", "nested")  # missing parents are created
                code, lines, err = run_import(image, data)
                self.assertEqual(code, 0, (lines, err))
                self.assertIn(IMPORTED, lines)
                self.assertEqual(lines[-1], VERIFIED_NTSC)
                self.assertEqual(tree_difference(self.game, os.path.join(data, "game")), [])
                self.assertEqual(sorted(os.listdir(data)), ["game"])

        code, lines, err = run_import(self.game, os.path.join(self.work, "unused data"))
        self.assertEqual(code, 0, (lines, err))
        self.assertEqual(lines[0], FOLDER_VERIFIED)
        self.assertEqual(lines[-1], VERIFIED_NTSC)
        self.assertFalse(os.path.exists(os.path.join(self.work, "unused data")))

        code, lines, _ = run_import(os.path.join(self.game, "default.xbe"), "unused")
        self.assertEqual((code, lines[0]), (0, FOLDER_VERIFIED))

    def test_a_new_import_replaces_the_previous_game(self):
        box = self.sandbox("replace")
        data = os.path.join(box, "data")
        shutil.copytree(self.previous, os.path.join(data, "game"))
        os.makedirs(os.path.join(data, "game.importing", "stale"))  # left by an interrupted run
        image = os.path.join(box, "game.xiso")
        disc.write_folder_image(self.game, image)
        code, lines, err = run_import(image, data)
        self.assertEqual(code, 0, (lines, err))
        self.assertEqual(tree_difference(self.game, os.path.join(data, "game")), [])
        self.assertEqual(sorted(os.listdir(data)), ["game"])

    def test_capitalised_game_file_on_the_disc_is_found_and_played(self):
        box = self.sandbox("capitals")
        image = os.path.join(box, "game.xiso")
        disc.write_image([disc.file_node("DEFAULT.XBE", disc.make_xbe(region=4))], image)
        data = os.path.join(box, "data")
        code, lines, err = run_import(image, data)
        self.assertEqual(code, 0, (lines, err))
        self.assertEqual(lines[-1], VERIFIED_PAL)

    def test_damaged_images_fail_with_their_message_and_change_nothing(self):
        cases = [
            ("truncated", DAMAGED),
            ("truncated-before-descriptor", NOT_XBOX),
            ("cyclic", DAMAGED),
            ("root-cyclic", DAMAGED),
            ("subtree-out-of-range", DAMAGED),
            ("name-with-backslash", DAMAGED),
            ("name-with-slash", DAMAGED),
            ("dot-dot", DAMAGED),
            ("reserved-name", DAMAGED),
            ("size-past-end", DAMAGED),
            ("sector-past-end", DAMAGED),
            ("table-past-end", DAMAGED),
            ("too-deep", DAMAGED),
            ("root-size-zero", DAMAGED),
            ("bad-magic", NOT_XBOX),
            ("no-default-xbe", NO_XBE),
            ("default-xbe-folder", NO_XBE),
            ("invalid-xbe", INVALID_XBE),
            ("certificate-beyond-check", INVALID_XBE),
            ("other-game", OTHER_GAME),
            ("shared-tables", DAMAGED),
            ("overlapping-tables", DAMAGED),
            ("repeated-data", DAMAGED),
            ("case-twins", DAMAGED),
            ("game-file-folder-twin", DAMAGED),
        ]
        self.assertEqual(sorted(kind for kind, _ in cases), sorted(disc.DAMAGES))
        for index, (kind, message) in enumerate(cases):
            # The whole-disc layout for every other case: the same checks apply after the offset.
            layout = disc.LAYOUTS[index % 2]
            for with_previous in (True, False):
                with self.subTest(kind=kind, layout=layout, previous_game=with_previous):
                    box = self.sandbox("damaged-%s-%d" % (kind, with_previous))
                    image = os.path.join(box, "image.iso")
                    disc.make_damaged(kind, image, layout)
                    data = os.path.join(box, "data")
                    if with_previous:
                        shutil.copytree(self.previous, os.path.join(data, "game"))
                    image_digest = file_digest(image)
                    before = snapshot(box)

                    code, lines, err = run_import(image, data)

                    self.assertEqual(code, 1, (lines, err))
                    self.assertIn(message, lines)
                    self.assertEqual(snapshot(box), before)
                    self.assertEqual(file_digest(image), image_digest)
                    if with_previous:
                        self.assertEqual(lines[-1], VERIFIED_PAL)
                        self.assertEqual(
                            tree_difference(self.previous, os.path.join(data, "game")), [])
                    else:
                        self.assertEqual(lines[-1], MISSING)

    def test_sources_that_are_not_games(self):
        box = self.sandbox("not-games")
        text_file = os.path.join(box, "notes.iso")
        with open(text_file, "wb") as f:
            f.write(b"not a disc\n" * 10000)
        empty_folder = os.path.join(box, "empty folder")
        os.makedirs(empty_folder)
        other_folder = os.path.join(box, "other game")
        disc.make_sample_game(other_folder, files=2, depth=0, large_mb=0,
                              title="Another Racing Game", title_id=0x4D530004)
        cases = [
            (text_file, NOT_XBOX),
            (os.path.join(box, "missing.iso"), CANNOT_OPEN),
            (empty_folder, NO_XBE_IN_FOLDER),
            (other_folder, OTHER_GAME),
        ]
        for source, message in cases:
            with self.subTest(source=os.path.basename(source)):
                code, lines, _ = run_import(source, os.path.join(box, "data"))
                self.assertEqual(code, 1)
                self.assertIn(message, lines)
        self.assertFalse(os.path.exists(os.path.join(box, "data")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
