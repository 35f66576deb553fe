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
know which declarations stand in a class (a head may hold `alignas(...)` or
`__attribute__((...))`), and prints one line per such constant, its qualifiers in any
order (`static DWORD const N = 3;` too); the status is 1 when there is one, and when a
folder holds no source file to read. Constants of a function or of a namespace are not
members and pass. Before it reads the folders it runs on samples of its own: a sample
that must be refused and is not, one that must pass and does not, or an empty folder
that passes, fails the check.
"""
import os
import re
import sys
import tempfile

CLASS_HEAD = re.compile(r"\b(?:class|struct|union)\b[^;()]*$")
NAMESPACE_HEAD = re.compile(r"\bnamespace\b[^;()]*$|\bextern\s*\"C\"\s*$")
# Words whose parenthesised operand may stand in a class head: `struct alignas(8) Header`,
# `class __attribute__((packed)) A`, `struct B : Base<sizeof(int)>`.
HEAD_OPERATORS = re.compile(r"\b(?:alignas|__attribute__|__declspec|decltype|sizeof|alignof)\s*$")


def without_operands(statement):
    """The statement less the balanced parenthesised operands of HEAD_OPERATORS."""
    out = []
    i, n = 0, len(statement)
    while i < n:
        if statement[i] == "(" and HEAD_OPERATORS.search("".join(out)):
            depth = 0
            while i < n:
                depth += {"(": 1, ")": -1}.get(statement[i], 0)
                i += 1
                if depth == 0:
                    break
            continue
        out.append(statement[i])
        i += 1
    return "".join(out)


def is_constant_member(statement):
    """Whether a class-scope statement declares a `static` member that is `const` and not
    `constexpr`, with its qualifiers in any order (`static const int`, `const static int`,
    `static int const`), and no parameter list: a variable, not a function."""
    head = statement.split("=")[0].split("{")[0]
    if "(" in head:
        return False
    words = re.findall(r"\w+", head)
    return "static" in words and "const" in words and "constexpr" not in words and "inline" not in words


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
        elif c == "#" and text[text.rfind("\n", 0, i) + 1:i].strip(" \t") == "":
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
                if is_constant_member(statement) and (c == "{" or "=" in statement):
                    at = re.search(r"\b(?:static|const)\b", pending).start()
                    found.append((lines[at], statement + (" {...}" if c == "{" else ";")))
            if c == "{":
                if CLASS_HEAD.search(without_operands(statement)) and not re.search(r"=\s*$", statement):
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
    # Heads with parenthesised attributes, east const, a member after an indented directive.
    ("struct alignas(alignof(max_align_t)) A {\n  static const unsigned kMost = 1u << 20;\n};\n", 1),
    ("struct __attribute__((packed)) H : B<sizeof(int)> {\n  static const int N = 3;\n};\n", 1),
    ("class A {\n  static DWORD const N = 3;\n  DWORD static const M{4};\n};\n", 2),
    ("class A {\n  #if X\n  static const int N = 3;\n  # endif\n};\n", 1),
    # A parameter or a return type of a struct type does not open a class.
    ("int f(struct stat* st) {\n  static const int N = 3;\n  return N;\n}\n", 0),
    ("struct X g(int a) {\n  static const int N = 3;\n}\n", 0),
    ("class A {\n  static inline const int N = 3;\n  static const_iterator i = {};\n};\n", 0),
]


def check_folder(folder):
    """The lines that refuse what the folder holds; none when it passes. A folder that is
    not there or holds no source file is refused: a check that reads nothing proves nothing."""
    if not os.path.isdir(folder):
        return ["classconstants: %s: no such folder" % folder]
    said, read = [], 0
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            read += 1
            for line, statement in members(text):
                said.append("%s:%d: a class constant that is not constexpr: %s" % (path, line, statement))
    if not read:
        said.append("classconstants: %s: no .h, .hpp or .cpp file to read" % folder)
    return said


def check_itself():
    """Whether the check refuses and passes its samples, and refuses an empty folder."""
    right = True
    for text, wanted in SAMPLES:
        got = members(text)
        if len(got) != wanted:
            print("classconstants: the check itself is wrong: %d found, %d wanted, in the sample:\n%s"
                  % (len(got), wanted, text))
            right = False
    with tempfile.TemporaryDirectory() as empty:
        os.mkdir(os.path.join(empty, "sub"))
        if not check_folder(empty):
            print("classconstants: the check itself is wrong: a folder with no source file passes")
            right = False
    return right


def main(folders):
    if not check_itself():
        return 1
    if not folders:
        print("usage: classconstants.py FOLDER...", file=sys.stderr)
        return 2
    status = 0
    for folder in folders:
        for line in check_folder(folder):
            print(line)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
