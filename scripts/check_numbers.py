#!/usr/bin/env python3
"""Fails when native code reads or writes a floating-point number through the C library.

strtod, atof, sscanf and printf's %f/%g/%e follow the process's locale, which the window's
toolkit takes from the environment: under de_DE they read "2.8" as 2 and write "2,8", while
exiftool, ffprobe, the record files and the page all speak "2.8". Every such number goes through
src/base/numbers.h (std::from_chars/std::to_chars). This lists each call elsewhere with its
file:line. A printf-family call whose format isn't a literal can't be judged and is let be.

  check_numbers.py [ROOT]
"""

import os
import re
import sys

TOPS = ("src", "offload", "rawclip", "resources")
SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
HELPER = os.path.join("src", "base", "numbers.h")

READERS = re.compile(
    r"(?<![\w.>])(?:std::)?(strtod|strtof|strtold|strtod_l|strtof_l|strtold_l|atof|stod|stof|stold|"
    r"sscanf|fscanf|scanf|vsscanf|vfscanf|vscanf|swscanf|wcstod|wcstof|wcstold)\s*\(")
PRINTERS = re.compile(
    r"(?<![\w.>])(?:std::)?(printf|fprintf|dprintf|sprintf|snprintf|vprintf|vfprintf|vdprintf|vsprintf|"
    r"vsnprintf|asprintf|vasprintf|swprintf|g_strdup_printf|g_snprintf|g_printf|g_fprintf|g_sprintf|"
    r"g_string_printf|g_string_append_printf)\s*\(")
# A conversion of a floating-point argument: %f %F %e %E %g %G %a %A with flags, width,
# precision and a length modifier; "%%" is a plain percent sign.
FLOAT_CONVERSION = re.compile(r"%(?:\d+\$)?[-+ #0']*(?:\*|\d+)?(?:\.(?:\*\d*|\d*))?(?:L|l|ll|q)?[fFeEgGaA]")
LITERAL = re.compile(r'\s*(?:u8|u|U|L)?"((?:[^"\\\n]|\\.)*)"')


def blank_comments(text, strings=False):
    """The text with every comment replaced by spaces (line breaks kept), and with `strings` the
    insides of string and character literals too, so positions and line numbers still match the
    file."""
    def literal(t):
        return t[0] + " " * (len(t) - 2) + t[-1] if strings and len(t) >= 2 else t

    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")
                                                          or text[i - 1] in "uUL8"):
            m = re.match(r'R"([^()\\\s]{0,16})\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append(literal(text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(literal(text[i:j + 1]))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def format_of(code, at):
    """The format string of the call whose argument list opens at `at`: the first run of adjacent
    string literals before the call's first ';', or None when there is none (a format held in a
    variable)."""
    stop = code.find(";", at)
    stop = len(code) if stop < 0 else stop
    first = code.find('"', at, stop)
    if first < 0:
        return None
    parts = []
    pos = first
    while True:
        m = LITERAL.match(code, pos)
        if not m:
            break
        parts.append(m.group(1))
        pos = m.end()
    return "".join(parts) if parts else None


def faults_in(code):
    """(line, name) of every floating-point read or write through the C library in `code`."""
    bare = blank_comments(code, strings=True)
    code = blank_comments(code)
    found = []
    for m in READERS.finditer(bare):
        found.append((code.count("\n", 0, m.start()) + 1, m.group(1)))
    for m in PRINTERS.finditer(bare):
        fmt = format_of(code, m.end())
        if fmt is not None and FLOAT_CONVERSION.search(fmt.replace("%%", "")):
            found.append((code.count("\n", 0, m.start()) + 1, m.group(1) + " of a floating-point number"))
    return sorted(found)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    for top in TOPS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if d != "node_modules" and not d.startswith("."))
            for name in sorted(filenames):
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                if not name.endswith(SUFFIXES) or rel == HELPER:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    for line, what in faults_in(f.read()):
                        faults.append(f"{rel}:{line}: {what}")
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} number read or written by the locale; use src/base/numbers.h instead")
        return 1
    print("every floating-point number is read and written through src/base/numbers.h")
    return 0


if __name__ == "__main__":
    sys.exit(main())
