#!/usr/bin/env python3
"""Compiles the usage example of every engine header.

    header_examples.py [--c] COMPILER ENGINE_DIR LAYER...

A header's example is the first block of lines indented by three blanks
("//   ") in the comment that opens the header. It must be real code: it
is compiled as the body of a function returning HRESULT (so it may
`return hr;`), after every header of its layer and the layers below, a few
standard headers and `using namespace telsor;`. The examples of one layer
share one translation unit (each in its own function; errors name the
header). The warnings are those of the build, -Wall -Wextra -Werror, less
the unused-variable pair: an example computes values only to show them.
Exit status 1 when an example does not compile or a header has none.

Outcomes. A line of an example may state what it gives in one form, a
trailing comment that starts with "==":

    DWORD at = m.Search("xxabcabyy", 0, &len);   // == 2, len == 5; prose
    hr = stream->Read(buf, sizeof buf, &got);     // == S_FALSE, got == 6

The value after "==" is that of the variable the line declares or assigns
(or, for a line that is an expression statement, of the expression); each
further clause, after a comma, is a comparison "EXPR == VALUE" of its own;
a ";" ends the checks and starts prose. Strings compare by their text
(a C string, a TSTRING, a std::string), integers by their value whatever
their signedness. The statement must end its line and not be the body of
an unbraced if, for or while. Such comments are checked here for their
form; with --checks the examples that hold any are written into one
program that runs each and checks every stated outcome:

    header_examples.py --checks OUT.cpp ENGINE_DIR LAYER...

The build compiles OUT.cpp with the engine library and the test suite runs
it (in a scratch folder, so relative file names stay there). An example
that states outcomes must run anywhere: it returns S_OK when nothing
failed, touches no fixed path outside its folder and frees what it makes.

With --c the layers are C headers (engine/include, what a host written in
C includes): each example is compiled as C11 in a function returning int,
after the layer's headers and the C headers a host uses (dlfcn.h for
loading the library). -pedantic is left out there: a host converts dlsym's
pointer to a function pointer, which POSIX allows and ISO C does not.
"""
import concurrent.futures
import glob
import os
import re
import subprocess
import sys
import tempfile

C_STANDARD = ["dlfcn.h", "stdint.h", "stdio.h", "stdlib.h", "string.h"]
STANDARD = ["errno.h", "stdio.h", "stdlib.h", "string.h", "cmath", "memory", "sstream", "string", "vector"]


def example(path):
    """The lines of the first three-blank block of the leading comment."""
    block = []
    for line in open(path, encoding="utf-8").read().split("\n"):
        if not line.startswith("//"):
            break
        body = line[2:]
        if body.startswith("   ") and body.strip():
            block.append(body[3:])
        elif block:
            break
    return block


# ---- outcome comments ------------------------------------------------------

CONTROL = ("if", "for", "while", "else", "do", "return", "case", "switch")
# A declaration by direct initialisation: a type (names, ::, template
# arguments, * and &), then the declared name and its parenthesised or
# braced arguments.
DIRECT_INIT = re.compile(r"^(?:const\s+)?[A-Za-z_][\w:]*(?:<[^;]*>)?[\s*&]+([A-Za-z_]\w*)\s*[({].*[)}]$", re.S)


def code_chars(text):
    """(index, character) of every character of text that stands outside a
    string or character literal (the quotes themselves are left out)."""
    i, quote = 0, None
    while i < len(text):
        c = text[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        else:
            yield i, c
        i += 1


def split_comment(line):
    """(code, comment) of one line: the comment is the text after a "//"
    outside literals, or None."""
    for i, _ in code_chars(line):
        if line.startswith("//", i):
            return line[:i], line[i + 2:]
    return line, None


def top_level(text, separator):
    """text split at each separator that stands outside literals and
    brackets (a separator "=" is never part of "==", "<=", ">=" or "!=")."""
    parts, depth, start = [], 0, 0
    for i, c in code_chars(text):
        if i < start:
            continue  # inside the separator just taken
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0 and text.startswith(separator, i):
            if separator == "=" and (text[i + 1:i + 2] == "=" or text[i - 1:i] in "=<>!+-*/%&|^"):
                continue
            parts.append(text[start:i])
            start = i + len(separator)
    parts.append(text[start:])
    return parts


def parse_outcome(comment):
    """The checks of a trailing comment: None when it states no outcome, else
    (value, [(expr, value), ...]); raises ValueError when the form is off."""
    text = comment.strip()
    if not text.startswith("=="):
        return None
    body = top_level(text[2:], ";")[0]
    clauses = [c.strip() for c in top_level(body, ",")]
    if not clauses[0]:
        raise ValueError("nothing after \"==\"")
    more = []
    for clause in clauses[1:]:
        sides = [x.strip() for x in top_level(clause, "==")]
        if len(sides) != 2 or not sides[0] or not sides[1]:
            raise ValueError("a further clause is not \"EXPR == VALUE\": %r" % clause)
        more.append((sides[0], sides[1]))
    return clauses[0], more


def statements(codes):
    """Statement boundaries of the example's code lines: for every line the
    columns of its ";" outside brackets, and the (line, column) of each
    boundary (such a ";", a block's "{" or "}")."""
    boundaries = [(0, -1)]
    ends = [[] for _ in codes]
    depth, last = 0, ""
    for n, code in enumerate(codes):
        for i, c in code_chars(code):
            if c in "([":
                depth += 1
            elif c in ")]":
                depth -= 1
            elif c == "{":
                # A block opens after ")", ";", a brace, "else", "try", "do"
                # or at the start; any other brace is an initializer.
                word = last.split()[-1] if last.split() else ""
                if depth == 0 and (not last.strip() or last.rstrip()[-1] in ");{}" or
                                   word in ("else", "try", "do")):
                    boundaries.append((n, i))
                else:
                    depth += 1
            elif c == "}":
                if depth > 0:
                    depth -= 1
                else:
                    boundaries.append((n, i))
            elif c == ";" and depth == 0:
                ends[n].append(i)
                boundaries.append((n, i))
            last = (last + c)[-40:]
        last += " "
    return boundaries, ends


def with_checks(block):
    """The example's lines with every stated outcome turned into checks, the
    number of checks, and the problems found."""
    codes, comments = zip(*(split_comment(line) for line in block)) if block else ((), ())
    codes, comments = list(codes), list(comments)
    boundaries, ends = statements(codes)
    out = list(block)
    count, problems = 0, []
    for n, comment in enumerate(comments):
        if comment is None:
            continue
        try:
            outcome = parse_outcome(comment)
        except ValueError as e:
            problems.append("line %d: %s" % (n + 1, e))
            continue
        if outcome is None:
            continue
        value, more = outcome
        code = codes[n].rstrip()
        if not ends[n] or ends[n][-1] != len(code) - 1:
            problems.append("line %d: an outcome needs a statement that ends its line" % (n + 1))
            continue
        end = (n, ends[n][-1])
        start = max(b for b in boundaries if b < end)
        pieces = []
        for k in range(start[0], n + 1):
            first = start[1] + 1 if k == start[0] else 0
            last = end[1] if k == n else len(codes[k])
            pieces.append(codes[k][first:last])
        statement = " ".join(p.strip() for p in pieces).strip()
        if not statement or statement.split("(")[0].split()[0] in CONTROL:
            problems.append("line %d: an outcome needs a plain statement of its own" % (n + 1))
            continue
        sides = top_level(statement, "=")
        declared = DIRECT_INIT.match(statement) if len(sides) < 2 else None
        checks = []
        if declared:
            # TYPE NAME(ARGS) or TYPE NAME{ARGS}: NAME is checked.
            checks.append((declared.group(1), value))
            out[n] = code
        elif len(sides) >= 2:
            target = sides[0].strip().split()[-1].lstrip("*&") if sides[0].split() else ""
            if not target.isidentifier():
                problems.append("line %d: the value of %r cannot be named" % (n + 1, sides[0].strip()))
                continue
            checks.append((target, value))
            out[n] = code
        else:
            # An expression statement: the expression itself is checked.
            first = start[1] + 1 if start[0] == n else 0
            if start[0] == n:
                out[n] = "%sQOR_EXAMPLE_CHECK((%s), (%s));" % (code[:first], code[first:-1].strip(), value)
            else:
                head = codes[start[0]]
                out[start[0]] = "%sQOR_EXAMPLE_CHECK((%s" % (head[:start[1] + 1], head[start[1] + 1:])
                out[n] = "%s), (%s));" % (code[:-1], value)
            count += 1
        checks += more
        out[n] += "".join(" QOR_EXAMPLE_CHECK((%s), (%s));" % check for check in checks)
        count += len(checks)
    return out, count, problems


HARNESS = r"""
namespace qor_example_checks {

int failures = 0;

template <class T, class = void>
struct IsText : std::false_type {};
template <class T>
struct IsText<T, std::void_t<decltype(std::declval<const T&>().c_str())>> : std::true_type {};

template <class T>
std::string Text(const T& v) {
  if constexpr (std::is_convertible_v<const T&, const char*> && !IsText<T>::value) {
    const char* p = v;
    return p != nullptr ? std::string(p) : std::string("(null)");
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else {
    return std::string(v.c_str(), static_cast<size_t>(v.GetLength()));
  }
}

template <class T>
constexpr bool kText = IsText<T>::value || std::is_same_v<std::decay_t<T>, char*> ||
                       std::is_same_v<std::decay_t<T>, const char*>;

template <class A, class E>
bool Same(const A& a, const E& e) {
  if constexpr (kText<A> && kText<E>) {
    return Text(a) == Text(e);
  } else if constexpr (std::is_integral_v<A> && std::is_integral_v<E>) {
    if constexpr (std::is_signed_v<A> == std::is_signed_v<E>) {
      return a == e;
    } else if constexpr (std::is_signed_v<A>) {
      return a >= 0 && static_cast<std::make_unsigned_t<A>>(a) == e;
    } else {
      return e >= 0 && a == static_cast<std::make_unsigned_t<E>>(e);
    }
  } else {
    return a == e;
  }
}

template <class T>
std::string Show(const T& v) {
  char buffer[64];
  if constexpr (kText<T>) {
    return "\"" + Text(v) + "\"";
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    snprintf(buffer, sizeof buffer, "%lld (0x%llX)", static_cast<long long>(v),
             static_cast<unsigned long long>(static_cast<std::make_unsigned_t<T>>(v)));
    return buffer;
  } else if constexpr (std::is_floating_point_v<T>) {
    snprintf(buffer, sizeof buffer, "%.17g", static_cast<double>(v));
    return buffer;
  } else if constexpr (std::is_pointer_v<T>) {
    snprintf(buffer, sizeof buffer, "%p", static_cast<const void*>(v));
    return buffer;
  } else {
    return "(a value that does not print)";
  }
}

template <class A, class E>
void Check(const A& actual, const E& expected, const char* actualText, const char* expectedText,
           const char* file, int line) {
  if (Same(actual, expected)) return;
  ++failures;
  printf("%s:%d: %s == %s does not hold: it is %s\n", file, line, actualText, expectedText, Show(actual).c_str());
}

}  // namespace qor_example_checks

#define QOR_EXAMPLE_CHECK(actual, expected) \
  ::qor_example_checks::Check((actual), (expected), #actual, #expected, __FILE__, __LINE__)
"""


def checks_unit(engine, layers):
    """The program of every example that states outcomes, and the problems."""
    lines, problems, runs = [], [], []
    for layer in layers:
        for header in sorted(glob.glob(os.path.join(engine, layer, "*.h"))):
            lines.append('#include "%s/%s"' % (layer, os.path.basename(header)))
    lines += ["#include <%s>" % s for s in STANDARD + ["cstdio", "type_traits", "utility"]]
    lines.append("using namespace telsor;")
    lines.append(HARNESS)
    for layer in layers:
        for header in sorted(glob.glob(os.path.join(engine, layer, "*.h"))):
            name = os.path.relpath(header, os.path.dirname(engine))
            block = example(header)
            checked, count, found = with_checks(block)
            problems += ["%s example, %s" % (name, p) for p in found]
            if count == 0:
                continue
            n = len(runs)
            runs.append((name, count))
            lines += ["HRESULT Example%d();" % n, "HRESULT Example%d() {" % n,
                      '#line 1 "%s example"' % name]
            lines += ["  " + l for l in checked]
            lines += ["  return S_OK;", "}"]
    lines += ["", "int main() {",
              "  struct Run { const char* name; HRESULT (*run)(); int checks; };",
              "  const Run runs[] = {"]
    lines += ['      {"%s", Example%d, %d},' % (name, n, count) for n, (name, count) in enumerate(runs)]
    lines += ["  };",
              "  int bad = 0;",
              "  for (const Run& r : runs) {",
              "    const int before = qor_example_checks::failures;",
              "    HRESULT hr = E_FAIL;",
              "    try {",
              "      hr = r.run();",
              "    } catch (...) {",
              "      printf(\"%s example: an exception left it\\n\", r.name);",
              "    }",
              "    if (FAILED(hr)) printf(\"%s example: returned 0x%08X\\n\", r.name, static_cast<unsigned>(hr));",
              "    const bool ok = !FAILED(hr) && qor_example_checks::failures == before;",
              "    bad += ok ? 0 : 1;",
              "    printf(\"%s example: %d outcome(s) %s\\n\", r.name, r.checks, ok ? \"hold\" : \"FAILED\");",
              "  }",
              "  printf(\"%d example(s) run, %d failed\\n\", static_cast<int>(sizeof runs / sizeof runs[0]), bad);",
              "  return bad == 0 ? 0 : 1;",
              "}"]
    return "\n".join(lines) + "\n", problems


def translation_unit(engine, layers, layer, examples, c):
    lines = []
    for below in layers[: layers.index(layer) + 1]:
        for header in sorted(glob.glob(os.path.join(engine, below, "*.h"))):
            lines.append('#include "%s/%s"' % (below, os.path.basename(header)))
    lines += ["#include <%s>" % s for s in (C_STANDARD if c else STANDARD)]
    if not c:
        lines.append("using namespace telsor;")
    result, success, params = ("int", "0", "void") if c else ("HRESULT", "S_OK", "")
    for n, (header, block) in enumerate(examples):
        lines += ["%s Example%d(%s);" % (result, n, params),
                  "%s Example%d(%s) {" % (result, n, params)]
        lines.append('#line 1 "%s example"' % os.path.relpath(header, os.path.dirname(engine)))
        lines += ["  " + l for l in block]
        lines += ["  return %s;" % success, "}"]
    return "\n".join(lines) + "\n"


def check(compiler, engine, layers, layer, c=False):
    """Problems of the layer's examples, as text; empty when none."""
    problems = []
    examples = []
    for header in sorted(glob.glob(os.path.join(engine, layer, "*.h"))):
        block = example(header)
        if block:
            examples.append((header, block))
            problems += ["%s example, %s" % (os.path.relpath(header, engine), p)
                         for p in ([] if c else with_checks(block)[2])]
        else:
            problems.append("%s: no usage example (a block indented by three blanks in the "
                            "opening comment)" % os.path.relpath(header, engine))
    with tempfile.NamedTemporaryFile("w", suffix=".c" if c else ".cpp", delete=False) as f:
        f.write(translation_unit(engine, layers, layer, examples, c))
        source = f.name
    try:
        run = subprocess.run(
            [compiler, "-std=c11" if c else "-std=c++17", "-fsyntax-only", "-Wall", "-Wextra",
             "-Werror", "-Wno-unused-variable", "-Wno-unused-but-set-variable", "-I", engine,
             source],
            capture_output=True, text=True)
    finally:
        os.unlink(source)
    if run.returncode != 0:
        problems.append(run.stdout + run.stderr)
    return len(examples), "\n".join(problems)


def main():
    args = sys.argv[1:]
    if args[:1] == ["--checks"]:
        out, engine, layers = args[1], os.path.abspath(args[2]), args[3:]
        text, problems = checks_unit(engine, layers)
        if problems:
            print("\n".join(problems))
            return 1
        with open(out + ".tmp", "w") as f:
            f.write(text)
        os.replace(out + ".tmp", out)
        return 0
    c = args[:1] == ["--c"]
    if c:
        args = args[1:]
    compiler, engine, layers = args[0], os.path.abspath(args[1]), args[2:]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(layers)) as pool:
        results = list(pool.map(lambda layer: check(compiler, engine, layers, layer, c), layers))
    failed = False
    for layer, (count, problems) in zip(layers, results):
        print("%s: %d examples%s" % (layer, count, ", failing:" if problems else " compile"))
        if problems:
            print(problems)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
