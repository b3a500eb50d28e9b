"""The harness's 750 rules, on cases derived by hand."""

import unittest
from fractions import Fraction

import differential as d


class SingleRounding(unittest.TestCase):
    def test_modes_ties_and_signs(self):
        one_plus_tie = 1 + Fraction(1, 2 ** 24)           # tie between 1 (even) and 1 + 2^-23
        odd_tie = 1 + Fraction(3, 2 ** 24)                # tie between 1 + 2^-23 (odd) and 1 + 2^-22
        cases = [
            (one_plus_tie, 0, 0x3FF0000000000000),
            (odd_tie, 0, 0x3FF0000040000000),
            (odd_tie, 1, 0x3FF0000020000000),             # toward zero truncates
            (one_plus_tie, 2, 0x3FF0000020000000),        # toward +inf rounds up
            (-one_plus_tie, 2, 0xBFF0000000000000),       # toward +inf, a negative goes to -1
            (-one_plus_tie, 3, 0xBFF0000020000000),
            (Fraction(1, 2 ** 150), 0, 0x0000000000000000 | 0),  # half the smallest denormal: to even, +0
            (-Fraction(3, 2 ** 151), 0, 0xB6A0000000000000),     # 0.75 of it: -2^-149
            (Fraction(2) ** 128, 0, None),                       # overflow is left to the emulator
        ]
        for value, mode, bits in cases:
            with self.subTest(value=value, mode=mode):
                self.assertEqual(d.round_fraction_to_single(value, mode), bits)

    def test_fused_singles_round_once_and_negate_after(self):
        # 1 + 2^-24 + 2^-60 exactly: rounded once it goes up to 1 + 2^-23.
        a, c, b = 0x3FF0000020000000, 0x3FEFFFFFE0000000, 0x3D00004000000000
        self.assertEqual(d.check_single_fused("fmadds", [a, c, b, 0], 0), 0x3FF0000020000000)
        self.assertEqual(d.check_single_fused("fnmadds.", [a, c, b, 0], 0), 0xBFF0000020000000)
        # frC not a single is the hand-computed set's; NaNs are the emulator's.
        self.assertIsNone(d.check_single_fused("fmadds", [a, 0x3FB999999999999A, b, 0], 0))
        self.assertIsNone(d.check_single_fused("fmadds", [0x7FF8000000000000, c, b, 0], 0))


class ProcessorCorrections(unittest.TestCase):
    def test_divide_by_zero_and_overflow(self):
        # divw.: -7 / 0 gives 0xFFFFFFFF, negative: CR0 LT with SO copied from XER.
        self.assertEqual(d.adjust_divide("divw.", [0xFFFFFFF9, 0, 0x80000000, 0], [0xFFFFFFF9, 0x80000000, 0]),
                         [0xFFFFFFFF, 0x80000000, 0x90000000])
        self.assertEqual(d.adjust_divide("divwo", [0x80000000, 0xFFFFFFFF, 0, 0], [0x80000000, 0xC0000000, 5]),
                         [0xFFFFFFFF, 0xC0000000, 5])
        self.assertEqual(d.adjust_divide("divwu", [5, 0, 0, 0], [5, 0, 0]), [0, 0, 0])
        self.assertEqual(d.adjust_divide("divw", [6, 3, 0, 0], [2, 0, 0]), [2, 0, 0])

    def test_float_status_rules(self):
        # fres of -0 divides by zero: -infinity, ZX and FX, FPRF -infinity.
        self.assertEqual(d.adjust_float("fres", [0x8000000000000000, 0], [0xBFE0000000000000, 0x84004000, 0]),
                         [0xFFF0000000000000, 0x84009000, 0])
        # fctiw of -0 keeps 0xFFF80001 above the integer; FR is masked.
        self.assertEqual(d.adjust_float("fctiw", [0x8000000000000000, 0], [0, 0x00040000, 0]),
                         [0xFFF8000100000000, 0, 0])
        # mtfsb1. of a clear OX sets FX too, and CR1 follows.
        self.assertEqual(d.adjust_float("mtfsb1._3", [0, 0], [0, 0x10000000, 0]), [0, 0x90000000, 0x09000000])


class UnmodelledState(unittest.TestCase):
    @staticmethod
    def line(name, inputs, outputs):
        return f"{name} " + " ".join(inputs) + " : " + " ".join(outputs)

    def test_masks_only_what_the_translation_leaves_out(self):
        # fadd. of 1 + 0.1 toward zero: the processor sets FPRF, FI, XX, FX and CR1; the
        # translation leaves FPSCR and CR1 alone. Only the value counts.
        qemu = self.line("fadd.", ["3ff0000000000000", "3fb999999999999a", "00000001"],
                         ["3ff1999999999999", "82024001", "08000000"])
        same_value = self.line("fadd.", ["3ff0000000000000", "3fb999999999999a", "00000001"],
                               ["3ff1999999999999", "00000001", "00000000"])
        nearest_value = self.line("fadd.", ["3ff0000000000000", "3fb999999999999a", "00000001"],
                                  ["3ff199999999999a", "00000001", "00000000"])
        self.assertEqual(d.compare([qemu], [same_value]), [])
        self.assertEqual(len(d.compare([qemu], [nearest_value])), 1)
        # A helper's status is not masked: fmadds records it.
        fmadds = ["3ff0000000000000", "3ff0000000000000", "3ff0000000000000", "00000000"]
        self.assertEqual(len(d.compare([self.line("fmadds", fmadds, ["4000000000000000", "00004000", "00000000"])],
                                       [self.line("fmadds", fmadds, ["4000000000000000", "00000000", "00000000"])])), 1)
        # fcmpo of a NaN: the ordered compare's VXVC is masked, its FPCC is not.
        fcmpo = ["0000000000000000", "7ff8000000000001", "00000000"]
        qemu = self.line("fcmpo", fcmpo, ["0000000000000000", "a0091000", "00000010"])
        self.assertEqual(d.compare([qemu], [self.line("fcmpo", fcmpo, ["0000000000000000", "00001000", "00000010"])]), [])
        self.assertEqual(len(d.compare([qemu], [self.line("fcmpo", fcmpo, ["0000000000000000", "00000000", "00000010"])])), 1)

    def test_reciprocals_outside_the_single_range_are_no_estimates(self):
        self.assertFalse(d.qemu_departs("fres", [0x0010000000000000, 0], [0x7FF0000000000000, 0x92025000, 0]))
        self.assertFalse(d.qemu_departs("fres.", [0x7FEFFFFFFFFFFFFF, 0], [0, 0x8A022000, 0]))
        self.assertTrue(d.qemu_departs("fres", [0x4008000000000000, 0], [0x3FD5555560000000, 0x82064000, 0]))
        self.assertTrue(d.qemu_departs("frsqrte", [0x0010000000000000, 0], [0x5FE0000000000000, 0, 0]))


class HandLines(unittest.TestCase):
    def test_estimates_and_exact_fields(self):
        cases = [
            ("ps_res_precision : ~3f000000 ~40000000", "ps_res_precision : 3f000000 40000000", True),
            ("ps_res_precision : ~3f000000 ~40000000", "ps_res_precision : 3f010000 40000000", False),
            ("fres_precision : ~3fd55555 ~55555555", "fres_precision : 3fd55555 60000000", True),
            ("fres_precision : ~3fd55555 ~55555555", "fres_precision : 3fd55555 55555555", False),  # not a single
            ("frsqrte_precision : ~3fe6a09e ~667f3bcd", "frsqrte_precision : 3fe6a09e 60000000", True),
            ("ps_add : 3fc00000 00000000", "ps_add : 3fc00000 80000000", False),
            ("ps_add : 3fc00000 00000000", "ps_sub : 3fc00000 00000000", False),
        ]
        for expected, translated, result in cases:
            with self.subTest(expected=expected, translated=translated):
                self.assertEqual(d.matches_expected(expected, translated), result)


if __name__ == "__main__":
    unittest.main()
