// qorclassifier write [--form plain|gzip|cipher|original] [--update N] [--b B] OUT [TEXT...]
// qorclassifier show FILE [TEXT]
//
// write: makes an n-gram text classifier (n = 5) whose weights are the
//        unit-length sum of the unit 5-gram vectors of the TEXT files (none:
//        no weights), with threshold B (default 0) and update number N
//        (default none), and stores it in OUT in the given storage form:
//        plain (the "SCA" record, the default), gzip ("TLGZ" and a gzip
//        member of the record), cipher (the record through the position-byte
//        cipher) or original (the older "SVM" ... "NGTC" record, which has
//        no update number).
// show:  loads FILE in whichever form it has and prints its form, update
//        number, n, b and number of weights; with TEXT also the classifier's
//        value for that file's text.
// OUT is written beside itself and renamed over it once it is whole, so a
// failure (a full disk, a file-size limit) or an ending signal (SIGINT,
// SIGTERM, SIGQUIT or any other but a crash signal,
// tools/common/signalcleanup.h: the partial file is removed and the program
// ends by that signal) leaves the file that was there whole. Only regular files are read and
// written (a FIFO or a device is refused at once). Exit status: 0 done, 1
// the engine refused (its code and reason are printed), 2 a wrong command
// line, a file that cannot be read or written, or output that cannot be
// written.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "classify/ngramsclassifier.h"
#include "foundation/hglobalstream.h"
#include "foundation/gzfileasistream.h"
#include "foundation/regularfile.h"
#include "foundation/simplecipher.h"
#include "foundation/tstring.h"
#include "tools/common/commandline.h"
#include "tools/common/ownfiles.h"
#include "tools/common/resulttext.h"
#include "tools/common/shownname.h"
#include "tools/common/signalcleanup.h"

using namespace telsor;

namespace {

const char kUsage[] =
    "usage: qorclassifier write [--form plain|gzip|cipher|original] [--update N] [--b B] OUT [TEXT...]\n"
    "       qorclassifier show FILE [TEXT]\n";

const char kHelp[] =
    "write: an n-gram text classifier (n = 5) whose weights are the unit-length sum of the 5-gram\n"
    "       vectors of the TEXT files, with threshold B (default 0) and update number N (default\n"
    "       none), stored in OUT in the given form (default plain).\n"
    "show:  loads FILE and prints its form, update number, n, b and number of weights; with\n"
    "       TEXT also the classifier's value for that file's text.\n"
    "OUT is written beside itself and renamed over it once whole: a failure leaves the old file.\n"
    "Exit status: 0 done, 1 the engine refused, 2 a wrong command line, a file that cannot be\n"
    "read or written, or output that cannot be written.\n";

int UsageError(const std::string& message) { return qortools::UsageError("qorclassifier", message); }

bool ReadText(const char* path, TSTRING* text) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) {
    const int error = errno;
    fprintf(stderr, "qorclassifier: cannot read %s: %s\n", qortools::ShownName(path).c_str(),
            error == EINVAL ? "not a regular file" : strerror(error));
    return false;
  }
  close(fd);
  if (text->ReadFile(path) == 0) return true;
  fprintf(stderr, "qorclassifier: cannot read %s\n", qortools::ShownName(path).c_str());
  return false;
}

int Refused(const char* what, HRESULT hr) {
  fprintf(stderr, "qorclassifier: %s: %s\n", what, qortools::ResultText(hr).c_str());
  return 1;
}

// The record's bytes, written by the engine into a memory stream.
HRESULT RecordBytes(CNGramsTextClassifier& c, bool original, std::string* out) {
  return qortools::SerializedBytes(
      [&](IStream* s) {
        if (!original) return c.SerializeWrite(s);
        const BYTE ngtc[4] = {'N', 'G', 'T', 'C'};
        BYTE n[2] = {static_cast<BYTE>(c.GetLenNGrams()), static_cast<BYTE>(c.GetLenNGrams() >> 8)};
        CNGramsVector w = c.GetWeights();
        HRESULT hr;
        if (SUCCEEDED(hr = c.CSVMachine::Serialize(s, 1)) && SUCCEEDED(hr = s->Write(ngtc, 4, nullptr)) &&
            SUCCEEDED(hr = s->Write(n, 2, nullptr)))
          hr = w.Serialize(s, 1);
        return hr;
      },
      out);
}

// The record as a gzip file holds it: "TLGZ" and a gzip member of the
// record. Z_OK, or zlib's failure.
int Gzipped(const std::string& record, std::string* out) {
  z_stream z = {};
  // 15 + 16: a gzip header and trailer around the deflate stream.
  int rc = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return rc;
  out->assign(GZ_FILE_MAGIC, 4);
  const size_t head = out->size();
  out->resize(head + deflateBound(&z, static_cast<uLong>(record.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(record.data()));
  z.avail_in = static_cast<uInt>(record.size());
  z.next_out = reinterpret_cast<Bytef*>(&(*out)[head]);
  z.avail_out = static_cast<uInt>(out->size() - head);
  rc = deflate(&z, Z_FINISH);
  out->resize(head + z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? Z_OK : (rc == Z_OK ? Z_BUF_ERROR : rc);
}

// The record through the position-byte cipher, as the engine reads it.
std::string Ciphered(const std::string& record) {
  std::string out(record.size(), '\0');
  for (size_t i = 0; i < record.size(); ++i)
    out[i] = static_cast<char>(CSimpleCipher::Encipher(static_cast<BYTE>(record[i]), i));
  return out;
}

int Write(int argc, char** argv) {
  std::string form = "plain";
  ULONG update = CNGramsTextClassifier::NO_UPDATE_NUMBER;
  double b = 0.0;
  int i = 2;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i += 2) {
    const std::string flag = argv[i];
    if (flag != "--form" && flag != "--update" && flag != "--b") return UsageError("unknown option '" + flag + "'");
    if (i + 1 >= argc) return UsageError("option '" + flag + "' needs a value");
    const char* value = argv[i + 1];
    char* end = nullptr;
    if (flag == "--form") {
      form = value;
      if (form != "plain" && form != "gzip" && form != "cipher" && form != "original")
        return UsageError("--form: '" + form + "' is none of plain, gzip, cipher, original");
    } else if (flag == "--update") {
      errno = 0;
      const unsigned long long n = value[0] == '-' ? 0 : strtoull(value, &end, 0);
      if (end == nullptr || end == value || *end != '\0' || errno != 0 || n > 0xFFFFFFFFull)
        return UsageError(std::string("--update: '") + value + "' is not a whole number of 32 bits");
      update = static_cast<ULONG>(n);
    } else {
      b = strtod(value, &end);
      if (end == value || *end != '\0' || b != b) return UsageError(std::string("--b: '") + value + "' is not a number");
    }
  }
  if (i >= argc) return UsageError("OUT is missing");
  const char* out = argv[i++];
  struct stat st;
  if (stat(out, &st) == 0 && !S_ISREG(st.st_mode)) {
    fprintf(stderr, "qorclassifier: cannot write %s: not a regular file\n", qortools::ShownName(out).c_str());
    return 2;
  }

  CNGramsTextClassifier c(5);
  CNGramsVector w(5);
  for (; i < argc; ++i) {
    TSTRING text;
    if (!ReadText(argv[i], &text)) return 2;
    w += c.Text2Vector(text);
  }
  const double d = w.DotProduct();
  if (d > 0.0) w *= 1.0 / sqrt(d);
  c.SetWeights(w);
  c.SetB(b);
  c.SetUpdateNumber(update);

  std::string bytes;
  HRESULT hr = RecordBytes(c, form == "original", &bytes);
  if (FAILED(hr)) return Refused("record", hr);
  if (form == "gzip") {
    std::string gzipped;
    const int rc = Gzipped(bytes, &gzipped);
    if (rc != Z_OK) {
      fprintf(stderr, "qorclassifier: cannot compress the record: %s\n", zError(rc));
      return 2;
    }
    bytes.swap(gzipped);
  } else if (form == "cipher") {
    bytes = Ciphered(bytes);
  }
  // Written beside OUT and renamed over it: the old file stays whole until
  // the new one is.
  if (const int error = qortools::WriteWholeFile(out, bytes, qortools::kReplace)) {
    fprintf(stderr, "qorclassifier: cannot write %s: %s\n", qortools::ShownName(out).c_str(), strerror(error));
    return 2;
  }
  return 0;
}

const char* FormOf(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return "unreadable";
  unsigned char head[4] = {0, 0, 0, 0};
  size_t got = fread(head, 1, 4, f);
  fclose(f);
  if (got < 4) return "short";
  if (memcmp(head, "SCA", 4) == 0) return "plain";
  if (memcmp(head, "SVM", 4) == 0) return "original";
  if (memcmp(head, GZ_FILE_MAGIC, 4) == 0) return "gzip";
  return "cipher";
}

int Show(int argc, char** argv) {
  if (argc != 3 && argc != 4) return UsageError("show takes FILE and at most one TEXT");
  if (argv[2][0] == '-') return UsageError(std::string("unknown option '") + argv[2] + "'");
  CExtNGramsTextClassifier c;
  TSTRING why;
  HRESULT hr = c.LoadData(argv[2], &why);
  if (FAILED(hr)) {
    // A file that is not there is no refusal of the engine: its reason is empty.
    if (why.IsEmpty() && access(argv[2], F_OK) != 0) {
      fprintf(stderr, "qorclassifier: %s: %s\n", qortools::ShownName(argv[2]).c_str(), strerror(errno));
      return 1;
    }
    if (why.IsEmpty()) return Refused(qortools::ShownName(argv[2]).c_str(), hr);
    fprintf(stderr, "qorclassifier: %s refused: %s\n", qortools::ShownName(argv[2]).c_str(),
            qortools::ShownText(why.c_str()).c_str());
    return 1;
  }
  printf("form=%s\n", FormOf(argv[2]));
  if (c.GetUpdateNumber() == CNGramsTextClassifier::NO_UPDATE_NUMBER) {
    puts("update=none");
  } else {
    printf("update=%lu\n", static_cast<unsigned long>(c.GetUpdateNumber()));
  }
  printf("n=%u\nb=%.17g\nweights=%lu\n", static_cast<unsigned>(c.GetLenNGrams()), c.GetB(),
         static_cast<unsigned long>(c.GetWeights().GetCount()));
  if (argc == 4) {
    TSTRING text;
    if (!ReadText(argv[3], &text)) return 2;
    printf("value=%.17g\n", c.EvaluateText(text)[0]);
  }
  return qortools::OutputWritten("qorclassifier") ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  qortools::RemoveOnSignal();
  for (int i = 1; i < argc; ++i) {
    if (qortools::IsHelp(argv[i])) return qortools::PrintHelp((std::string(kUsage) + kHelp).c_str());
  }
  if (argc < 2) return UsageError("a command is missing (write or show)");
  if (strcmp(argv[1], "write") == 0) return Write(argc, argv);
  if (strcmp(argv[1], "show") == 0) return Show(argc, argv);
  if (argv[1][0] == '-') return UsageError(std::string("unknown option '") + argv[1] + "'");
  return UsageError(std::string("unknown command '") + argv[1] + "'");
}
