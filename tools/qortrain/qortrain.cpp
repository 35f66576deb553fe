// qortrain [options] OUTDIR --ham DIR... --spam DIR... [--category NN DIR...]...
// qortrain --cv K [--list-folds] [--scores FILE] [options] --ham DIR... --spam DIR...
// qortrain --stamp [options] --ham DIR... --spam DIR... [--category NN DIR...]...
//
// Trains the n-gram classifiers of the mail classifier from folders of
// messages (one message per file, subfolders included) and writes them as
// classifier data files in OUTDIR, which is made when missing:
//   Qor.bin     the spam classifier: the --spam messages against the --ham ones
//   Qor_NN.bin  category NN: its messages against every other message given
// (so a category folder may share no message with the others: that is
// refused, with the message named, before any training). An OUTDIR without
// the script catalogue "SieveCatalog.xml" gets an empty one, so that it
// serves as the engine's data directory (qorhost --data OUTDIR) at once.
// With --cv K nothing is written: the spam classifier is cross-validated
// over the messages in K folds (each class dealt into the folds in an order
// fixed by the seed), and each fold's false positives, false negatives at
// the engine's score 0 and 1 - AUC are printed, then those of all folds.
// Each message is scored as the engine scores mail, whatever text the model
// was trained on: the fold's model is written and loaded by a mail
// classifier, which adds the metric of the message's features to the model's
// value of its clean text (texts of five words or more); a message counts as
// spam when its integer score is above 0. A message that cannot be parsed
// has no score and counts as clean.
// --list-folds only prints each message's fold, class and path (tab-separated),
// for running another filter on the same folds; --scores FILE writes each
// message's fold, class, value, the metric of its features (the part of the
// value that no model changes) and path there as it is scored.
// --stamp trains nothing either: it prints the stamp of the files that these
// options would write from these folders, the options as taken and a digest
// of every message's training text with its class, in training order, so
// that a cached model can be told from one that the same options would make
// today (tools/default-model.sh keeps it beside the default model):
//   qortrain stamp 1
//   options --c 10 --tolerance 0.001 --keep all --update none --seed 1 --shift 0 --balance all --text extracted
//   ham 2075 spam 948
//   text 9f3b0c81d2e4a657
// Each flag takes one or more folders up to the next flag. A message's
// training text is the clean text that the engine's feature extractor makes
// of it, the text the mail classifier scores (with --whole: the whole file;
// with --body: its Subject followed by its raw body, the header block left
// out; with --both: the clean text, a line break and what --body takes);
// --cv scores the engine's text whatever the training text was.
//
// Options (before OUTDIR):
//   --c C          the SMO bound (default 10)
//   --tolerance T  the KKT tolerance (default 0.001)
//   --keep K       keep only the K strongest weights of each sign
//   --shift D      add D to the threshold b of the trained classifiers: D > 0
//                  trades missed spam for fewer false positives (default 0)
//   --balance R    train on at most R ham (negative) messages per spam one,
//                  a subset fixed by the seed (default: every message)
//   --min-words N  leave out of the spam classifier's training the messages
//                  whose training text has fewer than N words (the mail
//                  classifier never gives it a text of fewer than five)
//   --distinct     leave out of the spam classifier's training a message
//                  whose training text repeats that of an earlier message of
//                  its class
//   --ham-copies K put each ham message K times (1 to 16) into the spam
//                  classifier's training set (default 1)
//   --scored       keep only the weights of n-grams that the clean text of a
//                  training message has, the text the mail classifier
//                  scores (with --body or --whole, the other n-grams of the
//                  training text would weigh nothing in the engine's values)
//   --update N     the update number written into the files (default none)
//   --seed S       seed of every random choice: the data set's shuffle, the
//                  optimiser's picks and the folds of --cv (default 1)
//   --log FILE     the engine's training log (Info and Debug lines)
//   --whole        train on the whole files, headers included
//   --body         train on the Subject and the raw body only
//   --both         train on the clean text followed by the Subject and the
//                  raw body (the default model's text, with --scored)
//   --quiet        no progress bar
//   -h, --help     the usage on standard output
// A progress bar is drawn on standard error when it is a terminal.
// Every file under the folders is opened once before any training: a file
// that cannot be read, or anything that is neither a file nor a folder, is
// named with its cause ("Permission denied") and nothing is trained. The
// data files are written beside themselves and renamed once whole; the
// staged links and the models of --cv are kept in a folder of the run's own
// in /tmp. Both are removed at the end, also when a write fails (a full
// disk, a file-size limit: "File too large"), and when a signal ends the
// run: SIGINT, SIGTERM, SIGQUIT or any other but a crash signal
// (tools/common/signalcleanup.h), which then ends by that signal.
// Exit status: 0 done, 1 the engine refused (its code and cause are
// printed), 2 a wrong command line (an unknown option, a value that is not
// a number), folders and files that cannot be read or written, or output
// that cannot be written.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "classify/mailclassifier.h"
#include "classify/maildataset.h"
#include "classify/mailfeatures.h"
#include "classify/ngramsclassifier.h"
#include "filter/scamisc.h"
#include "foundation/logsystem.h"
#include "foundation/regularfile.h"
#include "foundation/results.h"
#include "mime/mimehelpers.h"
#include "tools/common/commandline.h"
#include "tools/common/ownfiles.h"
#include "tools/common/resulttext.h"
#include "tools/common/shownname.h"
#include "tools/common/signalcleanup.h"

using namespace telsor;

namespace {

const char kUsage[] =
    "usage: qortrain [--c C] [--tolerance T] [--keep K] [--shift D] [--balance R] [--update N] [--seed S]\n"
    "                [--min-words N] [--distinct] [--ham-copies K] [--scored] [--log FILE] [--whole | --body | --both]\n"
    "                [--quiet]\n"
    "                OUTDIR --ham DIR... --spam DIR... [--category NN DIR...]...\n"
    "       qortrain --cv K [--list-folds] [--scores FILE] [options] --ham DIR... --spam DIR...\n"
    "       qortrain --stamp [options] --ham DIR... --spam DIR... [--category NN DIR...]...\n";

const char kOptions[] =
    "Trains the spam classifier (Qor.bin: --spam against --ham) and the category classifiers\n"
    "(Qor_NN.bin: the category's messages against every other message given) from folders of\n"
    "messages, one per file, subfolders included, and writes them into OUTDIR (made when\n"
    "missing; an empty script catalogue SieveCatalog.xml is written beside them when it has\n"
    "none, so that qorhost --data OUTDIR works at once). A category folder may share no message\n"
    "with the other folders.\n"
    "\n"
    "  --c C          the SMO bound (default 10)\n"
    "  --tolerance T  the KKT tolerance (default 0.001)\n"
    "  --keep K       keep only the K strongest weights of each sign\n"
    "  --shift D      add D to the threshold b of the trained classifiers (default 0)\n"
    "  --balance R    train on at most R ham messages per spam one (default: every message)\n"
    "  --min-words N  leave out messages whose training text has fewer than N words\n"
    "  --distinct     leave out a message whose training text repeats an earlier one of its class\n"
    "  --ham-copies K put each ham message K times (1 to 16) into the training set\n"
    "  --scored       keep only the weights of n-grams of the training messages' clean texts\n"
    "  --update N     the update number written into the files (default none)\n"
    "  --seed S       seed of every random choice (default 1)\n"
    "  --log FILE     the engine's training log\n"
    "  --whole        train on the whole files; --body: the Subject and the raw body;\n"
    "  --both         the clean text followed by the Subject and the raw body\n"
    "  --quiet        no progress bar\n"
    "  --cv K         cross-validate the spam classifier in K folds; write nothing\n"
    "  --list-folds   with --cv: only print each message's fold, class and path\n"
    "  --scores FILE  with --cv: each message's fold, class, value, metric and path\n"
    "  --stamp        print the stamp of the files these options would write; write nothing\n"
    "  -h, --help     this text\n"
    "Exit status: 0 done, 1 the engine refused, 2 a wrong command line, folders and files\n"
    "that cannot be read or written (each named with its cause), or output that cannot be\n"
    "written.\n";

int UsageError(const std::string& message) { return qortools::UsageError("qortrain", message); }

// An option's number: all of text, finite or not, never NaN.
bool ParseDouble(const char* text, double& value) {
  char* end = nullptr;
  value = strtod(text, &end);
  return end != text && *end == '\0' && value == value;
}

// An option's whole number from 0 to most; base 0 takes "0x" too.
bool ParseUnsigned(const char* text, int base, unsigned long long most, unsigned long long& value) {
  char* end = nullptr;
  errno = 0;
  if (*text == '-' || *text == '+') return false;
  value = strtoull(text, &end, base);
  return end != text && *end == '\0' && errno == 0 && value <= most;
}

// What a message's training text is.
enum TextMode { TEXT_EXTRACTED, TEXT_WHOLE, TEXT_BODY, TEXT_BOTH };

// An n-gram of five bytes as a number that orders as the bytes do.
unsigned long long GramKey(const BYTE* gram) {
  unsigned long long key = 0;
  for (int i = 0; i < 5; ++i) key = key << 8 | gram[i];
  return key;
}

// A message's training text: the feature extractor's text, the whole file,
// or the Subject header's value and then the body. With GatherCleanGrams it
// also keeps the n-grams of every record's clean text (the text the mail
// classifier scores), taken from the first read of each record.
class CMessageDataSet : public CMailOnFileDataSet {
 public:
  CMessageDataSet() : CMailOnFileDataSet(5) {}
  void ReadText(ULONG i) override {
    m_reading = i;
    CMailOnFileDataSet::ReadText(i);
  }
  void PrepareText(TSTRING& text) override {
    const bool gather = m_gather && FirstRead();
    if (gather && (ms_mode == TEXT_WHOLE || ms_mode == TEXT_BODY)) {
      // The training text is not the clean text: the message is parsed for it.
      CMailFeatureExtractor taken(nullptr);
      // A message the extractor cannot parse gives the engine no text either.
      if (taken.ExtractFeatures(text.c_str(), static_cast<ULONG>(text.GetLength()), nullptr) == S_OK) Gather(taken.ngrams);
    }
    Compose(text, [&](TSTRING& t) {
      CMailOnFileDataSet::PrepareText(t);  // a parse failure is thrown
      if (gather) Gather(CleanNGrams());
      return true;
    });
  }
  static inline TextMode ms_mode = TEXT_EXTRACTED;

  // The training text of a message file's bytes; false when it cannot be
  // parsed.
  static bool TextOf(TSTRING& text) {
    return Compose(text, [](TSTRING& t) { return MessageText(t.c_str(), static_cast<ULONG>(t.GetLength()), t) == S_OK; });
  }

  void GatherCleanGrams() { m_gather = true; }
  // The gathered n-grams (GramKey), in order, each once.
  std::vector<unsigned long long> TakeCleanGrams() {
    std::sort(m_grams.begin(), m_grams.end());
    m_grams.erase(std::unique(m_grams.begin(), m_grams.end()), m_grams.end());
    return std::move(m_grams);
  }

 private:
  // text: a message file's bytes in, its training text out; clean turns
  // bytes into the clean text (false: they cannot be parsed).
  template <class Clean>
  static bool Compose(TSTRING& text, Clean clean) {
    if (ms_mode == TEXT_WHOLE) return true;
    const std::string body = ms_mode == TEXT_EXTRACTED ? std::string() : BodyText(text.c_str(), text.GetLength());
    if (ms_mode == TEXT_BODY) {
      text = "";
    } else if (!clean(text)) {
      return false;
    }
    // --body: the body's text alone; --both: after the clean text and a line
    // break.
    if (ms_mode == TEXT_BOTH) text.ConcatInPlace(1, "\n");
    if (ms_mode != TEXT_EXTRACTED) text.ConcatInPlace(static_cast<int>(body.size()), body.data());
    return true;
  }

  // True the first time the record being read is prepared.
  bool FirstRead() {
    if (m_read.size() <= m_reading) m_read.resize(std::max<size_t>(GetRecordCount(), m_reading + 1));
    if (m_read[m_reading]) return false;
    m_read[m_reading] = true;
    return true;
  }
  void Gather(const CNGramsVector& grams) {
    for (DWORD k = 0; k < grams.GetCount(); ++k) m_grams.push_back(GramKey(grams.GetEntry(k)));
  }

  // The Subject's value, a line break and the body (the Subject's value
  // alone when no empty line ends the header block).
  static std::string BodyText(const char* p, int length) {
    const std::string all(p, static_cast<size_t>(length));
    // The body starts after the first empty line.
    size_t bodyAt = std::string::npos;
    for (size_t at = 0; at < all.size();) {
      const size_t end = all.find('\n', at);
      if (end == std::string::npos) break;
      const size_t line = end - at - (end > at && all[end - 1] == '\r' ? 1 : 0);
      if (line == 0) {
        bodyAt = end + 1;
        break;
      }
      at = end + 1;
    }
    std::string subject;
    const std::string head = all.substr(0, bodyAt == std::string::npos ? all.size() : bodyAt);
    for (size_t at = 0; at < head.size();) {
      const size_t end = std::min(head.find('\n', at), head.size());
      if (end - at >= 8 && strncasecmp(head.c_str() + at, "subject:", 8) == 0) {
        subject = head.substr(at + 8, end - at - 8);
        break;
      }
      at = end + 1;
    }
    if (bodyAt == std::string::npos) return subject;
    return subject + "\n" + all.substr(bodyAt);
  }

  bool m_gather = false;
  ULONG m_reading = 0;
  std::vector<bool> m_read;
  std::vector<unsigned long long> m_grams;
};

// ---- progress ----

bool g_bar = false;
ULONG g_total = 0;
const char* g_what = "";

void DrawBar(const char* phase, ULONG done, ULONG total) {
  if (!g_bar) return;
  const int width = 40;
  const int filled = total == 0 ? 0 : static_cast<int>(static_cast<double>(done) / total * width);
  char bar[width + 1];
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[width] = '\0';
  fprintf(stderr, "\r%-10s %-12s [%s] %lu/%lu  ", g_what, phase, bar, static_cast<unsigned long>(done),
          static_cast<unsigned long>(total));
  fflush(stderr);
}

// Reads the engine's progress lines as they are logged.
void OnLog(DWORD, const char* text) {
  unsigned long k = 0;
  if (sscanf(text, "Processed %lu rows", &k) == 1) {
    DrawBar("Gram matrix", static_cast<ULONG>(k), g_total);
  } else if (sscanf(text, "Self dot products calculated for %lu", &k) == 1) {
    DrawBar("vectors", static_cast<ULONG>(k), g_total);
  } else if (sscanf(text, "** Examined %lu", &k) == 1) {
    DrawBar("optimising", static_cast<ULONG>(k), g_total);
  } else if (strncmp(text, "** Begin to examine all", 23) == 0) {
    DrawBar("optimising", 0, g_total);
  }
}

// ---- staging ----

// The identity of a file or folder, so that one met under two names is one.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

// Lists the message files under dir (subfolders included) into out, each
// opened once to see that it can be read. A folder that cannot be listed, a
// file that cannot be read or anything that is no file or folder is told
// with its cause and ends the listing (false): nothing is passed over.
bool ListFiles(const std::string& dir, std::vector<std::string>& out, std::vector<FileId>& above) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    fprintf(stderr, "qortrain: cannot read folder %s: %s\n", qortools::ShownName(dir).c_str(), strerror(errno));
    return false;
  }
  const FileId id{st.st_dev, st.st_ino};
  if (std::find(above.begin(), above.end(), id) != above.end()) {
    fprintf(stderr, "qortrain: cannot read folder %s: a link to a folder that holds it\n",
            qortools::ShownName(dir).c_str());
    return false;
  }
  std::vector<std::string> names;
  {
    const std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    int error = d == nullptr ? errno : 0;
    while (error == 0) {
      errno = 0;
      const dirent* e = readdir(d.get());
      if (e == nullptr) {
        error = errno;
        break;
      }
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    if (error != 0) {
      fprintf(stderr, "qortrain: cannot read folder %s: %s\n", qortools::ShownName(dir).c_str(), strerror(error));
      return false;
    }
  }
  above.push_back(id);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    std::string cause;
    if (stat(path.c_str(), &st) != 0) {
      cause = strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
      if (!ListFiles(path, out, above)) return false;
      continue;
    } else if (!S_ISREG(st.st_mode)) {
      cause = "not a regular file";
    } else {
      const int fd = OpenRegularFile(path.c_str());
      if (fd >= 0) {
        close(fd);
        out.push_back(path);
        continue;
      }
      cause = errno == EINVAL ? "not a regular file" : strerror(errno);
    }
    fprintf(stderr, "qortrain: cannot read %s: %s\n", qortools::ShownName(path).c_str(), cause.c_str());
    return false;
  }
  above.pop_back();
  return true;
}

// The files of several folders, each folder's sorted by name.
bool ListFolders(const std::vector<std::string>& dirs, std::vector<std::string>& out) {
  for (const std::string& dir : dirs) {
    std::vector<std::string> files;
    std::vector<FileId> above;
    if (!ListFiles(dir, files, above)) return false;
    std::sort(files.begin(), files.end());
    out.insert(out.end(), files.begin(), files.end());
  }
  return true;
}

// A folder of links to the given files, so that one data-set directory
// holds one class.
bool StageFiles(const std::string& at, const std::vector<std::string>& files) {
  if (mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
    fprintf(stderr, "qortrain: cannot make the folder %s: %s\n", qortools::ShownName(at).c_str(), strerror(errno));
    return false;
  }
  int k = 0;
  for (const std::string& f : files) {
    char absolute[PATH_MAX];
    const std::string link = at + "/" + std::to_string(k++) + "_" + f.substr(f.rfind('/') + 1);
    if (realpath(f.c_str(), absolute) == nullptr) {
      fprintf(stderr, "qortrain: cannot read %s: %s\n", qortools::ShownName(f).c_str(), strerror(errno));
      return false;
    }
    if (symlink(absolute, link.c_str()) != 0) {
      fprintf(stderr, "qortrain: cannot stage %s: %s\n", qortools::ShownName(f).c_str(), strerror(errno));
      return false;
    }
  }
  return true;
}

bool Stage(const std::string& at, const std::vector<std::string>& dirs) {
  std::vector<std::string> files;
  return ListFolders(dirs, files) && StageFiles(at, files);
}

struct Options {
  double C = 10.0;
  double tolerance = 0.001;
  long keep = -1;
  ULONG update = CNGramsTextClassifier::NO_UPDATE_NUMBER;
  unsigned seed = 1;
  double shift = 0.0;
  double balance = 0.0;
  ULONG minWords = 0;
  bool distinct = false;
  ULONG hamCopies = 1;
  bool scored = false;
};

// With --balance R: at most R negative messages per positive one, a subset
// fixed by the seed, kept in their order.
void Balance(const Options& o, std::vector<std::string>& negative, size_t positives) {
  const double most = o.balance * static_cast<double>(positives);
  if (o.balance <= 0 || static_cast<double>(negative.size()) <= most) return;
  std::vector<size_t> order(negative.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 rng(o.seed + 2);
  std::shuffle(order.begin(), order.end(), rng);
  order.resize(static_cast<size_t>(most));
  std::sort(order.begin(), order.end());
  std::vector<std::string> kept;
  for (size_t i : order) kept.push_back(negative[i]);
  negative.swap(kept);
}

// What the selection of training messages knows of one message file: a
// digest of its training text and whether that text has fewer words than
// --min-words asks for.
struct TextInfo {
  bool read = false;
  unsigned long long digest = 0;
  bool fewWords = false;
};

unsigned long long TextDigest(const TSTRING& text);

// With --min-words N, the messages whose training text has fewer than N
// words (as the mail classifier counts them: such texts are never given to
// the spam classifier) are left out, and so are those that cannot be read;
// with --distinct, a message whose training text repeats that of an earlier
// message of its class. Texts are read once per run.
void Select(const Options& o, std::vector<std::string>& files) {
  if (o.minWords == 0 && !o.distinct) return;
  static std::map<std::string, TextInfo> known;
  std::set<unsigned long long> seen;
  std::vector<std::string> kept;
  for (const std::string& f : files) {
    auto at = known.find(f);
    if (at == known.end()) {
      TextInfo info;
      TSTRING text;
      info.read = text.ReadFile(f.c_str()) == 0 && CMessageDataSet::TextOf(text);
      if (info.read) {
        info.digest = TextDigest(text);
        info.fewWords = o.minWords > 0 && IsWordsCountLess(text, o.minWords);
      }
      at = known.emplace(f, info).first;
    }
    const TextInfo& info = at->second;
    if (o.minWords > 0 && (!info.read || info.fewWords)) continue;
    if (o.distinct && info.read && !seen.insert(info.digest).second) continue;
    kept.push_back(f);
  }
  files.swap(kept);
}

// With --ham-copies K: each negative message K times in the set.
std::vector<std::string> Copies(const std::vector<std::string>& files, ULONG copies) {
  std::vector<std::string> out;
  for (ULONG k = 0; k < copies; ++k) out.insert(out.end(), files.begin(), files.end());
  return out;
}

// With --scored: w keeps only the n-grams of the clean texts of the set's
// messages (gathered as the set was read), those the mail classifier can
// meet in them.
void KeepScored(CMessageDataSet& set, CNGramsTextClassifier& c) {
  const std::vector<unsigned long long> seen = set.TakeCleanGrams();
  const CNGramsVector& w = c.GetWeights();
  CNGramsVector kept(w.GetLenNGrams());
  kept.Reserve(w.GetCount());
  // Both are in n-gram order: one merge walk.
  size_t at = 0;
  for (DWORD k = 0; k < w.GetCount(); ++k) {
    const unsigned long long key = GramKey(w.GetEntry(k));
    while (at < seen.size() && seen[at] < key) ++at;
    if (at < seen.size() && seen[at] == key) kept.InsertEntry(w.GetWeight(k), w.GetEntry(k));
  }
  c.SetWeights(kept);
}

// Trains one classifier on the staged folders.
int TrainOne(const Options& o, const std::string& negative, const std::string& positive, const char* what,
             CNGramsTextClassifier& c) {
  CMessageDataSet set;
  srand(o.seed);
  HRESULT hr = S_OK;
  try {
    set.Open(negative.c_str(), positive.c_str(), "*");
  } catch (...) {
    hr = E_FAIL;
  }
  if (FAILED(hr)) {
    fprintf(stderr, "qortrain: %s: cannot read the staged messages\n", what);
    return 2;
  }
  if (o.scored) set.GatherCleanGrams();
  g_what = what;
  g_total = set.GetRecordCount();
  c.SetUpdateNumber(o.update);
  c.SetTrainingSeed(o.seed);
  hr = c.Train(set, o.C, o.tolerance, 1e-12);
  if (g_bar) fputc('\n', stderr);
  if (hr != S_OK) {
    fprintf(stderr, "qortrain: %s: training failed: %s\n", what,
            hr == E_INVALID_DATA ? "a class has no messages" : qortools::ResultText(hr).c_str());
    return 1;
  }
  if (o.scored) KeepScored(set, c);
  if (o.keep >= 0) c.ReduceWeightVector(static_cast<ULONG>(o.keep), 0.0);
  c.SetB(c.GetB() + o.shift);
  fprintf(stderr, "qortrain: %s: %lu messages (%lu positive), b = %.6g, %lu weights\n", what,
          static_cast<unsigned long>(set.GetRecordCount()), static_cast<unsigned long>(set.GetClassCount(1)), c.GetB(),
          static_cast<unsigned long>(c.GetWeights().GetCount()));
  return 0;
}

// Writes a trained classifier to out: serialized, then written beside out
// and renamed over it, so that a failure or an ending signal leaves no
// half-written data file under the real name (nor beside it).
int WriteClassifier(CNGramsTextClassifier& c, const std::string& out) {
  std::string bytes;
  const HRESULT hr = qortools::SerializedBytes([&](IStream* s) { return c.SerializeWrite(s); }, &bytes);
  if (FAILED(hr)) {
    fprintf(stderr, "qortrain: cannot write %s: %s\n", qortools::ShownName(out).c_str(),
            qortools::ResultText(hr).c_str());
    return 2;
  }
  if (const int error = qortools::WriteWholeFile(out, bytes, qortools::kReplace)) {
    fprintf(stderr, "qortrain: cannot write %s: %s\n", qortools::ShownName(out).c_str(), strerror(error));
    return 2;
  }
  return 0;
}

// Trains one classifier and writes it to out.
int TrainAndWrite(const Options& o, const std::string& negative, const std::string& positive, const std::string& out,
                  const char* what) {
  CNGramsTextClassifier c(5);
  const int status = TrainOne(o, negative, positive, what, c);
  return status != 0 ? status : WriteClassifier(c, out);
}

// The engine's spam value of a message file with the spam classifier that
// mail loaded: the mail classifier's value of the message's features and
// clean text, whatever text the model was trained on. -HUGE_VAL for a
// message that cannot be read or parsed, which the engine gives no score
// (so it is never taken for spam).
// metric, when given, receives the metric of the message's features (-HUGE_VAL
// with the value).
double Score(const CMailClassifier& mail, const std::string& path, double* metric = nullptr) {
  if (metric != nullptr) *metric = -HUGE_VAL;
  TSTRING bytes;
  if (bytes.ReadFile(path.c_str()) != 0) return -HUGE_VAL;
  CMailFeatureExtractor taken(nullptr);
  if (taken.ExtractFeatures(bytes.c_str(), static_cast<ULONG>(bytes.GetLength()), nullptr) != S_OK) return -HUGE_VAL;
  if (metric != nullptr) {
    TSTRING present;
    *metric = mail.SpamTestMetric(taken.features, present);
  }
  return mail.ClassifySpam(taken, nullptr);
}

// Whether the engine scores a value as spam: its integer score above 0.
bool ScoredSpam(double value) {
  return value != -HUGE_VAL && Misc::ConvertScoreNoThrow(value) > 0;
}

// 1 - AUC of the values (spam above ham is right; ties count half).
double OneMinusAuc(std::vector<std::pair<double, int>> scored) {
  std::sort(scored.begin(), scored.end());
  double right = 0, hamBelow = 0, spamAll = 0;
  for (size_t i = 0; i < scored.size();) {
    double ham = 0, spam = 0;
    size_t j = i;
    for (; j < scored.size() && scored[j].first == scored[i].first; ++j) (scored[j].second > 0 ? spam : ham) += 1;
    right += spam * (hamBelow + 0.5 * ham);
    hamBelow += ham;
    spamAll += spam;
    i = j;
  }
  const double pairs = spamAll * hamBelow;
  return pairs == 0 ? 0.0 : 1.0 - right / pairs;
}

// K-fold cross-validation of the spam classifier over the given messages:
// each class is dealt into K folds in an order fixed by the seed; each fold
// is scored by the classifier trained on the others.
int CrossValidate(const Options& o, int folds, bool listOnly, FILE* scores, const std::vector<std::string>& hamDirs,
                  const std::vector<std::string>& spamDirs, const std::string& work) {
  std::vector<std::string> files[2];
  if (!ListFolders(hamDirs, files[0]) || !ListFolders(spamDirs, files[1])) return 2;
  std::vector<int> foldOf[2];
  for (int k = 0; k < 2; ++k) {
    std::vector<size_t> order(files[k].size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 rng(o.seed + k);
    std::shuffle(order.begin(), order.end(), rng);
    foldOf[k].assign(files[k].size(), 0);
    for (size_t i = 0; i < order.size(); ++i) foldOf[k][order[i]] = static_cast<int>(i % folds);
  }
  if (listOnly) {
    for (int k = 0; k < 2; ++k)
      for (size_t i = 0; i < files[k].size(); ++i) printf("%d\t%s\t%s\n", foldOf[k][i], k ? "spam" : "ham", files[k][i].c_str());
    return 0;
  }
  std::vector<std::pair<double, int>> all;
  long fpAll = 0, fnAll = 0;
  printf("fold  ham  spam  false-pos  false-neg  1-AUC\n");
  for (int f = 0; f < folds; ++f) {
    std::vector<std::string> train[2];
    std::vector<std::pair<std::string, int>> test;
    for (int k = 0; k < 2; ++k)
      for (size_t i = 0; i < files[k].size(); ++i) {
        if (foldOf[k][i] == f)
          test.push_back({files[k][i], k == 0 ? -1 : 1});
        else
          train[k].push_back(files[k][i]);
      }
    const std::string ham = work + "/cv" + std::to_string(f) + "ham", spam = work + "/cv" + std::to_string(f) + "spam";
    Select(o, train[0]);
    Select(o, train[1]);
    Balance(o, train[0], train[1].size());
    if (!StageFiles(ham, Copies(train[0], o.hamCopies)) || !StageFiles(spam, train[1])) return 2;
    CNGramsTextClassifier c(5);
    const std::string what = "fold " + std::to_string(f);
    int status = TrainOne(o, ham, spam, what.c_str(), c);
    // The fold's model is scored as the engine scores mail: written, loaded
    // by a mail classifier and given each message's features and text.
    const std::string modelDir = work + "/cv" + std::to_string(f) + "model";
    if (status == 0 && mkdir(modelDir.c_str(), 0700) != 0) status = 2;
    if (status == 0) status = WriteClassifier(c, modelDir + "/Qor.bin");
    if (status != 0) return status;
    CMailClassifier mail;
    const std::string model = modelDir + "/Qor.bin";
    const HRESULT loaded = mail.LoadData(model.c_str());
    if (FAILED(loaded)) {
      fprintf(stderr, "qortrain: cannot read %s: code 0x%08X\n", qortools::ShownName(model).c_str(),
              static_cast<unsigned>(loaded));
      return 2;
    }
    std::vector<std::pair<double, int>> scored;
    long fp = 0, fn = 0, nHam = 0, nSpam = 0;
    for (const auto& t : test) {
      double metric = 0;
      const double v = Score(mail, t.first, &metric);
      scored.push_back({v, t.second});
      if (scores != nullptr)
        fprintf(scores, "%d\t%s\t%.9g\t%.9g\t%s\n", f, t.second > 0 ? "spam" : "ham", v, metric, t.first.c_str());
      if (t.second > 0) {
        ++nSpam;
        fn += !ScoredSpam(v);
      } else {
        ++nHam;
        fp += ScoredSpam(v);
      }
    }
    printf("%4d %4ld %5ld %10ld %10ld  %.5f\n", f, nHam, nSpam, fp, fn, OneMinusAuc(scored));
    fflush(stdout);
    fpAll += fp;
    fnAll += fn;
    all.insert(all.end(), scored.begin(), scored.end());
  }
  printf(" all %4zu %5zu %10ld %10ld  %.5f\n", files[0].size(), files[1].size(), fpAll, fnAll, OneMinusAuc(all));
  return 0;
}

// ---- stamp ----

// FNV-1a, 64 bits.
class CDigest {
 public:
  void Add(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) m_value = (m_value ^ p[i]) * 0x100000001b3ULL;
  }
  void AddNumber(unsigned long long x) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(x >> (8 * i));
    Add(bytes, sizeof bytes);
  }
  unsigned long long Value() const { return m_value; }

 private:
  unsigned long long m_value = 0xcbf29ce484222325ULL;
};

unsigned long long TextDigest(const TSTRING& text) {
  CDigest digest;
  digest.Add(text.c_str(), static_cast<size_t>(text.GetLength()));
  return digest.Value();
}

// The shortest decimal form that reads back as x.
std::string Number(double x) {
  char text[64];
  for (int digits = 15; digits <= 17; ++digits) {
    snprintf(text, sizeof text, "%.*g", digits, x);
    if (strtod(text, nullptr) == x) break;
  }
  return text;
}

// The options that shape a model, as they are taken.
std::string OptionsText(const Options& o) {
  std::string out = "--c " + Number(o.C) + " --tolerance " + Number(o.tolerance);
  out += o.keep >= 0 ? " --keep " + std::to_string(o.keep) : " --keep all";
  out += o.update == CNGramsTextClassifier::NO_UPDATE_NUMBER ? " --update none" : " --update " + std::to_string(o.update);
  out += " --seed " + std::to_string(o.seed) + " --shift " + Number(o.shift);
  out += o.balance > 0 ? " --balance " + Number(o.balance) : " --balance all";
  if (o.minWords > 0) out += " --min-words " + std::to_string(o.minWords);
  if (o.distinct) out += " --distinct";
  if (o.hamCopies != 1) out += " --ham-copies " + std::to_string(o.hamCopies);
  if (o.scored) out += " --scored";
  const TextMode mode = CMessageDataSet::ms_mode;
  out += mode == TEXT_EXTRACTED ? " --text extracted" : mode == TEXT_WHOLE ? " --text whole" : mode == TEXT_BOTH ? " --text both" : " --text body";
  return out;
}

// Prints the stamp of the classes' messages; 2 when a folder cannot be read.
int PrintStamp(const Options& o, const std::vector<std::pair<std::string, std::vector<std::string>>>& classes) {
  CDigest digest;
  std::string counts;
  for (const auto& c : classes) {
    std::vector<std::string> files;
    if (!ListFolders(c.second, files)) return 2;
    counts += (counts.empty() ? "" : " ") + c.first + " " + std::to_string(files.size());
    digest.Add(c.first.c_str(), c.first.size() + 1);
    digest.AddNumber(files.size());
    for (const std::string& f : files) {
      TSTRING text;
      const bool read = text.ReadFile(f.c_str()) == 0 && CMessageDataSet::TextOf(text);
      // A message without text and one that cannot be read differ.
      digest.AddNumber(read ? static_cast<unsigned long long>(text.GetLength()) : ~0ULL);
      if (read) digest.Add(text.c_str(), static_cast<size_t>(text.GetLength()));
    }
  }
  printf("qortrain stamp 1\noptions %s\n%s\ntext %016llx\n", OptionsText(o).c_str(), counts.c_str(), digest.Value());
  return 0;
}

// ---- the output folder ----

// Makes OUTDIR (and the folders above it) when missing and tries a file in
// it; what stands in the way, or "".
std::string PrepareOutDir(const std::string& dir) {
  for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      return "cannot make the folder " + part + ": " + strerror(errno);
    if (at == std::string::npos) break;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return "cannot use " + dir + ": " + strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
  std::string probe = dir + "/.qortrainXXXXXX";
  const int fd = qortools::MakeOwnFile(&probe);
  if (fd < 0) return "cannot write in " + dir + ": " + strerror(errno);
  close(fd);
  qortools::RemoveOwn(probe);
  return "";
}

// A category is trained against every other message given: a message that
// is also among the others would be both. *shared: the first such message
// named, or "". False when a folder cannot be read (told).
bool FindSharedCategoryMessage(const std::vector<std::string>& ham, const std::vector<std::string>& spam,
                               const std::vector<std::pair<unsigned, std::vector<std::string>>>& categories,
                               std::string* shared) {
  shared->clear();
  if (categories.empty()) return true;
  std::map<FileId, std::pair<std::string, std::string>> owners;  // class and path of each message
  auto add = [&](const std::string& what, const std::vector<std::string>& dirs, bool check) {
    std::vector<std::string> files;
    if (!ListFolders(dirs, files)) return false;
    for (const std::string& f : files) {
      struct stat st;
      if (stat(f.c_str(), &st) != 0) continue;
      const auto known = owners.emplace(FileId{st.st_dev, st.st_ino}, std::make_pair(what, f));
      if (!known.second && check && known.first->second.first != what) {
        *shared = what + " shares a message with " + known.first->second.first + ": " + f +
                  (f == known.first->second.second ? "" : " is " + known.first->second.second) +
                  " (a category's messages are trained against all the others)";
        return true;
      }
    }
    return true;
  };
  if (!add("--ham", ham, false) || !add("--spam", spam, false)) return false;
  for (const auto& c : categories) {
    if (!add("--category " + std::to_string(c.first), c.second, true)) return false;
    if (!shared->empty()) break;
  }
  return true;
}

// An empty script catalogue in OUTDIR when it has none, so that the engine
// opens the folder as its data directory; 0, or 2 when it cannot be written.
int WriteEmptyCatalogue(const std::string& dir) {
  const std::string path = dir + "/SieveCatalog.xml";
  static const char kEmpty[] = "<?xml version=\"1.0\"?>\n<SieveScripts USN=\"0\">\n</SieveScripts>\n";
  // A catalogue that is there is kept; none is ever half written.
  const int error = qortools::WriteWholeFile(path, kEmpty, qortools::kKeep);
  if (error == EEXIST) return 0;
  if (error != 0) {
    fprintf(stderr, "qortrain: cannot write %s: %s\n", qortools::ShownName(path).c_str(), strerror(error));
    return 2;
  }
  fprintf(stderr, "qortrain: wrote an empty script catalogue, %s\n", qortools::ShownName(path).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qortools::RemoveOnSignal();
  Options o;
  const char* logFile = nullptr;
  const char* scoresFile = nullptr;
  bool quiet = false;
  bool listFolds = false;
  bool stampOnly = false;
  long folds = 0;
  for (int k = 1; k < argc; ++k) {
    if (qortools::IsHelp(argv[k])) return qortools::PrintHelp((std::string(kUsage) + kOptions).c_str());
  }
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    const std::string flag = argv[i];
    if (flag == "--ham" || flag == "--spam" || flag == "--category") break;
    if (flag == "--quiet" || flag == "--list-folds" || flag == "--stamp") {
      (flag == "--quiet" ? quiet : flag == "--stamp" ? stampOnly : listFolds) = true;
      continue;
    }
    if (flag == "--distinct" || flag == "--scored") {
      (flag == "--distinct" ? o.distinct : o.scored) = true;
      continue;
    }
    if (flag == "--body" || flag == "--whole" || flag == "--both") {
      CMessageDataSet::ms_mode = flag == "--body" ? TEXT_BODY : flag == "--both" ? TEXT_BOTH : TEXT_WHOLE;
      continue;
    }
    static const char* const kValued[] = {"--c", "--tolerance", "--keep", "--update", "--shift", "--balance",
                                          "--min-words", "--ham-copies", "--seed", "--cv", "--log", "--scores"};
    if (std::find_if(std::begin(kValued), std::end(kValued), [&](const char* v) { return flag == v; }) ==
        std::end(kValued))
      return UsageError("unknown option '" + flag + "'");
    if (i + 1 >= argc) return UsageError("option '" + flag + "' needs a value");
    const char* value = argv[++i];
    const std::string quoted = flag + ": '" + value + "'";
    double number = 0;
    unsigned long long whole = 0;
    if (flag == "--log" || flag == "--scores") {
      (flag == "--log" ? logFile : scoresFile) = value;
    } else if (flag == "--c" || flag == "--tolerance" || flag == "--shift" || flag == "--balance") {
      if (!ParseDouble(value, number)) return UsageError(quoted + " is not a number");
      if (flag == "--balance" && number < 0) return UsageError(quoted + " is not a number of 0 or more");
      (flag == "--c" ? o.C : flag == "--tolerance" ? o.tolerance : flag == "--shift" ? o.shift : o.balance) = number;
    } else if (flag == "--update" || flag == "--seed") {
      if (!ParseUnsigned(value, 0, 0xFFFFFFFFull, whole)) return UsageError(quoted + " is not a whole number of 32 bits");
      if (flag == "--update")
        o.update = static_cast<ULONG>(whole);
      else
        o.seed = static_cast<unsigned>(whole);
    } else if (flag == "--keep" || flag == "--min-words") {
      if (!ParseUnsigned(value, 10, flag == "--keep" ? 0x7FFFFFFFull : 0xFFFFFFFFull, whole))
        return UsageError(quoted + " is not a whole number of 0 or more");
      if (flag == "--keep")
        o.keep = static_cast<long>(whole);
      else
        o.minWords = static_cast<ULONG>(whole);
    } else if (flag == "--ham-copies") {
      if (!ParseUnsigned(value, 10, 16, whole) || whole < 1) return UsageError(quoted + " is not a whole number from 1 to 16");
      o.hamCopies = static_cast<ULONG>(whole);
    } else {  // --cv
      if (!ParseUnsigned(value, 10, 0x7FFFFFFFull, whole) || whole < 2)
        return UsageError(quoted + " is not a number of folds of 2 or more");
      folds = static_cast<long>(whole);
    }
  }
  if (stampOnly && folds > 0) return UsageError("--stamp and --cv do not go together");
  std::string outDir;
  if (folds == 0 && !stampOnly) {
    if (i >= argc || strncmp(argv[i], "--", 2) == 0) return UsageError("OUTDIR is missing");
    outDir = argv[i++];
  }

  // Folders by class: "ham", "spam" and the category numbers.
  std::vector<std::string> ham, spam;
  std::vector<std::pair<unsigned, std::vector<std::string>>> categories;
  std::vector<std::string>* into = nullptr;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ham") {
      into = &ham;
    } else if (a == "--spam") {
      into = &spam;
    } else if (a == "--category") {
      if (i + 1 >= argc) return UsageError("--category needs a number and folders");
      unsigned long long number = 0;
      if (!ParseUnsigned(argv[++i], 10, 0xFFFFFFFFull, number))
        return UsageError(std::string("--category: '") + argv[i] + "' is not a category number");
      categories.push_back({static_cast<unsigned>(number), {}});
      into = &categories.back().second;
    } else if (into == nullptr) {
      return UsageError("'" + a + "' stands before --ham, --spam or --category");
    } else {
      into->push_back(a);
    }
  }
  if (ham.empty() || spam.empty()) return UsageError("--ham and --spam folders are needed");
  for (auto& c : categories)
    if (c.second.empty()) return UsageError("--category " + std::to_string(c.first) + " has no folder");
  if (stampOnly) {
    std::vector<std::pair<std::string, std::vector<std::string>>> classes = {{"ham", ham}, {"spam", spam}};
    for (auto& c : categories) classes.push_back({"category-" + std::to_string(c.first), c.second});
    const int status = PrintStamp(o, classes);
    return qortools::OutputWritten("qortrain") ? status : 2;
  }
  if (folds == 0) {
    // Before minutes of training: a place for the files, and classes that
    // can be told apart.
    std::string problem = PrepareOutDir(outDir);
    if (problem.empty() && !FindSharedCategoryMessage(ham, spam, categories, &problem)) return 2;
    if (!problem.empty()) {
      fprintf(stderr, "qortrain: %s\n", problem.c_str());
      return 2;
    }
  }

  // The staged links, the cross-validation's models: all in a folder of
  // the run's own, which an ending signal removes too.
  std::string cause;
  const std::string work = qortools::MakeOwnFolder("/tmp", "qortrain", &cause);
  if (work.empty()) {
    fprintf(stderr, "qortrain: cannot make a working folder in /tmp: %s\n", cause.c_str());
    return 2;
  }
  OpenLogSystem(1);
  SetLogLevel(logFile != nullptr ? 8 | 16 : 16);
  if (logFile != nullptr) SetOutLogFile(logFile);
  g_bar = !quiet && isatty(2);
  SetExternReportEvent(OnLog);

  int status = 0;
  if (folds > 0) {
    FILE* scores = scoresFile != nullptr ? fopen(scoresFile, "w") : nullptr;
    if (scoresFile != nullptr && scores == nullptr) {
      fprintf(stderr, "qortrain: cannot write %s: %s\n", qortools::ShownName(scoresFile).c_str(), strerror(errno));
      status = 2;
    } else {
      status = CrossValidate(o, static_cast<int>(folds), listFolds, scores, ham, spam, work);
    }
    if (scores != nullptr && (fflush(scores) != 0 || ferror(scores) || fclose(scores) != 0) && status == 0) {
      fprintf(stderr, "qortrain: cannot write %s: %s\n", qortools::ShownName(scoresFile).c_str(), strerror(errno));
      status = 2;
    }
    if (!qortools::OutputWritten("qortrain")) status = 2;
    categories.clear();
  } else {
    std::vector<std::string> hamFiles, spamFiles;
    if (!ListFolders(ham, hamFiles) || !ListFolders(spam, spamFiles)) {
      status = 2;
    } else {
      Select(o, hamFiles);
      Select(o, spamFiles);
      Balance(o, hamFiles, spamFiles.size());
      if (!StageFiles(work + "/ham", Copies(hamFiles, o.hamCopies)) || !StageFiles(work + "/spam", spamFiles))
        status = 2;
    }
  }
  if (status == 0 && folds == 0)
    status = TrainAndWrite(o, work + "/ham", work + "/spam", outDir + "/Qor.bin", "spam");
  for (size_t k = 0; status == 0 && k < categories.size(); ++k) {
    // The category's messages against every other message given.
    std::vector<std::string> others = ham;
    others.insert(others.end(), spam.begin(), spam.end());
    for (size_t m = 0; m < categories.size(); ++m)
      if (m != k) others.insert(others.end(), categories[m].second.begin(), categories[m].second.end());
    const std::string number = std::to_string(categories[k].first);
    if (!Stage(work + "/not" + number, others) || !Stage(work + "/cat" + number, categories[k].second)) {
      status = 2;
      break;
    }
    status = TrainAndWrite(o, work + "/not" + number, work + "/cat" + number, outDir + "/Qor_" + number + ".bin",
                      ("category " + number).c_str());
  }
  if (status == 0 && folds == 0) status = WriteEmptyCatalogue(outDir);
  qortools::RemoveOwn(work);
  SetExternReportEvent(nullptr);
  CloseLogSystem();
  return status;
}
