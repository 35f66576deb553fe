// The parameter token: its plain form opened with the cipher directly, round
// trips, the results for damaged tokens, the list-text reader's table, and
// that the host's C library generator is left alone.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/rc5cbc64.h"
#include "mime/paramtoken.h"
#include "mime/rfc2047text.h"
#include "mimetestutil.h"

using namespace telsor;
using mime_test::Show;
using mime_test::Str;

namespace {

typedef std::vector<std::pair<std::string, std::string>> Pairs;

// The caller owns the returned list; Encrypt holds it in a unique_ptr.
CRfc2045ParameterList* MakeList(const Pairs& pairs) {
  auto* list = new CRfc2045ParameterList(10);
  for (const auto& p : pairs) {
    TSTRING a(p.first), v(p.second);
    CRfc2045Parameter param(a, v);
    list->AddTail(param);
  }
  return list;
}

Pairs ToPairs(const CRfc2045ParameterList& list) {
  Pairs out;
  // GetNext returns the element at pos and moves pos on, leaving it null after the last element.
  for (void* pos = list.GetHeadPosition(); pos != nullptr;) {
    const CRfc2045Parameter& p = list.GetNext(pos);
    out.emplace_back(Str(p.GetAttribute()), Str(p.GetValue()));
  }
  return out;
}

TSTRING Encrypt(const Pairs& pairs, const std::string& key) {
  std::unique_ptr<CRfc2045ParameterList> list(MakeList(pairs));
  return EncryptParameters(*list, TSTRING(key));
}

// out is rebuilt from a fresh list on every call, so it shows only what this decryption added,
// even when it failed.
DWORD Decrypt(const std::string& token, const std::string& key, Pairs* out) {
  CRfc2045ParameterList list(10);
  DWORD r = DecryptParameters(TSTRING(token), TSTRING(key), list);
  *out = ToPairs(list);
  return r;
}

// The plain token, opened with the cipher and Base64 directly.
std::string Open(const TSTRING& token, const std::string& key) {
  // The cipher is built exactly as in DamagedTokens, which reseals tampered plain tokens with it.
  TSTRING sealed;
  EXPECT_EQ(BWordDecode(sealed, token), S_OK);
  CRC5_CBC64 cipher(20, 9, reinterpret_cast<const unsigned char*>("K47PZ318M"));
  cipher.SetKey(static_cast<ULONG>(key.size()), reinterpret_cast<const unsigned char*>(key.data()));
  // Decryption never yields more bytes than the ciphertext holds, so its length is enough room; n
  // then gives the true length.
  std::string plain(static_cast<size_t>(sealed.GetLength()), '\0');
  ULONG n = 0;
  EXPECT_EQ(cipher.Decrypt(reinterpret_cast<const unsigned char*>(sealed.c_str()), static_cast<ULONG>(sealed.GetLength()),
                           reinterpret_cast<unsigned char*>(&plain[0]), static_cast<ULONG>(plain.size()), &n, 1),
            0u);
  plain.resize(n);
  return plain;
}

// CRC-16/XMODEM, bit by bit.
WORD Xmodem(const std::string& s) {
  WORD crc = 0;
  for (unsigned char c : s) {
    crc ^= static_cast<WORD>(c << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<WORD>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Reads n bytes from position at as a little-endian number.
unsigned Le(const std::string& s, size_t at, size_t n) {
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<unsigned>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

// The plain token is laid out as a CRC-16/XMODEM in bytes 0-1, two random 16-bit words in bytes
// 2-5, the whole plain length in bytes 6-9 and the list text from byte 10; each field is
// little-endian.
TEST(ParamToken, PlainForm) {
  const std::string key = "secret key";
  // Each value is written quoted, with its quote and backslash escaped by a backslash, and each
  // pair ends in ";".
  TSTRING token = Encrypt({{"a", "x\"y\\z"}, {"name", "value"}}, key);
  std::string plain = Open(token, key);
  const std::string text = "a=\"x\\\"y\\\\z\";name=\"value\";";
  // The text here is 26 bytes, so the plain token must be 36 bytes long.
  ASSERT_EQ(plain.size(), 10 + text.size());
  EXPECT_EQ(plain.substr(10), text);
  // For the 36-byte token the length field holds 0x24 0x00 0x00 0x00, which Le reads back as 36.
  EXPECT_EQ(Le(plain, 6, 4), plain.size());
  // The CRC covers everything after itself, including the random words and the length field.
  EXPECT_EQ(Le(plain, 0, 2), Xmodem(plain.substr(2)));
  // Base64 on one line, "=" padded, of a whole number of 8-byte blocks.
  EXPECT_EQ(Str(token).find_first_of("\r\n "), std::string::npos);
  EXPECT_EQ(token.GetLength() % 4, 0);
}

TEST(ParamToken, EmptyList) {
  TSTRING token = Encrypt({}, "k");
  // The 10 plain bytes fill one 16-byte ciphertext, and Base64 of 16 bytes takes six groups of
  // four, which is 24 characters.
  EXPECT_EQ(token.GetLength(), 24);  // 10 plain bytes, one 16-byte ciphertext
  EXPECT_EQ(Open(token, "k").size(), 10u);
  Pairs out;
  EXPECT_EQ(Decrypt(Str(token), "k", &out), 0u);
  EXPECT_TRUE(out.empty());
}

// The random words are the first two of the C library's generator seeded
// with the time in seconds, drawn from a private state: the host's own
// sequence goes on undisturbed.
TEST(ParamToken, RandomWordsLeaveTheHostsGeneratorAlone) {
  srand(4242);
  const int expected[3] = {rand(), rand(), rand()};
  std::string plain;
  time_t before, after;
  // Again when the second turned during the call; the host's sequence
  // starts again with it.
  do {
    srand(4242);
    before = time(nullptr);
    // The test draws the host's first value itself before the token is made, so the next two draws
    // must still be expected[1] and expected[2].
    EXPECT_EQ(rand(), expected[0]);
    plain = Open(Encrypt({{"a", "b"}}, "key"), "key");
    after = time(nullptr);
  } while (before != after);
  EXPECT_EQ(rand(), expected[1]);
  EXPECT_EQ(rand(), expected[2]);
  // The same words as rand() gives after srand(time).
  srand(static_cast<unsigned>(before));
  // Only the low 16 bits of each rand() value fit a word of the plain token.
  const unsigned first = static_cast<unsigned>(rand()) & 0xFFFF;
  const unsigned second = static_cast<unsigned>(rand()) & 0xFFFF;
  EXPECT_EQ(Le(plain, 2, 2), first);
  EXPECT_EQ(Le(plain, 4, 2), second);
}

TEST(ParamToken, SameSecondSameToken) {
  for (;;) {
    time_t before = time(nullptr);
    TSTRING a = Encrypt({{"user", "jane"}}, "k");
    TSTRING b = Encrypt({{"user", "jane"}}, "k");
    // If the second turned between the two calls, the seeds could differ, so the pair is made
    // again.
    if (time(nullptr) != before) continue;
    EXPECT_EQ(Str(a), Str(b));
    break;
  }
}

TEST(ParamToken, RoundTrips) {
  std::mt19937 rng(21);
  // The value characters include quote, backslash, ";", "=", white space, control and high bytes;
  // the "- 1" drops the literal's closing NUL.
  static const char kValueChars[] = "ab\"\\;= \t\r\nZ\x01\x80\xff";
  for (int round = 0; round < 200; ++round) {
    Pairs pairs;
    const int count = static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
      std::string attribute(1 + rng() % 8, 'a');
      for (auto& c : attribute) c = static_cast<char>('a' + rng() % 26);
      std::string value(rng() % 40, 'v');
      for (auto& c : value) c = kValueChars[rng() % (sizeof kValueChars - 1)];
      // The NUL is built with std::string(1, '\0') because a "\0" inside a literal would end the
      // text there; the bytes after it must survive the round trip.
      if (rng() % 5 == 0) value += std::string(1, '\0') + "after NUL";
      pairs.emplace_back(attribute, value);
    }
    // Keys run from 0 to 299 random bytes. Past 255 bytes only the prefix counts, but the same key
    // is used both ways.
    std::string key(rng() % 300, 'k');
    for (auto& c : key) c = static_cast<char>(rng());
    std::string token = Str(Encrypt(pairs, key));
    Pairs out;
    ASSERT_EQ(Decrypt(token, key, &out), 0u);
    ASSERT_EQ(out, pairs) << round;
  }
}

TEST(ParamToken, AppendsAfterWhatIsThere) {
  std::string token = Str(Encrypt({{"b", "2"}}, "k"));
  CRfc2045ParameterList list(10);
  CRfc2045Parameter first("a", "1");
  list.AddTail(first);
  // Decrypted pairs are appended after the entries the list already holds.
  EXPECT_EQ(DecryptParameters(TSTRING(token), TSTRING("k"), list), 0u);
  EXPECT_EQ(ToPairs(list), (Pairs{{"a", "1"}, {"b", "2"}}));
}

TEST(ParamToken, WhiteSpaceInTheToken) {
  const Pairs pairs = {{"user", "jane"}, {"domain", "example.org"}};
  const std::string token = Str(Encrypt(pairs, "k"));
  std::string spaced;
  for (size_t i = 0; i < token.size(); ++i) {
    spaced += token[i];
    // A white space character is inserted after each index divisible by 5, chosen by i % 4. For
    // example, i = 0 gives a space, 5 gives CR, 10 gives LF and 15 gives a tab.
    if (i % 5 == 0) spaced += " \r\n\t"[i % 4];
  }
  Pairs out;
  EXPECT_EQ(Decrypt("\r\n " + spaced + "\r\n", "k", &out), 0u);
  EXPECT_EQ(out, pairs);
  CRfc2045ParameterList list(10);
  CRfc2045Parameter kept("kept", "1");
  list.AddTail(kept);
  // A token made only of white space decrypts to nothing, returns 0 and leaves the list as it was.
  EXPECT_EQ(DecryptParameters(TSTRING(" \t\r\n "), TSTRING("k"), list), 0u);
  EXPECT_EQ(ToPairs(list), (Pairs{{"kept", "1"}}));
}

TEST(ParamToken, DamagedTokens) {
  const Pairs pairs = {{"user", "jane"}};
  const std::string token = Str(Encrypt(pairs, "right key"));
  Pairs out;
  EXPECT_EQ(Decrypt(token, "wrong key", &out), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_TRUE(out.empty());
  // Base64 of 12 bytes: not whole blocks.
  EXPECT_EQ(Decrypt("QUJDREVGR0hJSktM", "k", &out), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Base64 of nothing.
  EXPECT_EQ(Decrypt("====", "k", &out), static_cast<DWORD>(ERROR_INVALID_DATA));
  // "!" is outside the Base64 alphabet.
  EXPECT_EQ(Decrypt("!!!!", "k", &out), static_cast<DWORD>(ERROR_INVALID_DATA));
  // Every ciphertext byte changed in turn.
  TSTRING sealed;
  EXPECT_EQ(BWordDecode(sealed, TSTRING(token)), S_OK);
  for (int i = 0; i < sealed.GetLength(); ++i) {
    // Both the lowest and the highest bit of each byte are flipped, each on a fresh copy.
    for (int bit : {0, 7}) {
      std::string bytes = Str(sealed);
      bytes[static_cast<size_t>(i)] = static_cast<char>(bytes[static_cast<size_t>(i)] ^ (1 << bit));
      TSTRING bad;
      EXPECT_EQ(BWordEncode(bad, TSTRING(bytes)), S_OK);
      EXPECT_EQ(Decrypt(Str(bad), "right key", &out), static_cast<DWORD>(ERROR_INVALID_DATA)) << i;
      EXPECT_TRUE(out.empty());
    }
  }
  // A plain token whose length field or CRC is wrong, sealed properly.
  for (int damage = 0; damage < 2; ++damage) {
    std::string plain = Open(TSTRING(token), "right key");
    // Damage 0 bumps the low byte of the length field; damage 1 bumps the low byte of the CRC.
    plain[damage == 0 ? 6 : 0] = static_cast<char>(plain[damage == 0 ? 6 : 0] + 1);
    CRC5_CBC64 cipher(20, 9, reinterpret_cast<const unsigned char*>("K47PZ318M"));
    cipher.SetKey(9, reinterpret_cast<const unsigned char*>("right key"));
    // Eight spare bytes leave room for the padding block the cipher may add.
    std::string out2(plain.size() + 8, '\0');
    ULONG n = 0;
    ASSERT_EQ(0u, cipher.Encrypt(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<ULONG>(plain.size()),
                                 reinterpret_cast<unsigned char*>(&out2[0]), static_cast<ULONG>(out2.size()), &n, 1));
    out2.resize(n);
    TSTRING resealed;
    EXPECT_EQ(BWordEncode(resealed, TSTRING(out2)), S_OK);
    EXPECT_EQ(Decrypt(Str(resealed), "right key", &out), static_cast<DWORD>(ERROR_INVALID_DATA)) << damage;
  }
}

// Keys: every byte counts (NUL bytes too), up to the cipher's 255.
TEST(ParamToken, Keys) {
  // The three-argument constructor keeps the NUL inside the key.
  const std::string token = Str(Encrypt({{"a", "b"}}, std::string("k\0y", 3)));
  Pairs out;
  EXPECT_EQ(Decrypt(token, "k", &out), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(Decrypt(token, std::string("k\0y", 3), &out), 0u);
  const std::string longKey(255, 'L');
  // Bytes past the 255th are expected to be ignored, so the 255-byte prefix alone opens the token.
  const std::string longToken = Str(Encrypt({{"a", "b"}}, longKey + "tail"));
  EXPECT_EQ(Decrypt(longToken, longKey, &out), 0u);
}

TEST(ParamToken, ListTextTable) {
  // The attribute ends at the first space or "=". For example, "a b=c" gives attribute "a" and
  // value "c", and a leading space gives an empty attribute. A value ends at ";" unless that ";"
  // is escaped.
  struct {
    std::string text;
    Pairs params;
  } rows[] = {
      {"a=b;c=\"d\"", {{"a", "b"}, {"c", "d"}}},
      {"a=b", {{"a", "b"}}},
      {"a=\"b", {{"a", "b"}}},
      {"a b=c", {{"a", "c"}}},
      {" a=b;", {{"", "b"}}},
      {"a=\"x\"junk;d=e", {{"a", "x"}, {"d", "e"}}},
      {"a=b\\;c;", {{"a", "b;c"}}},
      {"a=\"x\\\"y\\\\z\";", {{"a", "x\"y\\z"}}},
      {"a=  b c ;", {{"a", "b c "}}},
      {"a=\\\"b;", {{"a", "\"b"}}},
      {"a=\\", {{"a", ""}}},   // a final backslash before the value is skipped
      {"a=b\\", {{"a", "b\\"}}},
      {"a", {}},
      {"a ", {{"a", ""}}},
      {"a=", {{"a", ""}}},
      {"=b;", {{"", "b"}}},
      {"a=b;  c = \"d\" ; e=f", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
      {"", {}},
  };
  for (const auto& row : rows) {
    CRfc2045ParameterList list(10);
    ParseListParameters(TSTRING(row.text), list);
    EXPECT_EQ(ToPairs(list), row.params) << Show(row.text);
  }
}

}  // namespace
