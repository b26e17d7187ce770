#!/usr/bin/env python3
"""The number check on small texts: a call it misses reads "2.8" as 2 under a German locale
unseen, and one it makes up (in a comment, a string, another name) stops every build."""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache folder left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_numbers  # noqa: E402


class NumberCheck(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("double v = std::strtod(s.c_str(), nullptr);", [(1, "strtod")]),
            ("auto v = atof(p);\nauto w = std::stod(t);", [(1, "atof"), (2, "stod")]),
            ('sscanf(line, "%d", &n);', [(1, "sscanf")]),
            ('std::snprintf(buf, sizeof buf, "%.6g", v);', [(1, "snprintf of a floating-point number")]),
            ('fprintf(stderr,\n        "took %5.1fs\\n", s);', [(1, "fprintf of a floating-point number")]),
            ('printf("%" "Lf", x);', [(1, "printf of a floating-point number")]),
            ('snprintf(out, n, "%02u:%02u", h, m);', []),
            ('printf("100%% done, %s\\n", what);', []),
            ('printf("%%g is a format\\n");', []),
            ("// strtod would follow the locale\n/* atof( */ int x;", []),
            ('const char* t = "strtod(";', []),
            ('auto t = R"(atof(x) and "%g")";', []),
            ("my_strtod(s); parse.stod(s); obj->atof(s);", []),
            ('fmt::format("{:.1f}", v);', []),
            ("vsnprintf(buf, n, fmt, args);", []),
        ]
        for code, want in cases:
            with self.subTest(code=code):
                self.assertEqual(check_numbers.faults_in(code), want)


if __name__ == "__main__":
    unittest.main()
