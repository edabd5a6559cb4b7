"""The trap storm for 10 seconds: four threads and a timer trapping on device memory at once. A
soak run under the "soak" label, which the normal test run skips (ctest -L soak runs it)."""
import unittest

from test_hardware_traps import check_trap_storm


class TrapStormSoakTest(unittest.TestCase):
    def test_ten_seconds_of_traps_on_five_threads(self):
        check_trap_storm(self, "trap_storm_soak")


if __name__ == "__main__":
    unittest.main()
