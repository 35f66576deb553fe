#!/usr/bin/env python3
"""Keeps the engine's answers independent of the host's locale.

    localecalls.py ENGINE_DIR [--programs DIR...]

A host may call setlocale before it loads the engine: in a Turkish locale
'I' and 'i' are no case pair, in a German one the decimal mark is a comma.
The engine reads names, tags, keywords and numbers by the C locale's rules
through foundation/asciitext.h, and this check refuses, in the sources of
the engine (.h, .cpp, .l, .y), every call whose answer follows the host's
locale:

  - ctype's tests and case mappings (isspace, tolower, ...), their wide
    forms, strcasecmp, strncasecmp, strcasestr, strlwr, strupr,
    CharLowerA, CharUpperA, TSTRING's MakeLower and MakeUpper;
  - strtod and its kin, atof, the scanf family;
  - strcoll, strxfrm, strftime, the multibyte conversions, fnmatch,
    setlocale, localeconv, nl_langinfo, strerror (texts in the host's
    language);
  - a printf-family call of the C library whose format prints a
    floating-point number, or whose format is not a literal in the call.

A call is accepted inside a block that declares a CCLocaleScope before it
(the C locale is then in force for the thread), or when ALLOWED lists it
with its reason. TSTRING::Format and LogMessage format in the C locale
themselves and are not printf-family calls here. Comments and literals are
blanked before names are looked for.

The programs (qorhost, the tools, queuescan, the console) take no locale
from their environment, so they keep the C locale for all of these: in
the folders after --programs a call of setlocale or uselocale, or
std::locale::global, is refused.

Before the sources, the rules are tried on samples below that they must
refuse or accept, so that a rule that matches nothing cannot pass quietly.
Exit status 1, with file:line and the call, when anything is refused.
"""
import os
import re
import sys

# (file relative to the engine folder, called name): why it may stay.
ALLOWED = {
    ('foundation/win32_string.cpp', 'tolower'): 'strlwr follows the host\'s locale, as the Win32 original',
    ('foundation/win32_string.cpp', 'toupper'): 'strupr follows the host\'s locale, as the Win32 original',
    ('foundation/win32_string.cpp', 'strlwr'): 'CharLowerA is strlwr',
    ('foundation/win32_string.cpp', 'strupr'): 'CharUpperA is strupr',
    ('foundation/win32_string.cpp', 'mblen'): '_mbclen and _mbsinc measure multibyte characters of the host\'s locale',
    ('foundation/exception.cpp', 'snprintf'): 'the file messages print a file name, never a number',
    ('foundation/tstring.cpp', 'CharUpperA'): 'TSTRING::MakeUpper is CharUpperA',
    ('foundation/tstring.cpp', 'CharLowerA'): 'TSTRING::MakeLower is CharLowerA',
    ('search/fa.cpp', 'vsnprintf'): 'the syntax messages print positions and bytes, never a floating-point number',
}

LOCALE_CALLS = [
    r'is(?:alnum|alpha|ascii|blank|cntrl|digit|graph|lower|print|punct|space|upper|xdigit)',
    r'to(?:lower|upper)', r'isw[a-z]+', r'tow(?:lower|upper)',
    r'strn?casecmp', r'strcasestr', r'strlwr', r'strupr', r'Char(?:Lower|Upper)A', r'Make(?:Lower|Upper)',
    r'strto(?:d|f|ld)', r'atof', r'v?[sf]?scanf',
    r'strcoll', r'strxfrm', r'strftime', r'mblen', r'mbr?towc', r'mbs(?:r?towcs|init)', r'wcr?s?tombs?',
    r'fnmatch', r'setlocale', r'localeconv', r'nl_langinfo', r'strerror',
]
PRINTF = r'v?(?:printf|fprintf|sprintf|snprintf|dprintf|asprintf)'
# A locale-bound function is refused when it is called or taken as a value
# (a table of ctype tests); a printf-family one when it is called.
CALL = re.compile(r'(?<![\w$])(?:(' + '|'.join(LOCALE_CALLS) + r')\b(?!\s*::)|(' + PRINTF + r')\s*\()')
IS_PRINTF = re.compile(PRINTF + r'\Z')
FLOAT_CONVERSION = re.compile(r"%[-+ #0']*(?:\*|\d+)?(?:\.(?:\*|\d*))?(?:hh|h|ll|l|L|q|j|z|t|I64)?[aAeEfFgG]")

# Comments, raw strings, strings, characters and include lines.
LITERALS = re.compile(r'//[^\n]*|/\*.*?\*/|(?:u8|[uUL])?R"([^()\\ ]{0,16})\(.*?\)\1"'
                      r'|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|^[ \t]*#[ \t]*include[^\n]*', re.S | re.M)


def blanked(text):
    """The text with comments and literals as spaces (newlines kept), and
    the string literals with their offsets."""
    strings = []

    def blank(m):
        if m.group(0).startswith('"'):
            strings.append((m.start(), m.group(0)))
        return re.sub(r'[^\n]', ' ', m.group(0))
    return LITERALS.sub(blank, text), strings


def block_ends(code):
    """For every '{' its matching '}' (the end of the text when unmatched)."""
    ends, stack = {}, []
    for k, ch in enumerate(code):
        if ch == '{':
            stack.append(k)
        elif ch == '}' and stack:
            ends[stack.pop()] = k
    for k in stack:
        ends[k] = len(code)
    return ends


def scoped_ranges(code):
    """The stretches of text in which a CCLocaleScope is in force: from its
    declaration to the end of the block that holds it."""
    ends = block_ends(code)
    ranges = []
    for m in re.finditer(r'\bCCLocaleScope\s+\w+', code):
        depth, k = 0, m.start()
        while k > 0:
            k -= 1
            if code[k] == '}':
                depth += 1
            elif code[k] == '{':
                if depth == 0:
                    break
                depth -= 1
        ranges.append((m.start(), ends.get(k, len(code)) if code[k:k + 1] == '{' else len(code)))
    return ranges


def call_end(code, open_paren):
    depth = 0
    for k in range(open_paren, len(code)):
        if code[k] == '(':
            depth += 1
        elif code[k] == ')':
            depth -= 1
            if depth == 0:
                return k
    return len(code)


NOT_TYPES = {'return', 'case', 'else', 'throw', 'do', 'sizeof', 'not', 'and', 'or', 'new', 'delete'}


def declared(code, at):
    """Whether the name at offset at is declared or defined there (a type,
    possibly with * or &, stands before it or before its Class:: part)."""
    head = code[:at].rstrip()
    qualifier = re.search(r'(?:\b\w+\s*::\s*)+\Z', head)
    if qualifier:
        if re.search(r'\bstd\s*::\s*\Z', head):
            return False
        head = head[:qualifier.start()].rstrip()
    head = head.rstrip('*& \t\n')
    word = re.search(r'(\w+)\Z', head)
    return bool(word) and word.group(1) not in NOT_TYPES and not head[:word.start()].rstrip().endswith(('.', '->'))


def refusals(text, name_of_file):
    """(line, name, why) for every call of text that may follow the locale."""
    code, strings = blanked(text)
    scoped = scoped_ranges(code)
    found = []
    for m in CALL.finditer(code):
        name = m.group(1) or m.group(2)
        if declared(code, m.start()):
            continue
        if any(start < m.start() < end for start, end in scoped):
            continue
        if (name_of_file, name) in ALLOWED:
            continue
        why = 'follows the host\'s locale'
        if IS_PRINTF.match(name):
            end = call_end(code, m.end() - 1)  # the match ends at the call's '('
            formats = [s for at, s in strings if m.end() <= at < end]
            if formats and not any(FLOAT_CONVERSION.search(s.replace('%%', '')) for s in formats):
                continue
            why = ('prints a floating-point number in the host\'s locale' if formats else
                   'formats with a format from elsewhere, which may print a floating-point number')
        found.append((text.count('\n', 0, m.start()) + 1, name, why))
    return found


LOCALE_SETTERS = re.compile(r'(?<![\w$])(setlocale|uselocale|locale\s*::\s*global)\s*\(')


def setters(text):
    """(line, name) for every call of text that changes the locale."""
    code, _ = blanked(text)
    return [(text.count('\n', 0, m.start()) + 1, re.sub(r'\s', '', m.group(1)))
            for m in LOCALE_SETTERS.finditer(code) if not declared(code, m.start())]


# Each sample and the names that must be refused in it, in order.
SAMPLES = [
    ('if (strcasecmp(a, "text/html") == 0) x = tolower(c);', ['strcasecmp', 'tolower']),
    ('s.MakeLower(); p = std::isspace(c); v = strtod(t, &e); return t->MakeUpper();',
     ['MakeLower', 'isspace', 'strtod', 'MakeUpper']),
    ('void strlwr(char* s);\nLPSTR CharUpperA(LPSTR s) {\n  strupr(s);\n}\nvoid TSTRING::MakeLower() {}', ['strupr']),
    ('snprintf(b, n, "%d of %s", i, s); snprintf(b, n, "%.8G", v); fprintf(f, "%5.2f%%", r);', ['snprintf', 'fprintf']),
    ('vsnprintf(b, n, format, args); printf("100%% done");', ['vsnprintf']),
    ('const Class kClasses[] = {{":alpha:", isalpha}, {":space:", ::isspace}};', ['isalpha', 'isspace']),
    ('#include <fnmatch.h>\n// strcasecmp(a, b) in a comment\n'
     'x = "tolower(c)"; y = AsciiToLower(c); z = AsciiIsSpace(c);', []),
    ('void F() {\n  { CCLocaleScope c; snprintf(b, n, "%g", v); }\n  snprintf(b, n, "%g", v);\n}', ['snprintf']),
]


# Program samples and the locale changes that must be refused in them.
PROGRAM_SAMPLES = [
    ('int main() {\n  setlocale(LC_ALL, "");\n  std::locale::global(std::locale(""));\n}',
     ['setlocale', 'locale::global']),
    ('// setlocale(LC_ALL, "") in a comment\nx = toupper(c); uselocale(l);', ['uselocale']),
]


def self_test():
    ok = True
    for sample, wanted in SAMPLES:
        got = [name for _, name, _ in refusals(sample, 'sample.cpp')]
        if got != wanted:
            print(f'localecalls: the rules refuse {got} in the sample {sample!r}, not {wanted}')
            ok = False
    for sample, wanted in PROGRAM_SAMPLES:
        got = [name for _, name in setters(sample)]
        if got != wanted:
            print(f'localecalls: the program rule refuses {got} in the sample {sample!r}, not {wanted}')
            ok = False
    return ok


def sources(folder):
    """The C and C++ sources below folder, sorted, with their paths relative to it."""
    for path, _, files in sorted(os.walk(folder)):
        for f in sorted(files):
            if f.endswith(('.h', '.cpp', '.c', '.l', '.y')):
                full = os.path.join(path, f)
                with open(full, encoding='utf-8', errors='replace') as source:
                    yield os.path.relpath(full, folder), source.read()


def main():
    args = sys.argv[1:]
    programs = []
    if '--programs' in args:
        at = args.index('--programs')
        args, programs = args[:at], args[at + 1:]
    if len(args) != 1:
        print('usage: localecalls.py ENGINE_DIR [--programs DIR...]', file=sys.stderr)
        return 2
    if not self_test():
        return 1
    status = 0
    scanned = 0
    for relative, text in sources(args[0]):
        scanned += 1
        for line, name, why in refusals(text, relative):
            print(f'{relative}:{line}: {name}() {why}; use foundation/asciitext.h')
            status = 1
    for folder in programs:
        for relative, text in sources(folder):
            scanned += 1
            for line, name in setters(text):
                where = os.path.join(folder, relative)
                print(f'{where}:{line}: {name}() takes a locale; the programs keep the C locale')
                status = 1
    if scanned == 0:
        print(f'localecalls: no sources in {args[0]}')
        return 1
    return status


if __name__ == '__main__':
    sys.exit(main())
