"""File services end to end: guests read a game folder built here, keep a save on the virtual hard
disk across runs, and try hostile paths that must all stay inside the two roots."""
import os
import shutil
import unittest

import orvtest

TERMINATE = "thread T1: PsTerminateSystemThread(0x%08X)"


def make_game(scratch, guest_name):
    """A game folder: the guest as default.xbe, two media files and an empty folder."""
    game = os.path.join(scratch, "game")
    os.makedirs(os.path.join(game, "media"))
    os.makedirs(os.path.join(game, "empty"))
    shutil.copy(os.path.join(orvtest.GUEST, guest_name + ".xbe"), os.path.join(game, "default.xbe"))
    with open(os.path.join(game, "media", "data.bin"), "wb") as f:
        f.write(bytes((i * 7) & 0xFF for i in range(4096)))
    with open(os.path.join(game, "media", "readme.txt"), "wb") as f:
        f.write(b"hello")
    return game


def run_game(scratch, game, log_name="run.log"):
    log = os.path.join(scratch, log_name)
    code, _, _ = orvtest.run_loader([os.path.join(game, "default.xbe"), "--log", log],
                                    env={"ORV_DATA": os.path.join(scratch, "data")})
    return code, orvtest.read_text(log)


def tree(root):
    found = set()
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


class GameFolderTest(unittest.TestCase):
    def test_names_without_handles(self):
        # Full attributes by name (sizes, folders, missing and escaping names) and the object
        # directories listed one entry per call, with a drive linked meanwhile.
        with orvtest.Scratch() as scratch:
            game = make_game(scratch, "object_namespace")
            code, text = run_game(scratch, game)
            self.assertEqual(code, 0, text)
            self.assertIn(TERMINATE % 0, text)
            self.assertIn("    \u00b7 NtQueryFullAttributesFile: '\\??\\D:\\..\\outside.bin' "
                          "has no file on the PC\n", text)
            self.assertIn("    \u00b7 directory object '\\??\\D:': a link, not a directory\n",
                          text)
            self.assertFalse(os.path.exists(os.path.join(scratch, "outside.bin")))

    def test_guest_opens_reads_seeks_and_lists_the_game_folder(self):
        # The guest ends with the number of its first failed check (0: all passed).
        with orvtest.Scratch() as scratch:
            game = make_game(scratch, "file_read")
            before = tree(game)
            code, text = run_game(scratch, game)
            self.assertEqual(code, 0, text)
            self.assertIn(TERMINATE % 0, text)
            self.assertIn("    · file: '\\??\\D:\\media\\data.bin' -> '%s' handle 0x"
                          % os.path.join(game, "media", "data.bin"), text)
            self.assertRegex(text, r"handle 0x[0-9A-F]{8} \(D:, read\)\n")
            self.assertIn("    · file: '\\??\\D:\\media\\new.bin' (D:) asks to create/write: denied",
                          text)
            self.assertIn("    · NtSetInformationFile: class 13 not allowed", text)
            self.assertIn("    · NtQueryDirectoryFile: mask 'a:b' not allowed", text)
            self.assertIn("    · link '\\??\\d:' -> '\\Device\\Harddisk0\\Partition1' "
                          "(already existed)", text)
            # The disc stays as it was: nothing created, nothing deleted.
            self.assertEqual(tree(game), before)


class SaveTest(unittest.TestCase):
    def test_save_is_created_then_rewritten_in_a_later_run(self):
        with orvtest.Scratch() as scratch:
            game = make_game(scratch, "file_save")
            hdd = os.path.join(scratch, "data", "runs", "hdd")
            save = os.path.join(hdd, "partition1", "TDATA", "4B56002A", "save.dat")
            code, text = run_game(scratch, game, "first.log")
            self.assertEqual(code, 0, text)
            self.assertIn(TERMINATE % 0x100, text)
            with open(save, "rb") as f:
                self.assertEqual(f.read(), b"save 1")
            self.assertTrue(os.path.isfile(os.path.join(hdd, "partition2.raw")))
            self.assertRegex(text, r"    · NtSetInformationFile: delete on the virtual hard disk "
                                   r"\(handle 0x[0-9A-F]{8}\)\n")
            self.assertFalse(os.path.exists(os.path.join(os.path.dirname(save), "temp.dat")))
            self.assertIn("    · raw read of 4096 B at 0x0", text)
            self.assertIn("    · NtDeviceIoControlFile: IOCTL 0x00074004 partition 2 (500 MB)", text)
            self.assertIn("    · NtDeviceIoControlFile: IOCTL 0x00070000 (partition -1) not "
                          "supported", text)

            code, text = run_game(scratch, game, "second.log")
            self.assertEqual(code, 0, text)
            self.assertIn(TERMINATE % 0x200, text)
            self.assertRegex(text, r"save\.dat' failed \((80|183)\)\n")
            with open(save, "rb") as f:
                self.assertEqual(f.read(), b"save two")

    def test_without_a_data_folder_the_hard_disk_is_disabled(self):
        with orvtest.Scratch() as scratch:
            game = make_game(scratch, "file_save")
            log = os.path.join(scratch, "run.log")
            code, _, _ = orvtest.run_loader(
                [os.path.join(game, "default.xbe"), "--log", log],
                env={"ORV_DATA": None, "USERPROFILE": None, "HOME": None})
            text = orvtest.read_text(log)
            self.assertIn("    · file: no ORV_DATA or USERPROFILE: the virtual hard disk is "
                          "disabled", text)
            self.assertIn("    · link '\\??\\T:' -> '\\Device\\Harddisk0\\Partition1\\TDATA\\"
                          "4B56002A': target not allowed", text)
            self.assertIn(TERMINATE % 1, text)
            self.assertEqual(code, 0)
            self.assertEqual(set(os.listdir(scratch)), {"game", "run.log", "run-pgraph.log"})


class HostilePathTest(unittest.TestCase):
    def test_hostile_paths_and_links_are_refused_and_nothing_leaves_the_roots(self):
        # The guest's table: traversal, absolute, device, overlong and invalid-character paths,
        # directly and through links of its own; it ends with 1000+/2000+/3000+ an index for the
        # first one that got through.
        with orvtest.Scratch() as scratch:
            game = make_game(scratch, "file_hostile")
            outside = os.path.join(scratch, "outside")
            os.makedirs(outside)
            with open(os.path.join(game, "outside.txt"), "w") as f:
                f.write(outside)
            game_before = tree(game)
            code, text = run_game(scratch, game)
            self.assertEqual(code, 0, text)
            self.assertIn(TERMINATE % 0, text)
            self.assertIn("    · link '\\??\\E:' -> '\\Device\\CdRom0\\..': target not allowed",
                          text)
            self.assertIn("    · file: '\\Device\\Harddisk0\\Partition1\\CON' has no mapping on "
                          "the PC", text)
            # Only the allowed file appeared, on the virtual hard disk; nothing else anywhere.
            self.assertEqual(tree(game), game_before)
            self.assertEqual(os.listdir(outside), [])
            self.assertEqual(tree(os.path.join(scratch, "data")),
                             {"runs", "runs/hdd", "runs/hdd/partition1",
                              "runs/hdd/partition1/inside.txt"})
            self.assertEqual(set(os.listdir(scratch)),
                             {"game", "outside", "data", "run.log", "run-pgraph.log"})
            self.assertFalse(os.path.exists(os.path.join(os.path.dirname(game), "escape.txt")))


if __name__ == "__main__":
    unittest.main()
