// qorhost: the host program of the main job. It loads libqorengine.so at run
// time, as the appliance's mail path does, and spam-tests every message it
// is given, one line per message on standard output:
//
//   qorhost [--data DIR] [--tmp DIR] [--threshold N] [PATH...]
//
// A PATH is a message file, a mailbox (a file whose first line starts with
// "From "; each message is tested from memory and named PATH#N), a folder
// (descended: its files in name order, folder by folder, so a Maildir is
// tested whole) or "-" for standard input; without one, "samples" (see
// host/mailpaths.h). The data directory (default $QOR_MODEL, else
// ~/.cache/telsor-model) holds the spam model "Qor.bin", the category
// models beside it and the script catalogue "SieveCatalog.xml"; temporary
// files go to a private folder (in /tmp, or in the --tmp folder) that is
// removed at the end, and also when a signal ends the run (SIGINT, SIGTERM,
// SIGHUP, SIGPIPE, SIGQUIT and every other whose default action ends a
// program but for the crash signals, tools/common/signalcleanup.h; the run
// then ends by that signal). A result line reads
//
//   samples/offer.eml  spam  score 734  hoax - adult - money 512 goods - health -  1.92 ms
//
// (spam: a score above 0; "-": no score; the categories are scored only for
// a score above the threshold, default 0), written as soon as the message
// is tested; a name is printed on one line whatever bytes it holds (control
// bytes escaped, and the backslash, and `#` but for the one before a
// message's number: tools/common/shownname.h). Standard error has the rest: a
// banner with what the engine loaded (as the engine itself reports its
// load), one line per failure (a message the engine refused, with its
// code, cause and text; a path that holds no message that can be read,
// with the reason; a message or path that outgrew the memory there is)
// and the summary. The exit status is 0, 1 when any message or path failed
// or the results could not be written, 2 for a wrong command line.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "host/mailpaths.h"
#include "include/qorengine.h"
#include "tools/common/commandline.h"
#include "tools/common/shownname.h"
#include "tools/common/signalcleanup.h"

namespace {

const char kUsage[] =
    "usage: qorhost [--data DIR] [--tmp DIR] [--threshold N] [PATH...]\n"
    "Spam-tests each message with the engine library; one line per message on standard output:\n"
    "  PATH  spam|ham  score S  hoax C adult C money C goods C health C  T ms\n"
    "The score runs from -1000 (clean) to 1000 (spam); above 0 is spam. The five category\n"
    "columns are the category models' scores (\"-\": none). Failures, the banner and the\n"
    "summary go to standard error.\n"
    "\n"
    "  --data DIR       the data folder: spam model \"Qor.bin\", category models \"Qor_NN.bin\",\n"
    "                   script catalogue \"SieveCatalog.xml\" (default $QOR_MODEL, else\n"
    "                   ~/.cache/telsor-model)\n"
    "  --tmp DIR        where the private folder for temporary files is made (default /tmp);\n"
    "                   it is removed at the end, or when a signal ends the run\n"
    "  --threshold N    score the categories only of messages whose score is above N (default 0)\n"
    "  -h, --help       this text\n"
    "\n"
    "A PATH is a message file, a mailbox (its first line starts with \"From \"; messages are\n"
    "named PATH#N), a folder (descended, files in name order; of a Maildir only cur/ and\n"
    "new/) or - for standard input (read once); without one, samples. Names are shown on\n"
    "one line: control bytes, \\ and a # of the path itself escaped as \\n, \\\\, \\#.\n"
    "Exit status: 0 every message tested, 1 a message or path failed or the results could\n"
    "not be written, 2 a wrong command line; a run that a signal ends ends by that signal.\n";

// The error codes of qorengine.h that qorhost explains further.
const uint32_t kErrorMessage = 8;      // the message cannot be read or parsed
const uint32_t kErrorScriptList = 9;   // the script catalogue cannot be read
const uint32_t kErrorDatabase = 11;    // the data folder cannot be opened

std::string LibraryPath() {
  // The library sits in ../lib relative to this program, or where the build put it.
  char self[4096] = {0};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/'));
    std::string candidate = dir + "/../lib/libqorengine.so";
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0) return candidate;
  }
  return std::string(QOR_LIBRARY_DIR) + "/libqorengine.so";
}

std::string DefaultDataDir() {
  if (const char* model = getenv("QOR_MODEL")) return model;
  const char* home = getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.cache/telsor-model";
}

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// 8453.2 -> "8,453"; below 100 with one decimal.
std::string Rate(double rate) {
  char text[64];
  if (rate < 100) {
    snprintf(text, sizeof text, "%.1f", rate);
    return text;
  }
  snprintf(text, sizeof text, "%.0f", rate);
  std::string digits = text, out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The engine's logger, exported under its C++ names for hosts in the
// library's process. qorhost takes its lines through the report callback:
// a classifier file that the engine refused is logged there with the
// reason (an error), one that it loaded with its update number (Info), and
// logged nowhere else.
struct EngineLog {
  typedef int (*Open)(uint32_t threshold);
  typedef uint32_t (*Level)(uint32_t mask);
  typedef void (*Report)(uint32_t level, const char* text);
  typedef Report (*SetReport)(Report callback);
  typedef void (*Close)();
  static constexpr uint32_t kErrors = 1 | 2;  // Error, CRITICAL
  static constexpr uint32_t kInfo = 8;
  Open open = nullptr;
  Level level = nullptr;
  SetReport setReport = nullptr;
  Close close = nullptr;

  struct Line {
    uint32_t level;
    std::string text;
  };
  // The lines logged so far, each once, in order.
  static std::vector<Line> lines;
  static void OnLine(uint32_t level, const char* text) {
    // Called by the engine: nothing may leave it by an exception.
    try {
      const std::string line = text != nullptr ? text : "";
      for (const Line& l : lines)
        if (l.text == line) return;
      lines.push_back(Line{level, line});
    } catch (const std::bad_alloc&) {
      // A line that cannot be kept is not told.
    }
  }

  bool Bind(void* lib) {
    open = reinterpret_cast<Open>(dlsym(lib, "_ZN6telsor13OpenLogSystemEj"));
    level = reinterpret_cast<Level>(dlsym(lib, "_ZN6telsor11SetLogLevelEj"));
    setReport = reinterpret_cast<SetReport>(dlsym(lib, "_ZN6telsor20SetExternReportEventEPFvjPKcE"));
    close = reinterpret_cast<Close>(dlsym(lib, "_ZN6telsor14CloseLogSystemEv"));
    if (!open || !level || !setReport || !close) return false;
    open(1);
    level(kErrors);
    setReport(OnLine);
    return true;
  }
  // Whether the loads are logged too (Info).
  void TellLoads(bool loads) {
    if (level != nullptr) level(loads ? kErrors | kInfo : kErrors);
  }
  void Unbind() {
    if (setReport == nullptr) return;
    setReport(nullptr);
    close();
  }
};
std::vector<EngineLog::Line> EngineLog::lines;

struct Engine {
  PFN_QorEngineSpamTestMemory testMemory;
  PFN_QorEngineSpamTestFile testFile;
  PFN_QorEngineGetVersion version;
  PFN_QorEngineUninit uninit;
};

// Why the engine could not open the data folder (code 11).
std::string DataFolderCause(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0)
    return errno == ENOENT ? "no such data folder " + dir : dir + ": " + strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
  if (access(dir.c_str(), R_OK | W_OK) != 0)
    return "the data folder " + dir + " cannot be read and written: " + strerror(errno);
  return "";
}

// Why the engine could not read the script catalogue (code 9).
std::string CatalogueCause(const std::string& dir) {
  const std::string path = dir + "/SieveCatalog.xml";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return "no \"SieveCatalog.xml\" in " + dir + ": the main job (tools/run-main.sh) writes an empty one";
    return path + ": " + strerror(errno);
  }
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  if (access(path.c_str(), R_OK) != 0) return path + ": " + strerror(errno);
  return path + " is no script catalogue the engine can read";
}

struct Run : qormail::MessageSink {
  Engine engine;
  std::string dataDir;
  std::string tempDir;
  int32_t threshold = 0;
  unsigned spam = 0;
  unsigned ham = 0;
  unsigned failures = 0;
  int outputError = 0;  // the errno of the first result line that could not be written

  // A failure line: the name and its cause (written without taking
  // memory, so that a shortage can be told too).
  void Failure(const qormail::MessageName& name, const std::string& cause) override {
    ++failures;
    qortools::PutName(stderr, name.path, name.number);
    fprintf(stderr, "  error: %s\n", cause.c_str());
  }

  // The engine's code, detail and text, and what the detail or the data
  // folder says of the cause.
  void EngineFailure(const qormail::MessageName& name, const SQorError& error) {
    std::string cause;
    const uint32_t base = QOR_DETAIL_SYSTEM_ERROR;
    if (error.code == kErrorMessage && error.detail != 0 && error.detail < 0x10000)
      cause = strerror(static_cast<int>(error.detail));  // the file's own open failed
    else if ((error.detail & 0xFFFF0000u) == base && error.detail != base)
      cause = strerror(static_cast<int>(error.detail & 0xFFFF));
    else if (error.code == kErrorDatabase)
      cause = DataFolderCause(dataDir);
    else if (error.code == kErrorScriptList)
      cause = CatalogueCause(dataDir);
    std::string text(error.message, strnlen(error.message, sizeof error.message));
    // A system error number in decimal, an engine result code in hex.
    char detail[16];
    snprintf(detail, sizeof detail, error.detail >= 0x80000000u ? "0x%08X" : "%u", error.detail);
    ++failures;
    qortools::PutName(stderr, name.path, name.number);
    fprintf(stderr, "  error %u (%s) %s%s\n", error.code, detail, text.c_str(),
            cause.empty() ? "" : (" (" + qortools::ShownText(cause) + ")").c_str());
  }

  void Report(const qormail::MessageName& name, uint32_t code, int32_t score, const SQorCategoryScore& c,
              const SQorError& error, double elapsed) {
    if (code != 0) {
      EngineFailure(name, error);
      return;
    }
    ++(score > 0 ? spam : ham);
    auto entry = [](int32_t v) { return v == QOR_NO_SCORE ? std::string("-") : std::to_string(v); };
    qortools::PutName(stdout, name.path, name.number);
    printf("  %s  score %d  hoax %s adult %s money %s goods %s health %s  %.2f ms\n", score > 0 ? "spam" : "ham", score,
           entry(c.hoax).c_str(), entry(c.adult).c_str(), entry(c.money).c_str(), entry(c.goods).c_str(),
           entry(c.health).c_str(), elapsed * 1000.0);
    // The line went out at once: the cause of a write that failed is known
    // only now.
    if (outputError == 0 && ferror(stdout)) outputError = errno != 0 ? errno : EIO;
  }

  void File(const std::string& path) override {
    try {
      int32_t score = 0;
      SQorCategoryScore categories;
      SQorError error;
      double start = Now();
      uint32_t code = engine.testFile(0, 0, dataDir.c_str(), tempDir.c_str(), nullptr, path.c_str(), threshold, 0,
                                      &score, &categories, &error);
      Report(path, code, score, categories, error, Now() - start);
    } catch (const std::bad_alloc&) {
      Failure(path, "out of memory");
    }
  }

  void Memory(const qormail::MessageName& name, const char* bytes, size_t length) override {
    if (length > UINT32_MAX) {
      Failure(name, "a message of 4 GiB or more");
      return;
    }
    try {
      int32_t score = 0;
      SQorCategoryScore categories;
      SQorError error;
      double start = Now();
      uint32_t code = engine.testMemory(0, 0, dataDir.c_str(), tempDir.c_str(), nullptr, bytes,
                                        static_cast<uint32_t>(length), threshold, 0, &score, &categories, &error);
      Report(name, code, score, categories, error, Now() - start);
    } catch (const std::bad_alloc&) {
      Failure(name, "out of memory");
    }
  }
};

// What the banner and the summary say of the spam model.
struct SpamModel {
  bool present = false;
  bool refused = false;
  std::string text;     // for the banner
  std::string logLine;  // the engine's line of its refusal
};

// The spam model as the engine took it, from what it logged as it loaded
// the data folder: loaded (with its update number), refused (with the
// reason), or none. Only without the engine's log is the version query's
// number told, which reads the file apart from the load.
SpamModel DescribeSpamModel(const std::string& dataDir, bool logBound, uint32_t versionUpdate) {
  SpamModel m;
  // "Classifier file '<path>' loaded, update 3" or "... refused: <reason>".
  const std::string prefix = "Classifier file '";
  const std::string loadedMark = "' loaded, ", refusedMark = "' refused: ";
  auto isSpamModel = [&](const std::string& line, size_t end) {
    const std::string file = line.substr(prefix.size(), end - prefix.size());
    return file.size() >= 8 && file.compare(file.size() - 8, 8, "/Qor.bin") == 0;
  };
  for (const EngineLog::Line& l : EngineLog::lines) {
    const std::string& line = l.text;
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t loaded = line.rfind(loadedMark);
    if (loaded != std::string::npos && isSpamModel(line, loaded)) {
      m.present = true;
      m.text = "Qor.bin, " + line.substr(loaded + loadedMark.size());
      return m;
    }
    const size_t refused = line.find(refusedMark);
    if (refused != std::string::npos && isSpamModel(line, refused)) {
      m.present = m.refused = true;
      m.text = "Qor.bin refused: " + line.substr(refused + refusedMark.size());
      m.logLine = line;
      return m;
    }
  }
  struct stat st;
  m.present = stat((dataDir + "/Qor.bin").c_str(), &st) == 0;
  if (!m.present) {
    m.text = "none (feature metric only)";
  } else if (!logBound) {
    // Without the engine's log a model that loaded without an update
    // number and one that was refused look alike.
    m.text = versionUpdate != 0xFFFFFFFFu
                 ? "Qor.bin, update " + std::to_string(versionUpdate) + " (the engine's log cannot be read)"
                 : "Qor.bin, no update number or refused (the engine's log cannot be read)";
  } else {
    // There now, but the engine did not load it (it came later, or the
    // load failed: the failures tell).
    m.text = "Qor.bin, not loaded";
  }
  return m;
}

// Parses a whole decimal number that fits an int32_t.
bool ParseInt32(const char* text, int32_t& value) {
  char* end = nullptr;
  errno = 0;
  const long long v = strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int UsageError(const std::string& message) { return qortools::UsageError("qorhost", message); }

// The run after the command line: the exit status.
int Main(int argc, char** argv) {
  Run run;
  run.dataDir = DefaultDataDir();
  std::vector<std::string> paths;
  std::string tempParent = "/tmp";
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!options || a == "-" || a[0] != '-') {
      paths.push_back(a);
    } else if (a == "--") {
      options = false;
    } else if (qortools::IsHelp(a.c_str())) {
      return qortools::PrintHelp(kUsage);
    } else if (a == "--data" || a == "--tmp" || a == "--threshold") {
      if (i + 1 >= argc) return UsageError("option '" + a + "' needs a value");
      const char* v = argv[++i];
      if (a == "--data") {
        run.dataDir = v;
      } else if (a == "--tmp") {
        tempParent = v;
      } else if (!ParseInt32(v, run.threshold)) {
        return UsageError("--threshold: '" + std::string(v) + "' is not a whole number");
      }
    } else {
      return UsageError("unknown option '" + a + "'");
    }
  }
  if (paths.empty()) paths.push_back("samples");

  std::string path = LibraryPath();
  // Functions are bound as they are first called: the four exports and what
  // they use, not every symbol of the library and its dependencies.
  void* lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) {
    fprintf(stderr, "qorhost: cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  Engine& e = run.engine;
  e.testMemory = reinterpret_cast<PFN_QorEngineSpamTestMemory>(dlsym(lib, "QorEngineSpamTestMemory"));
  e.testFile = reinterpret_cast<PFN_QorEngineSpamTestFile>(dlsym(lib, "QorEngineSpamTestFile"));
  e.version = reinterpret_cast<PFN_QorEngineGetVersion>(dlsym(lib, "QorEngineGetVersion"));
  e.uninit = reinterpret_cast<PFN_QorEngineUninit>(dlsym(lib, "QorEngineUninit"));
  if (!e.testMemory || !e.testFile || !e.version || !e.uninit) {
    fprintf(stderr, "qorhost: %s lacks the engine's exported functions\n", path.c_str());
    dlclose(lib);
    return 1;
  }
  EngineLog log;
  const bool logBound = log.Bind(lib);

  // The engine's temporary files go to a folder of qorhost's own, which an
  // ending signal removes with whatever it holds.
  std::string cause;
  run.tempDir = qortools::MakeOwnFolder(tempParent, "qorhost", &cause);
  if (run.tempDir.empty()) {
    fprintf(stderr, "qorhost: cannot make a temporary folder in %s: %s\n", qortools::ShownName(tempParent).c_str(),
            cause.c_str());
    log.Unbind();
    dlclose(lib);
    return 1;
  }

  // The version query reads each model file whole for its number: asked
  // before the engine holds its own copy of the model, so that the two are
  // never in memory together. Of the spam model the banner tells what the
  // engine loaded, not this number.
  SQorVersionInfo v;
  SQorError error;
  const bool versioned = e.version(0, 0, run.dataDir.c_str(), 0, 0, &v, &error) == 0;
  // The engine loads its data folder at its first spam test: an empty
  // message, so that the banner can say what it loaded (it logs each file
  // it loaded, with its update number, and each it refused). Its result is
  // of no interest.
  log.TellLoads(true);
  {
    int32_t score = 0;
    (void)e.testMemory(0, 0, run.dataDir.c_str(), run.tempDir.c_str(), nullptr, "", 0, INT32_MAX, 0, &score,
                       nullptr, &error);
  }
  log.TellLoads(false);
  if (versioned) fprintf(stderr, "engine %u.%u.%u (%s); ", v.major, v.minor, v.build, path.c_str());
  const SpamModel model = DescribeSpamModel(run.dataDir, logBound, versioned ? v.spamUpdate : 0xFFFFFFFFu);
  const std::string folder = DataFolderCause(run.dataDir);
  fprintf(stderr, "data %s%s: spam model %s\n", qortools::ShownName(run.dataDir).c_str(),
          folder.empty() ? "" : (" (" + qortools::ShownText(folder) + ")").c_str(),
          qortools::ShownText(model.text).c_str());
  // What else the engine logged as an error (a category model it refused,
  // ...), once.
  size_t told = 0;
  auto tell = [&] {
    for (; told < EngineLog::lines.size(); ++told) {
      const EngineLog::Line& l = EngineLog::lines[told];
      if ((l.level & EngineLog::kErrors) != 0 && l.text != model.logLine)
        fprintf(stderr, "qorhost: engine: %s\n", qortools::ShownText(l.text).c_str());
    }
  };
  tell();

  const double start = Now();
  for (const std::string& p : paths) qormail::WalkPath(p, run);
  const double seconds = Now() - start;
  e.uninit(0);
  log.Unbind();
  tell();

  const unsigned messages = run.spam + run.ham + run.failures;
  std::string summary = std::to_string(messages) + " message(s): " + std::to_string(run.spam) + " spam, " +
                        std::to_string(run.ham) + " ham, " + std::to_string(run.failures) + " failed";
  if (messages != 0 && seconds > 0) summary += ", " + Rate(messages / seconds) + " messages/s";
  if (!model.present || model.refused)
    summary += model.refused ? "; the spam model was refused: scores from the feature metric alone"
                             : "; no spam model: scores from the feature metric alone";
  int status = run.failures != 0 ? 1 : 0;
  if (!qortools::OutputWritten("qorhost", run.outputError)) status = 1;
  fprintf(stderr, "%s\n", summary.c_str());
  dlclose(lib);
  qortools::RemoveOwn(run.tempDir);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Its own files go with the run when a signal ends it.
  qortools::RemoveOnSignal();
  // One message after another allocates and frees the same sizes: the heap
  // keeps what it grew to (and large blocks come from it too) instead of
  // giving the memory back and faulting it in again for the next message.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Each result line goes out as soon as its message is tested: a run that
  // ends early (a signal, a reader that went away) has told what it found.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    qortools::RemoveAllOwn();
    fputs("qorhost: out of memory\n", stderr);
    return 1;
  }
}
