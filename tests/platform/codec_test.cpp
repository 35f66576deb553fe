/*
 * Tests the base64 encoder against Python's base64.encodebytes output. Each sample is encoded in
 * one call and also fed in 31-byte pieces, and further tests cover partial flushes and an output
 * buffer that is too small. The hex decoder is tested on every byte value in both letter cases, on
 * a table of inputs containing noise and partial digits, and on a digit pair split across calls.
 * Expected base64 comes from running python3 through RunProgram. If the run status is -1 the list
 * is empty, so the size assertion fails.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/runprogram.h"
#include "hqcodec.h"

namespace {

std::string sample(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + n * 13) % 256);
    return s;
}

// Sizes 0 to 5 cover every padding case. The 56–58 and 113–115 groups straddle 57 and 114 bytes,
// where encodebytes starts a new 76-character line.
const std::vector<size_t> kSizes = {0, 1, 2, 3, 4, 5, 56, 57, 58, 113, 114, 115, 256, 1000, 4099};

// Python's base64.encodebytes for each sample, line ends shown as '|' and
// the final line end left out.
std::vector<std::string> python_base64()
{
    std::string script = "import base64,sys\nfor n in [";
    for (size_t n : kSizes)
        script += std::to_string(n) + ",";
    script += "]:\n d=bytes((i*7+n*13)%256 for i in range(n))\n"
              " sys.stdout.write(base64.encodebytes(d).decode().rstrip('\\n').replace('\\n','|')+'\\n')\n";
    std::string cmd = "python3 -c \"" + script + "\"";
    const telsor_test::ProgramRun run = telsor_test::RunProgram(cmd);
    if (run.status == -1)
        return {};
    // The lines the script ended; a last one without its end is cut off.
    std::string text = run.output;
    // If the output has no newline at all, rfind returns npos, npos+1 wraps to 0, and the whole
    // text is erased.
    text.erase(text.rfind('\n') + 1);
    return telsor_test::Lines(text);
}

std::string bars(std::string s)
{
    for (char &c : s)
        if (c == '\n')
            c = '|';
    return s;
}

}  // namespace

TEST(Base64Encoder, MatchesPythonInOneCallAndInPieces)
{
    std::vector<std::string> expected = python_base64();
    ASSERT_EQ(expected.size(), kSizes.size());
    for (size_t k = 0; k < kSizes.size(); ++k) {
        std::string data = sample(kSizes[k]);
        HqDynBuf in(16, 1 << 20), out(16, 1 << 20);
        in.putstr(data.data(), data.size());
        // The one-call form must consume all of its input, which the check on in.used() confirms.
        ASSERT_TRUE(HqBase64Encoder().encode(in, out, true, true));
        EXPECT_EQ(in.used(), 0u);
        EXPECT_EQ(bars(out.getstr().str()), expected[k]) << "size " << kSizes[k];

        // Fed in uneven pieces, holding back everything but whole lines.
        HqBase64Encoder enc;
        for (size_t pos = 0; pos < data.size(); pos += 31) {
            in.putstr(data.data() + pos, std::min<size_t>(31, data.size() - pos));
            ASSERT_TRUE(enc.encode(in, out, false, false));
            // A full line is 76 characters plus '\n', which is 77 bytes. A remainder of 76 allows
            // the last full line's newline to be held back, and any other remainder fails.
            EXPECT_EQ(out.used() % 77 == 0 || out.used() % 77 == 76, true) << out.used();
        }
        // This final call must emit the held-back tail and its padding.
        ASSERT_TRUE(enc.encode(in, out, false, true));
        EXPECT_EQ(bars(out.getstr().str()), expected[k]) << "pieces, size " << kSizes[k];
    }
}

TEST(Base64Encoder, FlushWritesWholeGroupsAndKeepsTheRest)
{
    HqDynBuf in(16, 1024), out(16, 1024);
    in.putstr("hello");
    HqBase64Encoder enc(0);
    ASSERT_TRUE(enc.encode(in, out, true, false));
    // Of the five bytes in "hello", only "hel" forms a whole 3-byte group, giving "aGVs".
    EXPECT_EQ(out.getstr().str(), "aGVs");
    EXPECT_EQ(in.getstr().str(), "lo");
}

TEST(Base64Encoder, RefusesAFullOutputAndKeepsItsInput)
{
    HqDynBuf in(16, 1024);
    HqInPlaceBuf out(3);
    in.putstr("abc");
    // "abc" needs 4 output characters, which is more than the 3 given to out, so the call fails
    // and leaves both buffers untouched.
    EXPECT_FALSE(HqBase64Encoder().encode(in, out, true, true));
    EXPECT_EQ(in.used(), 3u);
    EXPECT_EQ(out.used(), 0u);
}

TEST(HexDecoder, EveryByteInBothCases)
{
    for (const char *fmt : {"%02x", "%02X"}) {
        std::string text, expected;
        for (int b = 0; b < 256; ++b) {
            char hex[4];
            snprintf(hex, sizeof hex, fmt, b);
            text += hex;
            expected.push_back(static_cast<char>(b));
        }
        HqDynBuf in(16, 4096), out(16, 4096);
        in.putstr(text.c_str());
        ASSERT_TRUE(HqHexDecoder().flush(in, out, true));
        EXPECT_EQ(out.getstr().str(), expected) << fmt;
    }
}

TEST(HexDecoder, Table)
{
    // Non-hex characters are skipped, even between the two digits of a pair. A trailing lone digit
    // stays in the input along with any noise before it, unless finish is set, in which case it is
    // dropped. For example, "41 4" leaves " 4".
    struct Case {
        const char *in;
        bool finish;
        const char *out;
        const char *left;
    } cases[] = {
        {"48656c6c6f", false, "Hello", ""},
        {"4 8\n6\t9", false, "Hi", ""},
        {"zz41-42", false, "AB", ""},
        {"414", false, "A", "4"},
        {"41 4", false, "A", " 4"},
        {"414", true, "A", ""},
        {"", true, "", ""},
        {"q", false, "", ""},
    };
    for (const Case &c : cases) {
        HqDynBuf in(16, 64), out(16, 64);
        in.putstr(c.in);
        ASSERT_TRUE(HqHexDecoder().flush(in, out, c.finish));
        EXPECT_EQ(out.getstr().str(), c.out) << c.in;
        EXPECT_EQ(in.getstr().str(), c.left) << c.in;
    }
}

TEST(HexDecoder, DigitSplitAcrossCallsIsJoined)
{
    HqDynBuf in(16, 64), out(16, 64);
    HqHexDecoder hex;
    in.putstr("4");
    ASSERT_TRUE(hex.flush(in, out, false));
    // The lone "4" left in the input by the first call pairs with this "1" to produce 'A'.
    in.putstr("1");
    ASSERT_TRUE(hex.flush(in, out, false));
    EXPECT_EQ(out.getstr().str(), "A");
}
