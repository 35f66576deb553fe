// The items of n-gram training's caches in the keyed object cache
// (foundation/cachemgr.h, whose own tests are with it): a Gram-matrix
// element is found under either order of its pair of examples, and a
// vector under a string key.
#include <gtest/gtest.h>

#include "classify/gramcache.h"
#include "foundation/cachemgr.h"
#include "foundation/tstring.h"

using namespace telsor;

TEST(GramCacheTest, GramAndStringKeys) {
  CCacheMgr<tag_ELEM_INDEXES, tag_ELEM_INDEXES&, CGramMatrixElem,
            NullObjProvider<tag_ELEM_INDEXES&, CGramMatrixElem>>
      gram(16, 0);
  tag_ELEM_INDEXES k = {3, 7}, r = {7, 3};
  gram.InsertIntoCache(k, new CGramMatrixElem(0.5));
  CSharedObjPtr<CGramMatrixElem> e = gram.GetObject(r);  // the same unordered pair
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(0.5, e->GetValue());

  CCacheMgr<TSTRING, const TSTRING&, CNGramCacheItem, NullObjProvider<const TSTRING&, CNGramCacheItem>> names(4, 1);
  names.InsertIntoCache("abc", new CNGramCacheItem(CNGramsVector(3, "abcabc", 6, nullptr)));
  CSharedObjPtr<CNGramCacheItem> v = names.GetObject("abc");
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(3u, v->GetVector().GetCount());
  EXPECT_EQ(nullptr, names.GetObject("abd"));
}
