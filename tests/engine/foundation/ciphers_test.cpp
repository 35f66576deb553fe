// RC5-CBC against the published vectors, PKCS#5 lengths and result codes;
// the position-byte cipher stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/teststream.h"
#include "foundation/fileasistream.h"
#include "foundation/results.h"
#include "foundation/rc5cbc64.h"
#include "foundation/simplecipher.h"
#include "foundation/tstringasistream.h"
#include "streamtestutil.h"

using namespace telsor;
using namespace telsor_test;

namespace {

// Turns a hex string into bytes two digits at a time, so "21a5" gives {0x21, 0xA5}; the loop needs
// both p[0] and p[1], so a trailing odd digit is dropped.
std::vector<BYTE> Hex(const char* hex) {
  std::vector<BYTE> out;
  for (const char* p = hex; p[0] && p[1]; p += 2) out.push_back(static_cast<BYTE>(std::stoi(std::string(p, 2), nullptr, 16)));
  return out;
}

// The vectors of the RC5 paper (RC5-32/12/16), each block's cipher text the
// next one's plain text.
TEST(RC5, PublishedVectors) {
  // Each row holds a 16-byte key, one 8-byte plain block and its expected cipher block, all as
  // hex.
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d"},
      {"915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d", "f7c013ac5b2b8952"},
      {"783348e75aeb0f2fd7b169bb8dc16787", "f7c013ac5b2b8952", "2f42b3b70369fc92"},
      {"dc49db1375a5584f6485b413b5f12baf", "2f42b3b70369fc92", "65c178b284d197cc"},
      {"5269f149d41ba0152497574d7f153125", "65c178b284d197cc", "eb44e415da319824"},
  };
  // Each case encrypts one block with padding off, expects exactly 8 bytes out, then decrypts back
  // to the plain block.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<BYTE> key = Hex(c.key), plain = Hex(c.plain), expected = Hex(c.cipher);
    CRC5_CBC64 rc5(12, 0, nullptr);  // zero vector: the first CBC block is plain RC5
    // SetKey reports success as 1, while Encrypt and Decrypt report success as 0.
    EXPECT_EQ(rc5.SetKey(static_cast<ULONG>(key.size()), key.data()), 1);
    BYTE out[8];
    ULONG n = 0;
    // The last argument is the padding flag; with 0, one 8-byte block in gives one 8-byte block
    // out.
    ASSERT_EQ(rc5.Encrypt(plain.data(), 8, out, sizeof out, &n, 0), 0u);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(std::vector<BYTE>(out, out + 8), expected);
    BYTE back[8];
    ASSERT_EQ(rc5.Decrypt(out, 8, back, sizeof back, &n, 0), 0u);
    EXPECT_EQ(std::vector<BYTE>(back, back + 8), plain);
  }
  // The vector enters the first block: with IV = P the first block enciphers 0.
  std::vector<BYTE> iv = Hex("21a5dbee154b8f6d"), zeroKey(16, 0);
  // Traced: P xor IV is the zero block, and RC5 of zero under the zero key is the first row's
  // cipher text, so the output equals the IV bytes again.
  CRC5_CBC64 chained(12, 8, iv.data());
  chained.SetKey(16, zeroKey.data());
  BYTE out[16];
  ULONG n = 0;
  ASSERT_EQ(chained.Encrypt(iv.data(), 8, out, sizeof out, &n, 0), 0u);
  EXPECT_EQ(std::vector<BYTE>(out, out + 8), Hex("21a5dbee154b8f6d"));
}

// Table-driven checks of the lengths Encrypt reports and the codes it returns.
TEST(RC5, PaddingLengthsAndResultCodes) {
  std::vector<BYTE> key = Hex("0123456789abcdef0123456789abcdef");
  CRC5_CBC64 rc5(12, 8, key.data());
  rc5.SetKey(16, key.data());
  std::vector<BYTE> in(64, 0x3C);
  // Fields: input length, padding flag, output capacity, whether the output pointer is null,
  // expected code, and the length expected in n.
  struct Case {
    ULONG length;
    int padding;
    ULONG capacity;
    bool nullOut;
    DWORD result;
    ULONG reported;
  } cases[] = {
      {7, 1, 64, false, 0, 8},
      {8, 1, 64, false, 0, 16},
      {0, 1, 64, false, 0, 8},
      {15, 1, 64, false, 0, 16},
      {16, 1, 64, false, 0, 24},
      {7, 1, 7, false, ERROR_INSUFFICIENT_BUFFER, 8},
      {8, 1, 8, false, ERROR_INSUFFICIENT_BUFFER, 16},
      {8, 1, 64, true, ERROR_INSUFFICIENT_BUFFER, 16},
      {7, 0, 64, false, ERROR_INVALID_PARAMETER, 999},  // no padding: whole blocks only
      {16, 0, 64, false, 0, 16},
      {16, 0, 8, false, ERROR_INSUFFICIENT_BUFFER, 16},
      {0, 0, 64, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " pad " << c.padding << " cap " << c.capacity);
    std::vector<BYTE> out(64, 0);
    // n starts at 999 so the invalid-parameter row can check that n is left untouched.
    ULONG n = 999;
    EXPECT_EQ(rc5.Encrypt(in.data(), c.length, c.nullOut ? nullptr : out.data(), c.capacity, &n, c.padding),
              c.result);
    EXPECT_EQ(n, c.reported);
    // Only successful encryptions are decrypted and compared.
    if (c.result != 0) continue;
    std::vector<BYTE> back(64, 0);
    ULONG m = 0;
    // Decrypting with the same flag strips the padding, so m must equal the original length.
    ASSERT_EQ(rc5.Decrypt(out.data(), n, back.data(), 64, &m, c.padding), 0u);
    EXPECT_EQ(m, c.length);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + m, in.begin()));
    // For example, length 7 gives n = 8 and a last byte of 1, and length 16 gives n = 24 and a
    // last byte of 8.
    if (c.padding) {
      EXPECT_EQ(back[n - 1], n - c.length);  // PKCS#5: p bytes of value p
    }
  }
  // Decryption's own codes.
  std::vector<BYTE> out(64);
  ULONG n = 0;
  // 13 bytes with padding give 16 bytes of cipher text ending in 3 bytes of value 3; the checks
  // below rely on this.
  ASSERT_EQ(rc5.Encrypt(in.data(), 13, out.data(), 64, &n, 1), 0u);
  ULONG m = 0;
  std::vector<BYTE> back(64);
  // Room for 8 bytes is too small, and m reports 16, the cipher text length, not the 13 plain
  // bytes.
  EXPECT_EQ(rc5.Decrypt(out.data(), 16, back.data(), 8, &m, 1), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(m, 16u);
  // 12 bytes is not a whole number of 8-byte blocks.
  EXPECT_EQ(rc5.Decrypt(out.data(), 12, back.data(), 64, &m, 1), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(rc5.Decrypt(out.data(), 0, back.data(), 64, &m, 1), 0u);
  EXPECT_EQ(m, 0u);
  // A tampered last block: the padding no longer checks out.
  int bad = 0;
  // Each of the 256 values is tried in the last byte; the untouched value and a few others can
  // still end in valid padding, hence the margin over 200 rather than 255.
  for (int i = 0; i < 256; ++i) {
    std::vector<BYTE> t = out;
    t[15] = static_cast<BYTE>(i);
    if (rc5.Decrypt(t.data(), 16, back.data(), 64, &m, 1) == 13) ++bad;
  }
  EXPECT_GT(bad, 200);
  // Without padding the same bytes decrypt whole.
  EXPECT_EQ(rc5.Decrypt(out.data(), 16, back.data(), 64, &m, 0), 0u);
  EXPECT_EQ(m, 16u);
  // With padding off, all 16 bytes come back and the last one is the pad value 16 - 13 = 3.
  EXPECT_EQ(back[15], 3);
}

// Random key lengths 0 to 39, IV lengths 0 to 11 and rounds from 0 to 1000 are each tried on
// lengths 0 to 69.
TEST(RC5, RoundTripsAnyLengthInPlace) {
  std::mt19937 rng(5);
  for (ULONG rounds : {0u, 1u, 12u, 255u, 1000u}) {
    std::vector<BYTE> key(rng() % 40), iv(rng() % 12);
    for (BYTE& b : key) b = static_cast<BYTE>(rng());
    for (BYTE& b : iv) b = static_cast<BYTE>(rng());
    CRC5_CBC64 rc5(rounds, static_cast<ULONG>(iv.size()), iv.data());
    rc5.SetKey(static_cast<ULONG>(key.size()), key.data());
    for (ULONG len = 0; len < 70; ++len) {
      std::vector<BYTE> data(len);
      for (BYTE& b : data) b = static_cast<BYTE>(rng());
      std::vector<BYTE> buf = data;
      // The 8 spare bytes leave room for up to one block of padding, because output goes to the
      // same buffer.
      buf.resize(len + 8);
      ULONG n = 0;
      ASSERT_EQ(rc5.Encrypt(buf.data(), len, buf.data(), static_cast<ULONG>(buf.size()), &n, 1), 0u);
      // The guard keeps the comparison of the first 8 bytes from reading past data when it is
      // shorter.
      if (len >= 8) {
        EXPECT_FALSE(std::equal(data.begin(), data.begin() + 8, buf.begin()));
      }
      ULONG m = 0;
      // Decrypts in place with capacity n, the length the encryption reported.
      ASSERT_EQ(rc5.Decrypt(buf.data(), n, buf.data(), n, &m, 1), 0u);
      ASSERT_EQ(m, len);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
    }
  }
}

TEST(SimpleCipher, MagicWordsNeverLookPlainOrCompressed) {
  const char* magics[] = {"SCA", "SVM"};
  for (const char* m : magics) {
    std::string stored;
    // i runs to 3, so each literal's terminating NUL is enciphered at position 3 as well.
    for (int i = 0; i < 4; ++i) stored += static_cast<char>(CSimpleCipher::Encipher(static_cast<BYTE>(m[i]), i));
    EXPECT_NE(stored, std::string("SCA\0", 4));
    EXPECT_NE(stored, std::string("SVM\0", 4));
    EXPECT_NE(stored, "TLGZ");
  }
  // A bijection at every position.
  for (ULONGLONG pos : {0ull, 1ull, 4095ull, 4096ull, 123456789ull, ~0ull}) {
    // hit marks each enciphered value; a repeat would mean two plain bytes share a cipher byte, so
    // 256 distinct outputs make a permutation.
    std::vector<bool> hit(256, false);
    for (int b = 0; b < 256; ++b) {
      BYTE e = CSimpleCipher::Encipher(static_cast<BYTE>(b), pos);
      EXPECT_FALSE(hit[e]);
      hit[e] = true;
      EXPECT_EQ(CSimpleCipher::Decipher(e, pos), b);
    }
  }
}

// Writes through the cipher at random positions of a file and of a string
// stream, then reads back at other random positions: the plain bytes come
// back, and the stored bytes are the transform of the plain ones.
TEST(SimpleCipher, RoundTripsAtArbitraryPositions) {
  TempDir dir;
  IStream* file = nullptr;
  ASSERT_EQ(CFileAsIStream::CreateStreamOnFile((dir / "enc").c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                                               &file),
            S_OK);
  IStream* text = nullptr;
  ASSERT_EQ(CTstringAsIStream::CreateStreamOnTSTRING("", &text), S_OK);
  // The same random writes and reads run against a file-backed stream and a string-backed one.
  for (IStream* inner : {file, text}) {
    CSimpleCipher* cipher = new CSimpleCipher(inner);
    IStream* s = nullptr;
    ASSERT_EQ(cipher->QueryInterface(IID_IStream, reinterpret_cast<void**>(&s)), S_OK);
    std::string model;
    std::mt19937 rng(11);
    for (int step = 0; step < 400; ++step) {
      // at never exceeds the model's size, so a write can append at the end but never leave a gap.
      ULONGLONG at = rng() % (model.size() + 1);
      ASSERT_EQ(s->Seek(Move(static_cast<LONGLONG>(at)), STREAM_SEEK_SET, nullptr), S_OK);
      if (rng() % 2) {
        std::string data(rng() % 9000, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        ULONG put = 0;
        ASSERT_EQ(s->Write(data.data(), static_cast<ULONG>(data.size()), &put), S_OK);
        ASSERT_EQ(put, data.size());
        // The model grows to cover a write that goes past its end.
        if (model.size() < at + data.size()) model.resize(at + data.size());
        if (inner == text) model.resize(at + data.size());  // a string stream cuts after a write
        model.replace(at, data.size(), data);
      } else {
        std::string back(rng() % 9000, '\0');
        ULONG got = 0;
        ASSERT_TRUE(SUCCEEDED(s->Read(&back[0], static_cast<ULONG>(back.size()), &got)));
        // Reads stop at the model's end; with at equal to its size, got must be 0.
        ASSERT_EQ(got, std::min<ULONGLONG>(back.size(), model.size() - at));
        ASSERT_TRUE(back.substr(0, got) == model.substr(at, got)) << "at " << at;
      }
    }
    // Read back by 4 after reading 4: the readers' own seek back.
    ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    char head[4];
    ULONG got = 0;
    ASSERT_EQ(s->Read(head, 4, &got), S_OK);
    // Move(-4) with STREAM_SEEK_CUR steps back over the 4 bytes just read.
    ASSERT_EQ(s->Seek(Move(-4), STREAM_SEEK_CUR, nullptr), S_OK);
    char again[4];
    ASSERT_EQ(s->Read(again, 4, &got), S_OK);
    EXPECT_EQ(std::string(head, 4), std::string(again, 4));
    // The inner stream holds the transformed bytes.
    ASSERT_EQ(inner->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    std::string stored(model.size(), '\0');
    ASSERT_TRUE(SUCCEEDED(inner->Read(&stored[0], static_cast<ULONG>(stored.size()), &got)));
    ASSERT_EQ(got, model.size());
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(static_cast<BYTE>(stored[i]), CSimpleCipher::Encipher(static_cast<BYTE>(model[i]), i)) << i;
    }
    s->Release();
  }
  // Once the ciphers are released, each inner stream's count must fall to 0.
  EXPECT_EQ(file->Release(), 0u);
  EXPECT_EQ(text->Release(), 0u);
}

TEST(SimpleCipher, ShortInnerReadsAndFailuresPassThrough) {
  std::string plain = "the plain record bytes";
  std::string stored;
  for (size_t i = 0; i < plain.size(); ++i) stored += static_cast<char>(CSimpleCipher::Encipher(static_cast<BYTE>(plain[i]), i));
  CTestStream* inner = CTestStream::New(stored);
  // The inner stream hands out at most 5 bytes per Read, so the cipher meets short reads.
  inner->maxChunk = 5;
  inner->shortReadResult = S_OK;  // short reads not signalled, as the gzip stream's
  CSimpleCipher* cipher = new CSimpleCipher(inner);
  cipher->AddRef();
  std::string back;
  char buf[64];
  ULONG got = 0;
  // Reads continue until one returns 0 bytes; any chunk may be short.
  do {
    ASSERT_EQ(cipher->Read(buf, sizeof buf, &got), S_OK);
    back.append(buf, got);
  } while (got > 0);
  EXPECT_EQ(back, plain);
  // Set so that the next inner read fails with E_OUTOFMEMORY, which the cipher must return with
  // got = 0.
  inner->readsUntilFailure = 0;
  inner->failure = E_OUTOFMEMORY;
  ASSERT_EQ(cipher->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(cipher->Read(buf, 4, &got), E_OUTOFMEMORY);
  EXPECT_EQ(got, 0u);
  // With -1 reads succeed again, and the read at position 0 returns the first 4 plain bytes.
  inner->readsUntilFailure = -1;
  ASSERT_EQ(cipher->Read(buf, 4, &got), S_OK);  // the position is asked for again
  EXPECT_EQ(std::string(buf, got), "the ");
  // The single AddRef is the only reference, so Release must return 0.
  EXPECT_EQ(cipher->Release(), 0u);
}

}  // namespace
