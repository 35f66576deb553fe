// The XML catalogue store against catalogues and data folders built to hurt
// it: a catalogue names a file or a URL (external entities, an external
// DTD), expands entities without end (nested, quadratic), is malformed, or
// something that is no regular file stands where the catalogue or a script
// file should be. Each is refused at once, in bounded memory, with nothing
// named inside it opened or fetched: the FIFOs hold bytes for a reader that
// must never come (common/heldfifo.h), and a loopback listener would hold
// any connection made to it. A read that could reach either runs where a
// wait cannot hold the test (RunUnblocked): a reader that waited for more
// of a FIFO, or for an answer, fails the test at once, saying so. A
// catalogue that failed is not read again until the file changes, and no
// path leaks memory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>

#include "common/allocprobe.h"
#include "common/boundedwait.h"
#include "common/cputime.h"
#include "common/heldfifo.h"
#include "common/tempdir.h"
#include "filter/sievexml.h"
#include "sieve/sieveresults.h"

using namespace telsor;
using telsor_test::CHeldFifo;
using telsor_test::ReadFileBytes;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

std::string Str(const TSTRING& s) { return std::string(s.c_str(), s.GetLength()); }

// Bytes this process has read through read() and its kin so far.
size_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  size_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// A TCP listener on the loopback; a connection made to it waits in its queue.
class CListener {
 public:
  CListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_fd, 8) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(m_fd);
      m_fd = -1;
      return;
    }
    m_port = ntohs(address.sin_port);
  }
  ~CListener() {
    if (m_fd >= 0) close(m_fd);
  }
  CListener(const CListener&) = delete;
  CListener& operator=(const CListener&) = delete;
  int Port() const { return m_port; }
  bool Ready() const { return m_fd >= 0; }
  bool ConnectionWaiting() const {
    pollfd p = {m_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};

class HostileCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(madeData);
    ASSERT_TRUE(fifo.Ready());
    ASSERT_TRUE(listener.Ready());
    ASSERT_EQ(store.Initialize(Data().c_str(), nullptr), 0u);
  }
  std::string Data() const { return dir / "data"; }
  std::string Catalog() const { return Data() + "/SieveCatalog.xml"; }
  // The list fetch of a store; a failure leaves the list empty.
  HRESULT Fetch(CSieveXML& s) {
    CListSieveScriptInfo list;
    HRESULT hr = s.GetListScriptInfo(list, nullptr, nullptr);
    if (hr != S_OK) {
      EXPECT_EQ(list.GetCount(), 0);
    }
    return hr;
  }
  // The same of a new store on the data folder (so that nothing it kept
  // answers), with its description.
  HRESULT FetchAnew(std::string* why = nullptr) {
    CSieveXML fresh;
    EXPECT_EQ(fresh.Initialize(Data().c_str(), nullptr), 0u);
    const HRESULT hr = Fetch(fresh);
    if (why != nullptr) *why = Str(fresh.GetErrDescription());
    return hr;
  }
  // FetchAnew where a read that waits cannot hold the test (RunUnblocked):
  // its result, a blank and the description, or the words of a block.
  std::string FetchAnewUnblocked(const std::string& what) {
    return telsor_test::RunUnblocked("the read of a catalogue with " + what, [&] {
      std::string why;
      const HRESULT hr = FetchAnew(&why);
      return Code(hr) + " " + why;
    });
  }
  static std::string Code(HRESULT hr) { return std::to_string(static_cast<DWORD>(hr)); }

  TempDir dir;
  bool madeData = mkdir((dir / "data").c_str(), 0755) == 0;
  CHeldFifo fifo{dir / "data/fifo", "<SieveScripts/>"};
  CListener listener;
  CSieveXML store;
};

TEST_F(HostileCatalogTest, NothingNamedInsideIsOpenedOrExpanded) {
  const std::string port = std::to_string(listener.Port());
  std::string laughs = "<!ENTITY a0 \"ha\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&a" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  std::string references;
  for (int i = 0; i < 4000; ++i) references += "&b;";
  struct Case {
    const char* what;
    std::string catalog;
  } cases[] = {
      {"external entity naming a FIFO",
       "<!DOCTYPE SieveScripts [<!ENTITY x SYSTEM \"fifo\">]><SieveScripts>&x;</SieveScripts>"},
      {"external entity by a file URL",
       "<!DOCTYPE SieveScripts [<!ENTITY x SYSTEM \"file://" + Data() + "/fifo\">]><SieveScripts>&x;</SieveScripts>"},
      {"external parameter entity",
       "<!DOCTYPE SieveScripts [<!ENTITY % p SYSTEM \"fifo\"> %p;]><SieveScripts/>"},
      {"external DTD on the loopback",
       "<!DOCTYPE SieveScripts SYSTEM \"http://127.0.0.1:" + port + "/x.dtd\"><SieveScripts/>"},
      {"external DTD in the folder", "<!DOCTYPE SieveScripts SYSTEM \"fifo\"><SieveScripts/>"},
      {"nested entities, ten to the ninth", "<!DOCTYPE SieveScripts [" + laughs + "]><SieveScripts USN=\"&a9;\"/>"},
      {"quadratic expansion", "<!DOCTYPE SieveScripts [<!ENTITY b \"" + std::string(50000, 'x') +
                                  "\">]><SieveScripts USN=\"" + references + "\"/>"},
      {"an internal entity alone", "<!DOCTYPE SieveScripts [<!ENTITY n \"1\">]><SieveScripts USN=\"&n;\"/>"},
  };
  // Each refusal costs about what reading a plain catalogue does (in CPU
  // time, timed in turns: GrowthRatio): far less than expanding or fetching
  // anything. And holds at its peak about what reading a plain catalogue
  // does (the XML library's set-up and its reserve, some 3 MiB), each read
  // measured alone.
  const std::string plainCatalog = "<?xml version=\"1.0\"?>\n<SieveScripts/>\n";
  WriteFileBytes(Catalog(), plainCatalog);
  const size_t plainPeak = telsor_test::PeakOf([&] { EXPECT_EQ(FetchAnew(), S_OK); });
  TempDir plainDir;
  ASSERT_EQ(mkdir((plainDir / "data").c_str(), 0755), 0);
  WriteFileBytes(plainDir / "data/SieveCatalog.xml", plainCatalog);
  auto fetchPlain = [&] {
    CSieveXML fresh;
    EXPECT_EQ(fresh.Initialize((plainDir / "data").c_str(), nullptr), 0u);
    EXPECT_EQ(Fetch(fresh), S_OK);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Catalog(), "<?xml version=\"1.0\"?>\n" + c.catalog + "\n");
    // First where a wait cannot hold the test: a read of the FIFO or of
    // the listener would wait for ever, and leaves nothing to go on with.
    const std::string said = FetchAnewUnblocked(c.what);
    ASSERT_EQ(said.rfind(Code(E_SIEVE_EXCEPTION) + " ", 0), 0u) << said;
    EXPECT_TRUE(fifo.Untouched());
    EXPECT_FALSE(listener.ConnectionWaiting());
    // The parser's own words, with where it stopped: the document type.
    const std::string why = said.substr(said.find(' ') + 1);
    EXPECT_EQ(why.rfind("Error during parsing: '" + Catalog() + "', line 2, column ", 0), 0u) << why;
    EXPECT_GT(why.size(), why.find(": ", why.find("column")) + 2) << why;

    const double ratio =
        telsor_test::GrowthRatio(fetchPlain, [&] { EXPECT_EQ(FetchAnew(), E_SIEVE_EXCEPTION); });
    std::cout << c.what << ": " << ratio << " times a plain catalogue\n";
    EXPECT_LT(ratio, 16) << "the refusal costs " << ratio << " times reading a plain catalogue";
    // Nothing expands: a refusal holds no more than a plain read, where an
    // expansion holds hundreds of MiB.
    const size_t peak = telsor_test::PeakOf([&] { EXPECT_EQ(FetchAnew(), E_SIEVE_EXCEPTION); });
    std::cout << c.what << ": " << peak << " bytes at the peak, a plain catalogue " << plainPeak << "\n";
    EXPECT_LT(peak, plainPeak + (size_t(1) << 20)) << "bytes held at the peak of one refusal, against " << plainPeak
                                                   << " of a plain read";
    EXPECT_TRUE(fifo.Untouched());
    EXPECT_FALSE(listener.ConnectionWaiting());
  }
}

TEST_F(HostileCatalogTest, MalformedCatalogsNameTheParsersMessageAndPlace) {
  struct Case {
    const char* what;
    std::string catalog;
    std::string place;  // "line L, column C"
  } cases[] = {
      {"unclosed element", "<SieveScripts>\n<Script ID=\"a\">\n</SieveScripts>\n", "line 3, column 3"},
      {"text after the root", "<SieveScripts/>\ntrailing", "line 2, column 1"},
      {"empty file", "", "line 1, column 1"},
      {"a bad attribute", "<SieveScripts USN=5/>", "line 1, column 19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Catalog(), c.catalog);
    std::string why;
    EXPECT_EQ(FetchAnew(&why), E_SIEVE_EXCEPTION);
    const std::string prefix = "Error during parsing: '" + Catalog() + "', " + c.place + ": ";
    EXPECT_EQ(why.rfind(prefix, 0), 0u) << why;
    EXPECT_GT(why.size(), prefix.size()) << why;
  }
}

TEST_F(HostileCatalogTest, AFailedCatalogIsNotReadAgainUntilItChanges) {
  // A large catalogue broken at its very end: each parse reads all of it.
  std::string big = "<SieveScripts>\n";
  for (int i = 0; i < 4000; ++i) big += "<!-- filler filler filler filler filler filler -->\n";
  big += "<Script>\n";
  WriteFileBytes(Catalog(), big);
  size_t before = BytesRead();
  EXPECT_EQ(Fetch(store), E_SIEVE_EXCEPTION);
  const std::string why = Str(store.GetErrDescription());
  EXPECT_GE(BytesRead() - before, big.size());
  // Asked again (any user, any domain): the same answer, the file unread.
  for (const char* user : {"", "alice", "bob"}) {
    before = BytesRead();
    CListSieveScriptInfo list;
    EXPECT_EQ(store.GetListScriptInfo(list, user, nullptr), E_SIEVE_EXCEPTION);
    EXPECT_LT(BytesRead() - before, size_t(4096));
    EXPECT_EQ(Str(store.GetErrDescription()), why);
  }
  // The file changes: it is read again; mended, it is taken.
  WriteFileBytes(Catalog(), big);
  before = BytesRead();
  EXPECT_EQ(Fetch(store), E_SIEVE_EXCEPTION);
  EXPECT_GE(BytesRead() - before, big.size());
  WriteFileBytes(Catalog(), "<SieveScripts><Script ID=\"a1\"/></SieveScripts>");
  CListSieveScriptInfo list;
  EXPECT_EQ(store.GetListScriptInfo(list, nullptr, nullptr), S_OK);
  EXPECT_EQ(list.GetCount(), 1);
  // A script file the catalogue names that cannot be written fails it the
  // same way, until the catalogue changes.
  const std::string writes = "<SieveScripts><Script ID=\"w1\"><![CDATA[YWNh]]></Script></SieveScripts>";
  WriteFileBytes(Catalog(), writes);
  ASSERT_EQ(mkdir((Data() + "/TW1.dat").c_str(), 0755), 0);
  EXPECT_EQ(store.ClearCacheAllScriptInfo(), S_OK);
  EXPECT_EQ(Fetch(store), E_SIEVE_EXCEPTION);
  ASSERT_EQ(rmdir((Data() + "/TW1.dat").c_str()), 0);
  EXPECT_EQ(Fetch(store), E_SIEVE_EXCEPTION);
  WriteFileBytes(Catalog(), writes);
  EXPECT_EQ(Fetch(store), S_OK);
  EXPECT_EQ(ReadFileBytes(Data() + "/TW1.dat"), "YWNh");
}

TEST_F(HostileCatalogTest, AScriptFileThatCannotBeWrittenFailsTheCatalogueOnce) {
  // Many records, the last with an identifier too long for a file name
  // (ENAMETOOLONG): every call would parse the whole catalogue again.
  std::string big = "<SieveScripts>\n";
  for (int i = 0; i < 4000; ++i) big += "<Script ID=\"r" + std::to_string(i) + "\"><USN>1</USN></Script>\n";
  big += "<Script ID=\"" + std::string(300, 'x') + "\"><![CDATA[YWNh]]></Script>\n</SieveScripts>\n";
  WriteFileBytes(Catalog(), big);
  size_t before = BytesRead();
  EXPECT_EQ(Fetch(store), E_SIEVE_EXCEPTION);
  const std::string why = Str(store.GetErrDescription());
  EXPECT_EQ(why, "Unexpected exception during parsing: '" + Catalog() + "'");
  EXPECT_GE(BytesRead() - before, big.size());
  for (int call = 0; call < 3; ++call) {
    before = BytesRead();
    EXPECT_EQ(Fetch(store), E_SIEVE_EXCEPTION);
    EXPECT_LT(BytesRead() - before, size_t(4096));
    EXPECT_EQ(Str(store.GetErrDescription()), why);
  }
  // Another store in the process reads it for itself; a changed catalogue
  // is read again.
  EXPECT_EQ(FetchAnew(), E_SIEVE_EXCEPTION);
  big.replace(big.find(std::string(300, 'x')), 300, "x1");
  WriteFileBytes(Catalog(), big);
  EXPECT_EQ(Fetch(store), S_OK);
}

TEST_F(HostileCatalogTest, AScriptFileThatIsALinkIsNotFollowed) {
  // A file outside the data folder, named by a link where the script file
  // of a record goes (and by a link that names nothing).
  const std::string outside = dir / "outside.txt";
  WriteFileBytes(outside, "keep me\n");
  ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
  struct stat was;
  ASSERT_EQ(stat(outside.c_str(), &was), 0);
  ASSERT_EQ(symlink(outside.c_str(), (Data() + "/TL1.dat").c_str()), 0);
  ASSERT_EQ(symlink((dir / "nothing").c_str(), (Data() + "/TL2.dat").c_str()), 0);
  for (const char* id : {"l1", "l2"}) {
    SCOPED_TRACE(id);
    WriteFileBytes(Catalog(), std::string("<SieveScripts><Script ID=\"") + id +
                                  "\"><![CDATA[YWNh]]></Script></SieveScripts>");
    EXPECT_EQ(FetchAnew(), E_SIEVE_EXCEPTION);
  }
  struct stat is;
  ASSERT_EQ(stat(outside.c_str(), &is), 0);
  EXPECT_EQ(ReadFileBytes(outside), "keep me\n");
  EXPECT_EQ(is.st_mode, was.st_mode);
  EXPECT_EQ(is.st_mtim.tv_sec, was.st_mtim.tv_sec);
  EXPECT_EQ(is.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
  struct stat link;
  EXPECT_NE(stat((dir / "nothing").c_str(), &link), 0);  // the dangling link made nothing
  ASSERT_EQ(lstat((Data() + "/TL1.dat").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

TEST_F(HostileCatalogTest, NoRegularFileWhereOneShouldBe) {
  // The catalogue itself: a FIFO, a directory.
  const std::string elsewhere = dir / "other";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  CHeldFifo catalogFifo(elsewhere + "/SieveCatalog.xml", "<SieveScripts/>");
  ASSERT_TRUE(catalogFifo.Ready());
  CSieveXML other;
  ASSERT_EQ(other.Initialize(elsewhere.c_str(), nullptr), 0u);
  EXPECT_EQ(telsor_test::RunUnblocked("the read of a catalogue that is a FIFO", [&] { return Code(Fetch(other)); }),
            Code(E_SIEVE_OPEN_FAILED));
  EXPECT_TRUE(catalogFifo.Untouched());
  ASSERT_EQ(mkdir(Catalog().c_str(), 0755), 0);
  EXPECT_EQ(Fetch(store), E_SIEVE_OPEN_FAILED);
  ASSERT_EQ(rmdir(Catalog().c_str()), 0);
  EXPECT_EQ(Fetch(store), E_SIEVE_OPEN_FAILED);  // none at all

  // Script files: a directory (whose mode carries the writer's mark), a
  // FIFO. Each answer comes without waiting for the mark: a reader that
  // waited would sleep in steps of a tenth of a second for the whole wait
  // for the writer, thousands of times; the thread's own waits are counted.
  ASSERT_EQ(mkdir((Data() + "/TD1.dat").c_str(), 0755), 0);
  CHeldFifo scriptFifo(Data() + "/TF1.dat", "YWNh");
  ASSERT_TRUE(scriptFifo.Ready());
  // A twentieth of the sleeps of the whole wait.
  const long kFewWaits = 10 * static_cast<long>(CSieveXML::WAIT_FOR_WRITER_SECONDS) / 20;
  for (const char* id : {"d1", "f1"}) {
    SCOPED_TRACE(id);
    const std::string said = telsor_test::RunUnblocked(std::string("the read of script file ") + id, [&] {
      const long waits = telsor_test::VoluntaryWaits();
      TSTRING text;
      const HRESULT content = store.GetScriptContent(id, text);
      CSieveScript script;
      const HRESULT compiled = store.GetCompiledScript(id, script);
      return Code(content) + " " + Code(compiled) + " " + std::to_string(telsor_test::VoluntaryWaits() - waits);
    });
    ASSERT_EQ(said.rfind(Code(E_SIEVE_OPEN_FAILED) + " " + Code(E_SIEVE_OPEN_FAILED) + " ", 0), 0u) << said;
    EXPECT_LT(std::stol(said.substr(said.rfind(' ') + 1)), kFewWaits) << "waits";
  }
  EXPECT_TRUE(scriptFifo.Untouched());

  // A catalogue whose script text would go into the FIFO: refused, the
  // FIFO neither read nor written.
  WriteFileBytes(Catalog(), "<SieveScripts><Script ID=\"f1\"><![CDATA[YWNh]]></Script></SieveScripts>");
  EXPECT_EQ(telsor_test::RunUnblocked("the read of a catalogue whose script file is a FIFO",
                                      [&] { return Code(Fetch(store)); }),
            Code(E_SIEVE_EXCEPTION));
  EXPECT_TRUE(scriptFifo.Untouched());
}

#if defined(__SANITIZE_ADDRESS__)
const int kRounds = 5;
#else
const int kRounds = 50;
#endif

TEST_F(HostileCatalogTest, ErrorPathsKeepNoMemory) {
  const std::string port = std::to_string(listener.Port());
  const std::string broken[] = {
      "<!DOCTYPE SieveScripts SYSTEM \"http://127.0.0.1:" + port + "/x.dtd\"><SieveScripts/>",
      "<SieveScripts><Script></SieveScripts>",
      "",  // a directory in place of the catalogue
  };
  for (const std::string& catalog : broken) {
    SCOPED_TRACE(catalog);
    rmdir(Catalog().c_str());
    unlink(Catalog().c_str());
    if (catalog.empty()) {
      ASSERT_EQ(mkdir(Catalog().c_str(), 0755), 0);
    } else {
      WriteFileBytes(Catalog(), catalog);
    }
    // A read of the document type on the loopback would wait for ever for
    // an answer: the first read is where such a wait cannot hold the test.
    const std::string said = FetchAnewUnblocked("an error");
    ASSERT_FALSE(telsor_test::Blocked(said)) << said;
    ASSERT_NE(said.rfind(Code(S_OK) + " ", 0), 0u) << said;
    // Each round a new store parses the catalogue: a leak per parse adds up.
    auto round = [&] { EXPECT_NE(FetchAnew(), S_OK); };
    // (Under the sanitizers the leak checker sees every lost block at exit;
    // mallinfo2 counts only the C library's own heap.)
    for (int i = 0; i < 3; ++i) round();
    const size_t held = mallinfo2().uordblks;
    for (int i = 0; i < kRounds; ++i) round();
    // Chunks parked in the allocator's per-thread cache count as held: a
    // few kilobytes of slack, against 6.5 KB or more for a leak of 130 bytes
    // a parse.
    EXPECT_LT(mallinfo2().uordblks, held + 4096);
  }
  EXPECT_FALSE(listener.ConnectionWaiting());
}

}  // namespace
