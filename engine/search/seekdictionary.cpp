/*
 * Keeps a word list as one sorted block and answers whether a whole text equals one of its words.
 * Compile sorts the words with CompareWords under the case rule the base compile records, then
 * lays them out as 8-byte entries followed by the NUL-terminated words. Search binary-searches the
 * entries with the same comparison, so sorting and searching must share one case rule. Serialize
 * writes the block as it is and, on load, checks every entry before adopting it, which lets WordAt
 * read offsets and lengths without checks.
 */
#include "search/seekdictionary.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "foundation/errorroad.h"
#include "search/seekexactstr.h"
#include "search/seekrecord.h"

namespace telsor {

namespace {
const DWORD kEntrySize = 8;
const DWORD kMaxWord = 0xFFFF;  // words and texts must be shorter

struct WordRef {
  const BYTE* text;
  size_t len;
};

// The common prefix decides first; if it is equal, the shorter word sorts first, so ab comes
// before abc.
int CompareWords(const WordRef& a, const WordRef& b, bool fold) {
  size_t n = a.len < b.len ? a.len : b.len;
  int c = CompareBytes(a.text, b.text, n, fold);
  if (c != 0) return c;
  return a.len < b.len ? -1 : (a.len > b.len ? 1 : 0);
}
}  // namespace

int CSeekDictionary::NoCaseCmpWords(const void* a, const void* b) {
  return CompareWords(*static_cast<const WordRef*>(a), *static_cast<const WordRef*>(b), true);
}

int CSeekDictionary::CaseCmpWords(const void* a, const void* b) {
  return CompareWords(*static_cast<const WordRef*>(a), *static_cast<const WordRef*>(b), false);
}

CSeekDictionary::CSeekDictionary() : m_nCount(0) {}

CSeekDictionary::~CSeekDictionary() {}

void CSeekDictionary::FreeWords() {
  std::vector<BYTE>().swap(m_block);
  m_nCount = 0;
}

// Entry i holds the u32 offset in its first four bytes and the u16 length in the next two; the
// index is not checked here.
const BYTE* CSeekDictionary::WordAt(DWORD i, DWORD* len) const {
  const BYTE* e = m_block.data() + static_cast<size_t>(i) * kEntrySize;
  *len = LoadU16(e + 4);
  return m_block.data() + LoadU32(e);
}

HRESULT CSeekDictionary::Compile(const char** words, int caseSensitive) {
  if (words == nullptr) return E_POINTER;
  FreeWords();
  (void)CSeekPattern::Compile(nullptr, caseSensitive, 0);  // no pattern: only clears, always S_OK

  size_t count = 0;
  size_t total = 0;
  for (; words[count] != nullptr; ++count) {
    size_t n = strlen(words[count]);
    // Lengths are stored as u16, so a word of 0xFFFF bytes or more is refused; the old words were
    // already freed, so the dictionary is left empty.
    if (n >= kMaxWord) return E_SEEK_WORD_TOO_LONG;
    total += n + 1;
  }
  if (count == 0) return S_OK;
  size_t size = count * kEntrySize + total;
  // Offsets are u32, so the whole block must fit in 32 bits.
  if (size > 0xFFFFFFFFu) return E_OUTOFMEMORY;

  std::vector<BYTE> block;
  HRESULT hr = ResultOf([&] {
    block.assign(size, 0);
    std::vector<WordRef> order(count);
    for (size_t i = 0; i < count; ++i)
      order[i] = WordRef{reinterpret_cast<const BYTE*>(words[i]), strlen(words[i])};
    qsort(order.data(), count, sizeof(WordRef), m_bCaseSensitive ? CaseCmpWords : NoCaseCmpWords);
    // Words follow the entries: for alpha and Beta with case ignored, the entries take 16 bytes,
    // alpha sits at 16 (length 5), Beta at 22 (length 4), and the block size is 27.
    size_t at = count * kEntrySize;
    for (size_t i = 0; i < count; ++i) {
      BYTE* e = block.data() + i * kEntrySize;
      StoreU32(e, static_cast<DWORD>(at));
      StoreU16(e + 4, static_cast<WORD>(order[i].len));
      memcpy(block.data() + at, order[i].text, order[i].len);
      at += order[i].len + 1;
    }
  });
  if (FAILED(hr)) return hr;
  // The new block is adopted only once it is fully built; on failure the dictionary stays empty.
  m_block.swap(block);
  m_nCount = static_cast<DWORD>(count);
  return S_OK;
}

DWORD CSeekDictionary::Search(const char* text, DWORD len, DWORD* matchLen) const {
  if (matchLen) *matchLen = 0;
  if (text == nullptr || m_nCount == 0) return SEEK_NOT_FOUND;
  // len 0 means NUL-terminated; strnlen reads at most one byte past the limit, so a text that is
  // too long is seen without reading all of it.
  size_t n = len != 0 ? len : strnlen(text, kMaxWord + 1);
  if (n > kMaxWord) return SEEK_NOT_FOUND;
  WordRef key{reinterpret_cast<const BYTE*>(text), n};
  bool fold = !m_bCaseSensitive;
  DWORD lo = 0;
  DWORD hi = m_nCount;
  while (lo < hi) {
    DWORD mid = lo + (hi - lo) / 2;
    DWORD wlen;
    const BYTE* w = WordAt(mid, &wlen);
    int c = CompareWords(key, WordRef{w, wlen}, fold);
    // Duplicate words stay in the block, and either copy ends the search; a match always starts at
    // 0 and covers the whole text.
    if (c == 0) {
      if (matchLen) *matchLen = static_cast<DWORD>(n);
      return 0;
    }
    // The key sorts before the middle word, so only the lower half can hold it.
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return SEEK_NOT_FOUND;
}

DWORD CSeekDictionary::Search(IStream*, DWORD, DWORD* matchLen) const {
  if (matchLen) *matchLen = 0;
  return SEEK_NOT_FOUND;
}

const char* CSeekDictionary::GetPattern(LONG index) const {
  if (index < 0 || static_cast<DWORD>(index) >= m_nCount) return nullptr;
  DWORD len;
  return reinterpret_cast<const char*>(WordAt(static_cast<DWORD>(index), &len));
}

HRESULT CSeekDictionary::Serialize(IStream* stream, int store) {
  if (stream == nullptr) return E_POINTER;
  BYTE field[4];
  if (store) {
    HRESULT hr = SerializeBase(stream, 1);
    if (hr != S_OK) return hr;
    StoreU32(field, m_nCount);
    hr = WriteField(stream, field, 4);
    if (hr != S_OK || m_nCount == 0) return hr;
    StoreU32(field, static_cast<DWORD>(m_block.size()));
    hr = WriteField(stream, field, 4);
    if (hr == S_OK) hr = WriteField(stream, m_block.data(), static_cast<ULONG>(m_block.size()));
    return hr;
  }

  FreeWords();
  HRESULT hr = SerializeBase(stream, 0);
  if (hr != S_OK) return hr;
  hr = ReadField(stream, field, 4, E_FAIL);
  if (hr != S_OK) return hr;
  DWORD count = LoadU32(field);
  if (count == 0) return S_OK;
  hr = ReadField(stream, field, 4, E_FAIL);
  if (hr != S_OK) return hr;
  DWORD size = LoadU32(field);
  // Computed in 64 bits so a large count cannot wrap.
  uint64_t entries = static_cast<uint64_t>(count) * kEntrySize;
  // Each word needs at least its NUL behind the entries.
  if (entries + count > size) return E_FAIL;
  std::vector<BYTE> block;
  hr = ReadBlock(stream, size, block, E_FAIL, E_OUTOFMEMORY);
  if (hr != S_OK) return hr;
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* e = block.data() + static_cast<size_t>(i) * kEntrySize;
    uint64_t at = LoadU32(e);
    uint64_t len = LoadU16(e + 4);
    // Keeping at + len below size puts the terminating NUL inside the block, and the memchr
    // refuses a NUL inside the word, so GetPattern's C string has exactly the stored length.
    if (at < entries || at + len >= size || block[at + len] != 0 ||
        memchr(block.data() + at, 0, len) != nullptr) {
      return E_FAIL;
    }
  }
  // Adopted only after every entry has passed the checks.
  m_block.swap(block);
  m_nCount = count;
  return S_OK;
}

}  // namespace telsor
