// sievetool check SCRIPT
// sievetool print SCRIPT
// sievetool run SCRIPT PATH...
//
// check: compiles the filter script; prints "OK" and exits 0, or writes the
//        parser's errors to standard error as "SCRIPT:LINE:COLUMN: text" (an
//        error at the end of the file points at its last line) and exits 1.
// print: compiles it and writes it back as Sieve text (exit 0), or fails
//        like check.
// run:   compiles it and runs it over every message of the PATHs (message
//        files, mailboxes, folders, "-" for standard input, read as qorhost
//        reads them, host/mailpaths.h). Each message is parsed and given to
//        the engine's message filter as the spam test gives it the scripts of
//        the catalogue (filter/scafilter.h), and one line tells what the
//        script did, the actions in the order the engine took them:
//          samples/offer.eml  fileinto "Junk"
//          samples/plain.eml  keep
//        ("no action (implicit keep)" when it took none; a name is printed
//        on one line whatever bytes it holds, and `#` in a path is escaped,
//        tools/common/shownname.h). A
//        message that cannot be read or parsed, or a run that fails, is a
//        line on standard error with the cause. Contents too large to be
//        kept in memory go to a private folder in the system's temporary
//        folder (TMP, TEMP, else /var/tmp), removed at the end, and also
//        when a signal ends the run, SIGINT, SIGTERM, SIGQUIT or any other
//        but a crash signal (tools/common/signalcleanup.h; the run then
//        ends by that signal).
//        x_spamtest scores with the spam model "Qor.bin" of $QOR_MODEL
//        (else ~/.cache/telsor-model), the metric alone without one.
// Exit status: 0 done; 1 the script has errors, a message could not be
// read, parsed or run, or the output could not be written; 2 a wrong
// command line or a script that cannot be read.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "classify/mailclassifier.h"
#include "filter/scafilter.h"
#include "foundation/logsystem.h"
#include "foundation/regularfile.h"
#include "foundation/throwcode.h"
#include "host/mailpaths.h"
#include "mime/headerfields.h"
#include "mime/message.h"
#include "mime/rfc822parser.h"
#include "mime/sharedtmpfile.h"
#include "sieve/sievescript.h"
#include "tools/common/commandline.h"
#include "tools/common/ownfiles.h"
#include "tools/common/resulttext.h"
#include "tools/common/shownname.h"
#include "tools/common/signalcleanup.h"

using namespace telsor;

namespace {

const char kUsage[] =
    "usage: sievetool check SCRIPT\n"
    "       sievetool print SCRIPT\n"
    "       sievetool run SCRIPT PATH...\n"
    "check: compiles the filter script and prints \"OK\", or its errors (SCRIPT:LINE:COLUMN: text)\n"
    "       on standard error.\n"
    "print: compiles it and writes it back as Sieve text.\n"
    "run:   runs it over each message of the PATHs (message files, mailboxes, folders, - for\n"
    "       standard input, read as qorhost reads them) through the engine's message filter, as\n"
    "       the spam test runs the catalogue's scripts, and prints one line per message with the\n"
    "       actions taken, in order. x_spamtest scores with the spam model of $QOR_MODEL (else\n"
    "       ~/.cache/telsor-model), the feature metric alone without one.\n"
    "Exit status: 0 done; 1 the script has errors, a message could not be read, parsed or\n"
    "run, or the output could not be written; 2 a wrong command line or a script that cannot\n"
    "be read.\n";

int UsageError(const std::string& message) { return qortools::UsageError("sievetool", message); }

// The lines of a text without their line ends.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The parser's position of an error as a person finds it in the file: the
// parser counts the line after the last line end, where the end of the
// file stands, and column 0 before a line's first character.
void PlaceInFile(const std::vector<std::string>& lines, unsigned& line, unsigned& column) {
  if (lines.empty()) {
    line = 1;
    column = 1;
    return;
  }
  if (line > lines.size()) {
    line = static_cast<unsigned>(lines.size());
    column = static_cast<unsigned>(lines.back().size()) + 1;
  }
  if (line == 0) line = 1;
  if (column == 0) column = 1;
}

// Writes the parse errors of the script at path as "path:line:column: text".
void ReportParseErrors(const char* file, const std::string& text, const CSieveScript& script, HRESULT hr) {
  const std::string shown = qortools::ShownName(file);
  const char* path = shown.c_str();
  const std::vector<std::string> lines = TextLines(text);
  const char* description = script.GetErrorDescription();
  bool told = false;
  for (const std::string& error : TextLines(description != nullptr ? description : "")) {
    unsigned line = 0, column = 0;
    int at = -1;
    if (sscanf(error.c_str(), "Line: %u, Column: %u : %n", &line, &column, &at) == 2 && at >= 0) {
      PlaceInFile(lines, line, column);
      fprintf(stderr, "%s:%u:%u: %s\n", path, line, column, error.c_str() + at);
    } else {
      fprintf(stderr, "%s: %s\n", path, error.c_str());
    }
    told = true;
  }
  if (!told) {
    unsigned line = script.GetErrorLine(), column = script.GetErrorColumn();
    PlaceInFile(lines, line, column);
    fprintf(stderr, "%s:%u:%u: %s\n", path, line, column, qortools::ResultText(hr).c_str());
  }
}

// Compiles the script file: 0, 1 when it has errors, 2 when it cannot be
// read (each told on standard error).
int Compile(const char* path, CSieveScript& script) {
  const std::string shown = qortools::ShownName(path);
  const int fd = OpenRegularFile(path);
  if (fd < 0) {
    const int error = errno;
    fprintf(stderr, "sievetool: %s: %s\n", shown.c_str(), error == EINVAL ? "not a regular file" : strerror(error));
    return 2;
  }
  // The text itself, for placing the errors.
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      fprintf(stderr, "sievetool: %s: %s\n", shown.c_str(), strerror(error));
      return 2;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  const HRESULT hr = script.Parse(path, nullptr);
  if (hr == S_OK) return 0;
  if (hr == E_SIEVE_OPEN_FAILED) {
    fprintf(stderr, "sievetool: %s: cannot be opened\n", shown.c_str());
    return 2;
  }
  ReportParseErrors(path, text, script, hr);
  return 1;
}

// A text as a quoted Sieve string; line ends and other control characters
// are shown as escapes, so that an action stays on its line.
std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p == '\n') {
      out += "\\n";
    } else if (*p == '\r') {
      out += "\\r";
    } else if (*p == '\t') {
      out += "\\t";
    } else if (*p < 0x20 || *p == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", *p);
      out += hex;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out + "\"";
}

// An action with its list of targets: one as a string, several as a list.
std::string WithTargets(const char* action, SIEVE_STRINGS targets) {
  std::string out = action;
  if (targets == nullptr || targets[0] == nullptr) return out;
  if (targets[1] == nullptr) return out + " " + Quoted(targets[0]);
  out += " [";
  for (SIEVE_STRINGS t = targets; *t != nullptr; ++t) out += (t == targets ? "" : ", ") + Quoted(*t);
  return out + "]";
}

std::string DefaultSpamModel() {
  if (const char* model = getenv("QOR_MODEL")) return std::string(model) + "/Qor.bin";
  const char* home = getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.cache/telsor-model/Qor.bin";
}

// The classifier of x_spamtest, loaded when a script first asks for the
// spam value.
struct SpamModel {
  CMailClassifier classifier;
  bool loaded = false;
};

// The spam test's filter, which also writes down every action it is told
// of, in order.
class CActionRecorder : public CScaFilter {
 public:
  explicit CActionRecorder(SpamModel& model) : CScaFilter(model.classifier), m_model(model) {}

  std::vector<std::string> actions;

  HRESULT ActionRedirect(SIEVE_STRINGS targets) override {
    actions.push_back(WithTargets("redirect", targets));
    return CScaFilter::ActionRedirect(targets);
  }
  HRESULT ActionVacation(SIEVE_STRINGS addresses, uint64_t days, int mime, const char* subject,
                         const char* reason) override {
    actions.push_back("vacation");
    return CScaFilter::ActionVacation(addresses, days, mime, subject, reason);
  }
  HRESULT ActionReject(const char* text) override {
    actions.push_back(text != nullptr ? "reject " + Quoted(text) : std::string("reject"));
    return CScaFilter::ActionReject(text);
  }
  HRESULT ActionFileinto(SIEVE_STRINGS targets) override {
    actions.push_back(WithTargets("fileinto", targets));
    return CScaFilter::ActionFileinto(targets);
  }
  HRESULT ActionDiscard() override {
    actions.push_back("discard");
    return CScaFilter::ActionDiscard();
  }
  HRESULT ActionKeep() override {
    actions.push_back("keep");
    return CScaFilter::ActionKeep();
  }
  void ActionStop() override {
    actions.push_back("stop");
    CScaFilter::ActionStop();
  }
  double XSpamTest() override {
    try {
      if (!m_model.loaded) {
        // None there: the metric alone. A shortage while reading it fails
        // this run and the next one tries again.
        ThrowIfFailed(m_model.classifier.LoadData(DefaultSpamModel().c_str()));
        m_model.loaded = true;
      }
      return CScaFilter::XSpamTest();
    } catch (...) {
      // The run ends with this failure: its line is that of the test.
      failedLine = GetInterpContext().line;
      throw;
    }
  }
  // The script line of a failure of the spam value, 0 when none failed.
  DWORD failedLine = 0;

 private:
  SpamModel& m_model;
};

// Runs the script over every message it is handed.
class CScriptRun : public qormail::MessageSink {
 public:
  CScriptRun(const CSieveScript& script, const std::string& tempDir) : m_script(script), m_tempDir(tempDir) {}
  unsigned failures = 0;

  void File(const std::string& path) override {
    RunOn(path, [&](CRfc822Parser& parser, CRfc822Message& message) {
      CSharedObjPtr<CSharedTmpFile> file = new CSharedTmpFile(path.c_str(), FALSE);
      return parser.ParseMessage(file, PARSE_SCOPE_FULL, message);
    });
  }
  void Memory(const qormail::MessageName& name, const char* data, size_t length) override {
    RunOn(name, [&](CRfc822Parser& parser, CRfc822Message& message) {
      if (length > 0xFFFFFFFFu) return static_cast<HRESULT>(E_OUTOFMEMORY);
      HRESULT hr = message.PutContentAsString(reinterpret_cast<const unsigned char*>(data), static_cast<ULONG>(length));
      return hr != S_OK ? hr : parser.ParseMessage(PARSE_SCOPE_FULL, message);
    });
  }
  void Failure(const qormail::MessageName& name, const std::string& cause) override {
    ++failures;
    qortools::PutName(stderr, name.path, name.number);
    fprintf(stderr, "  error: %s\n", cause.c_str());
  }

 private:
  template <class Parse>
  void RunOn(const qormail::MessageName& name, Parse parse) {
    CSharedObjPtr<CRfc822Parser> parser = new CRfc822Parser;
    HRESULT hr = parser->OpenSession(m_tempDir.c_str());
    parser->PutMaxContentSizeInMemory(CMsgFilter::MAX_CONTENT_IN_MEMORY);
    CRfc822Message message;
    if (hr == S_OK) hr = parse(*parser, message);
    if (hr != S_OK) {
      Failure(name, "cannot parse the message: " + qortools::ResultText(hr));
      return;
    }
    CActionRecorder filter(m_model);
    CRfc822Fields envelope;
    hr = filter.Initialize(nullptr);
    if (hr == S_OK) hr = filter.SetMessage(&message, &envelope);
    if (hr != S_OK) {
      Failure(name, "cannot bind the message: " + qortools::ResultText(hr));
      return;
    }
    hr = filter.Execute(m_script);
    if (hr != S_OK) {
      // The interpreter gives back the caller's context after a failed
      // first pass: a line is known only where a callback of this filter
      // failed.
      std::string where;
      if (filter.failedLine != 0) where = " (line " + std::to_string(filter.failedLine) + ")";
      Failure(name, "the script failed: " + qortools::ResultText(hr) + where);
      return;
    }
    std::string line;
    for (const std::string& a : filter.actions) line += (line.empty() ? "" : "; ") + a;
    qortools::PutName(stdout, name.path, name.number);
    printf("  %s\n", line.empty() ? "no action (implicit keep)" : line.c_str());
  }

  const CSieveScript& m_script;
  const std::string m_tempDir;
  SpamModel m_model;
};

int Run(const CSieveScript& script, const std::vector<std::string>& paths) {
  std::string cause;
  const std::string tempDir = qortools::MakeOwnTempFolder("sievetool", &cause);
  if (tempDir.empty()) {
    fprintf(stderr, "sievetool: cannot make a temporary folder: %s\n", cause.c_str());
    return 1;
  }
  // A spam model that the engine refuses is logged: shown here.
  OpenLogSystem(1);
  SetLogLevel(1 | 2);
  SetOutLogStream(stderr);
  unsigned failures = 0;
  {
    CScriptRun run(script, tempDir);
    for (const std::string& p : paths) qormail::WalkPath(p, run);
    failures = run.failures;
  }
  CloseLogSystem();
  qortools::RemoveOwn(tempDir);
  if (!qortools::OutputWritten("sievetool")) return 1;
  return failures != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  qortools::RemoveOnSignal();
  std::vector<std::string> args;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (options && qortools::IsHelp(a.c_str())) return qortools::PrintHelp(kUsage);
    if (options && a == "--") {
      options = false;
    } else if (options && a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option '" + a + "'");
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) return UsageError("a command is missing (check, print or run)");
  const std::string command = args[0];
  if (command != "check" && command != "print" && command != "run")
    return UsageError("unknown command '" + command + "'");
  if (command == "run" ? args.size() < 3 : args.size() != 2)
    return UsageError(command == "run" ? "run takes a script and at least one path" : command + " takes one script");
  CSieveScript script;
  const int compiled = Compile(args[1].c_str(), script);
  if (compiled != 0) return compiled;
  if (command == "check") {
    puts("OK");
    return qortools::OutputWritten("sievetool") ? 0 : 1;
  }
  if (command == "print") {
    const HRESULT printed = script.Print(nullptr);
    if (!qortools::OutputWritten("sievetool")) return 1;
    if (FAILED(printed)) {
      fprintf(stderr, "sievetool: %s cannot be printed: %s\n", qortools::ShownName(args[1]).c_str(),
              qortools::ResultText(printed).c_str());
      return 1;
    }
    return 0;
  }
  return Run(script, std::vector<std::string>(args.begin() + 2, args.end()));
}
