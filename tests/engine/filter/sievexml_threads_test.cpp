// Eight threads fetch lists and compiled scripts from one XML store (and
// from stores of their own) while the caches are cleared under them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/tempdir.h"
#include "common/boundedthreads.h"
#include "filter/sievexml.h"

using namespace telsor;

namespace {

TEST(SieveXMLThreads, ListsAndCompiledScripts) {
  telsor_test::TempDir dir;
  // Six scripts with IDs s0 to s5; script i discards a message whose header X contains the quoted
  // word k<i>, and its text goes through EncodeScriptFile into a CDATA section.
  std::string catalog = "<SieveScripts>";
  for (int i = 0; i < 6; ++i) {
    const std::string text = "if header :contains \"X\" \"k" + std::to_string(i) + "\" { discard; }";
    catalog += "<Script ID=\"s" + std::to_string(i) + "\"><![CDATA[" +
               CSieveXML::EncodeScriptFile(TSTRING(text.c_str())).c_str() + "]]></Script>";
  }
  catalog += "</SieveScripts>";
  telsor_test::WriteFileBytes(dir / "SieveCatalog.xml", catalog);
  CSieveXML shared;
  ASSERT_EQ(shared.Initialize(dir.path().c_str(), nullptr), 0u);

  // Atomic because all eight threads add to it at once.
  std::atomic<int> wrong(0);
  telsor_test::CBoundedThreads threads("eight threads fetching from the XML stores");
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop moves on while the thread runs; dir, shared and wrong are taken
    // by reference and outlive the threads because Join comes first.
    threads.Start([&, t] {
      CSieveXML own;
      if (own.Initialize(dir.path().c_str(), nullptr) != 0) ++wrong;
      for (int i = 0; i < 30; ++i) {
        // Iterations 0, 3, 6 and so on use the thread's own store; the rest go to the shared
        // store, whose caches the other threads read and clear at the same time.
        CSieveXML& store = i % 3 == 0 ? own : shared;
        CListSieveScriptInfo list;
        if (store.GetListScriptInfo(list, ("u" + std::to_string(i % 4)).c_str(), nullptr) != S_OK ||
            list.GetCount() != 6)
          ++wrong;
        // Each thread starts at a different script: thread 2 at iteration 5 asks for S1 and must
        // find the word k1 in its text.
        const std::string id = "S" + std::to_string((i + t) % 6);
        CSieveScript script;
        if (store.GetCompiledScript(id.c_str(), script) != S_OK) ++wrong;
        TSTRING text;
        if (script.PrintToString(text) != S_OK) ++wrong;
        // substr(1) drops the leading letter, so S3 looks for "k3", the word of script 3.
        if (std::string(text.c_str()).find("\"k" + id.substr(1) + "\"") == std::string::npos) ++wrong;
        // Clears at iterations 0, 10 and 20; the content of the current script is cleared at 0, 7,
        // 14, 21 and 28, so iteration 0 does both.
        if (i % 10 == 0 && store.ClearCacheAllScriptInfo() != S_OK) ++wrong;
        if (i % 7 == 0 && store.ClearCacheScriptContent(id.c_str()) != S_OK) ++wrong;
      }
    });
  }
  // Join must come before wrong is read and before shared and dir are destroyed.
  threads.Join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
