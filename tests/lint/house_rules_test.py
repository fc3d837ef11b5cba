#!/usr/bin/env python3
"""Tables of cases for the lint's house rules (scripts/lib/house_rules.py)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import house_rules  # noqa: E402

NAMED = "scftest::CaseName()"


class UnnamedInstantiations(unittest.TestCase):
    CASES = [
        # (name, source, lines flagged)
        ("named by CaseName", "INSTANTIATE_TEST_SUITE_P(P, S, ::testing::Values(1, 2), %s);" % NAMED, []),
        ("named by a lambda with commas and a template",
         "INSTANTIATE_TEST_SUITE_P(P, S, Values(std::pair<int, int>{1, 2}),\n"
         "  [](const ::testing::TestParamInfo<std::pair<int, int>>& i) { return f(i, 1); });", []),
        ("unnamed", "INSTANTIATE_TEST_SUITE_P(P, S, ::testing::Values(1, 2));", [1]),
        ("unnamed, on a later line", "// a table\n\nINSTANTIATE_TEST_SUITE_P(\n  P, S, Values(1));", [3]),
        ("the older macro, unnamed", "INSTANTIATE_TEST_CASE_P(P, S, Values(1));", [1]),
        ("an empty prefix, unnamed", "INSTANTIATE_TEST_SUITE_P(, S, Values(1));", [1]),
        ("an empty fourth argument", "INSTANTIATE_TEST_SUITE_P(P, S, Values(1), );", [1]),
        ("a bracket in a string does not end the call",
         'INSTANTIATE_TEST_SUITE_P(P, S, Values(Case{"Ctrl-] x)"}), %s);' % NAMED, []),
        ("a bracket in a character does not end the call",
         "INSTANTIATE_TEST_SUITE_P(P, S, Values(Case{')'}), %s);" % NAMED, []),
        ("a raw string with a quote and a bracket",
         'INSTANTIATE_TEST_SUITE_P(P, S, Values(R"x(")", a)x"), %s);' % NAMED, []),
        ("a commented-out instantiation is no instantiation",
         "// INSTANTIATE_TEST_SUITE_P(P, S, Values(1));\n/* INSTANTIATE_TEST_SUITE_P(P, S, V(1)); */", []),
    ]

    def test_cases(self):
        for name, source, flagged in self.CASES:
            with self.subTest(name):
                self.assertEqual(list(house_rules.unnamed_instantiations(source)), flagged)


class OpeningComments(unittest.TestCase):
    CASES = [
        # (name, text, breaks the rule)
        ("what may live here", "// What may live here: the device's engine.\n#pragma once\n", False),
        ("what the file is", "// serialscf list: the machine's serial ports.\n", False),
        ("an include first", '#include "HighDescriptor.h"\n// Keeps descriptors off 0, 1 and 2.\n', True),
        ("a blank line first", "\n// What may live here: the device.\n", True),
        ("a tool's directive", "// NOLINTNEXTLINE(bugprone-macro-parentheses): the host spells it so\n", True),
        ("too short to say anything", "// Helpers\n", True),
        ("a block comment", "/* What may live here: the device. */\n", True),
        ("an empty file", "", True),
    ]

    def test_cases(self):
        for name, text, breaks in self.CASES:
            with self.subTest(name):
                self.assertEqual(house_rules.opening_breach(text) is not None, breaks)


if __name__ == "__main__":
    unittest.main()
