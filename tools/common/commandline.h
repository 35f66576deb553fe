// The command-line conventions that qorhost and the tools share: the usage
// on standard output for -h and --help, a wrong command line named on
// standard error with exit status 2, and results that count only once they
// are written.
//
//   const char* arg = "--bogus";
//   if (qortools::IsHelp(arg)) return qortools::PrintHelp("usage: tool FILE\n");   // 0
//   return qortools::UsageError("tool", "unknown option '" + std::string(arg) + "'");
//   // "tool: unknown option '--bogus'" and "Try 'tool --help'." on standard
//   // error; 2
//
//   puts("OK");
//   if (!qortools::OutputWritten("tool")) return 1;   // "tool: cannot write the results:
//                                                     // No space left on device" (> /dev/full)
#ifndef QOR_TOOLS_COMMON_COMMANDLINE_H
#define QOR_TOOLS_COMMON_COMMANDLINE_H

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace qortools {

inline bool IsHelp(const char* arg) { return strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0; }

// Writes the help text to standard output: 0, or 1 when it cannot be written.
inline int PrintHelp(const char* text) {
  fputs(text, stdout);
  return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}

// What is wrong with a command line, on standard error; 2.
inline int UsageError(const char* program, const std::string& message) {
  fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, message.c_str(), program);
  return 2;
}

// Flushes standard output: whether everything written to it went out. When
// not, standard error says so, with the cause: the flush's, else
// earlyError (the errno of a write that failed before, kept by the caller),
// else none known.
inline bool OutputWritten(const char* program, int earlyError = 0) {
  errno = 0;
  const bool flushed = fflush(stdout) == 0;
  const int error = !flushed && errno != 0 ? errno : earlyError;
  if (flushed && !ferror(stdout)) return true;
  fprintf(stderr, "%s: cannot write the results: %s\n", program, error != 0 ? strerror(error) : "a write failed");
  return false;
}

}  // namespace qortools

#endif  // QOR_TOOLS_COMMON_COMMANDLINE_H
