#!/usr/bin/env python3
"""A constant declared in a class is constexpr, never `static const` with a value.

    python3 tests/classconstants.py FOLDER...

`static const DWORD MAX_NODES = 0x1FFFF;` inside a class declares the constant without
defining it: a use that binds a reference (std::min, std::max, a const& parameter) needs
a definition outside the class, which the optimiser usually makes unnecessary and an -O0
or sanitizer build does not. The engine library then leaves its own symbol undefined
and a program that calls such code does not link. `static constexpr` is a definition
(inline, C++17) at every optimisation level.

The check reads every .h, .hpp and .cpp file under the folders, follows the braces to
know which declarations stand in a class, and prints one line per such constant; the
status is 1 when there is one. Constants of a function or of a namespace are not
members and pass. Before it reads the folders it runs on samples of its own: a sample
that must be refused and is not, or one that must pass and does not, fails the check.
"""
import os
import re
import sys

DECLARATION = re.compile(r"^(?:static\s+const|const\s+static)\b(?!.*\bconstexpr\b)")
CLASS_HEAD = re.compile(r"\b(?:class|struct|union)\b[^;()]*$")
NAMESPACE_HEAD = re.compile(r"\bnamespace\b[^;()]*$|\bextern\s*\"C\"\s*$")


def strip(text):
    """Comments, string and character literals blanked; newlines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            j = i
            while True:  # a directive, with its continued lines
                k = text.find("\n", j)
                if k < 0:
                    j = n
                    break
                if text[k - 1] != "\\":
                    j = k
                    break
                j = k + 1
            out.append("\n" * text.count("\n", i, j))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def members(text):
    """(line, declaration) of each class member declared `static const` with a value."""
    found = []
    scopes = []  # "class", "namespace" or "other", innermost last
    pending, lines = "", []  # the statement so far, and the line of each of its characters
    line = 1
    for c in strip(text):
        if c == "\n":
            line += 1
        if c in ";{}":
            statement = " ".join(pending.split())
            if scopes and scopes[-1] == "class":
                # "public: static const ..." reads as the declaration after the label.
                statement = re.sub(r"^(?:(?:public|protected|private)\s*:\s*)+", "", statement)
                if DECLARATION.match(statement) and "(" not in statement.split("=")[0] and (
                        c == "{" or "=" in statement):
                    at = re.search(r"\b(?:static|const)\b", pending).start()
                    found.append((lines[at], statement + (" {...}" if c == "{" else ";")))
            if c == "{":
                if CLASS_HEAD.search(statement) and not re.search(r"=\s*$", statement):
                    scopes.append("class")
                elif NAMESPACE_HEAD.search(statement):
                    scopes.append("namespace")
                else:
                    scopes.append("other")
            elif c == "}" and scopes:
                scopes.pop()
            pending, lines = "", []
            continue
        pending += c
        lines.append(line)
    return found


SAMPLES = [
    # (text, number of members that must be refused)
    ("class A {\n static const int N = 3;\n};\n", 1),
    ("struct A {\n public: static const unsigned long N{3};\n};\n", 1),
    ("namespace x {\nclass A {\n  const static size_t N =\n    1u << 4;\n};\n}\n", 1),
    ("class A {\n  struct B { static const int N = 1; };\n  static const int M = 2;\n};\n", 2),
    ("class A {\n  static constexpr int N = 3;\n  static const int M;\n"
     "  static const char k[];\n  static const int f(int x = 2);\n};\n", 0),
    ("static const int N = 3;\nvoid f() {\n  static const int M = 4;\n}\n", 0),
    ("class A {\n  void f() {\n    static const int M = 4;\n  }\n};\n", 0),
    ("class A {\n  // static const int N = 3;\n  const char* s = \"static const int N = 3;\";\n};\n", 0),
    ("#define X \\\n  struct {\nclass A {\n  static const int N = 3;\n};\n", 1),
]


def main(folders):
    status = 0
    for text, wanted in SAMPLES:
        got = members(text)
        if len(got) != wanted:
            print("classconstants: the check itself is wrong: %d found, %d wanted, in the sample:\n%s"
                  % (len(got), wanted, text))
            status = 1
    if status:
        return status
    if not folders:
        print("usage: classconstants.py FOLDER...", file=sys.stderr)
        return 2
    for folder in folders:
        if not os.path.isdir(folder):
            print("classconstants: %s: no such folder" % folder)
            status = 1
            continue
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".cpp")):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for line, statement in members(text):
                    print("%s:%d: a class constant that is not constexpr: %s" % (path, line, statement))
                    status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
