// The store's caches and error description shared by eight threads: every
// cached list and compiled script handed out is the one of its key.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/boundedthreads.h"
#include "filter/sievedatasource.h"

using namespace telsor;

namespace {

class CBareStore : public CSieveDataSource {
 public:
  // 16 slots in each cache for 40 identifiers keep eviction running all through the test.
  CBareStore() : CSieveDataSource(16, 16) {}
  CCacheLSI& Lists() { return m_cacheLSI; }
  CCacheCompiledSS& Compiled() { return m_cacheCompiled; }
};

TEST(ScriptStoreThreads, CachesAndDescriptionShared) {
  CBareStore store;
  std::atomic<int> wrong(0);
  telsor_test::CBoundedThreads threads("eight threads sharing the store's caches");
  for (int t = 0; t < 8; ++t) {
    threads.Start([&, t] {
      for (int i = 0; i < 400; ++i) {
        // (i * 7 + t) % 40 spreads the eight threads over S0 to S39, so they keep hitting and
        // inserting the same keys.
        const std::string id = "S" + std::to_string((i * 7 + t) % 40);
        CSharedObjPtr<CCacheItemLSI> list = store.Lists().GetObject(CKeyLSI(id.c_str(), "d"));
        if (list == nullptr) {
          CSharedObjPtr<CCacheItemLSI> made = new CCacheItemLSI;
          CSharedObjPtr<CScriptInfo> info = new CScriptInfo;
          info->m_strID = id.c_str();
          made->m_list.AddTail(info);
          // Inserting under "D" while looking up "d" relies on the list cache matching keys
          // ignoring case.
          store.Lists().InsertIntoCache(CKeyLSI(id.c_str(), "D"), made);
        } else if (id != list->m_list.GetAt(list->m_list.GetHeadPosition())->m_strID.c_str()) {
          ++wrong;
        }
        CSharedObjPtr<CCacheItemCompiledSS> compiled = store.Compiled().GetObject(TSTRING(id.c_str()));
        if (compiled == nullptr) {
          CSharedObjPtr<CCacheItemCompiledSS> made = new CCacheItemCompiledSS;
          made->m_dwResult = static_cast<DWORD>(i);
          if (made->m_script.ParseString(("if header :contains \"X\" \"" + id + "\" { discard; }").c_str(), nullptr) != S_OK)
            ++wrong;
          store.Compiled().InsertIntoCache(TSTRING(id.c_str()), made);
        } else {
          TSTRING text;
          if (compiled->m_script.PrintToString(text) != S_OK) ++wrong;
          // The printer writes the key as written.
          if (std::string(text.c_str()).find("\"" + id + "\"") == std::string::npos) ++wrong;
        }
        // Wholesale and per-key clears run in between the other threads' lookups and inserts.
        if (i % 50 == 0 && store.ClearCacheAllScriptInfo() != S_OK) ++wrong;
        if (i % 70 == 0 && store.ClearCacheScriptContent(id.c_str()) != S_OK) ++wrong;
        store.PutErrDescription(("failure " + id).c_str());
        TSTRING why = store.GetErrDescription();
        // The description read back must be one whole text written by some thread, checked by its
        // prefix.
        if (std::string(why.c_str()).rfind("failure S", 0) != 0) ++wrong;
      }
    });
  }
  threads.Join();
  // Any list or script handed out under the wrong key, or any failed call, counts here.
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
