// The windowed reader against plain string operations on the same bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "hqfilereader.h"
#include "testutil.h"

using qstest::TempDir;

namespace {

// Tests HqFileReader, which reads a file through fixed windows, by checking each result against
// the same operation on an in-memory string of the file's bytes. Random text over a six-byte
// alphabet makes patterns recur across every window boundary, and oracle_find gives the expected
// find result. Other tests plant a pattern across each window seam, compare byte_at, each, copy,
// read and matches over random ranges and at the end, place marks past 2 and 4 GiB in a sparse
// file, and check that a failing read is remembered as a failure rather than taken as the end of
// the file.
std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// `lowered` is `text` in lower case, for the searches without regard to case.
long oracle_find(const std::string &text, const std::string &lowered, const std::string &pattern, long from,
                 long last_start, bool nocase)
{
    // Without regard to case, the lowered pattern is searched in the lowered text, so "AbAb" finds
    // "abab" or "ABab". Positions agree with the original text because lowering keeps the length.
    size_t pos = nocase ? lowered.find(lower(pattern), static_cast<size_t>(from))
                        : text.find(pattern, static_cast<size_t>(from));
    // A match counts only if it starts at or before last_start: a hit at 100 with last_start 99
    // gives -1, even though its bytes may lie within the range.
    return pos == std::string::npos || static_cast<long>(pos) > last_start ? -1 : static_cast<long>(pos);
}

// Bytes over a small alphabet, so that patterns occur often and across
// every window seam; NUL bytes included.
std::string random_text(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    // 'b' and 'B' differ only by case, so searches without regard to case find more matches than
    // the others.
    const char alphabet[] = {'a', 'B', '\n', '-', '\0', 'b'};
    std::string s(n, ' ');
    for (char &c : s)
        c = alphabet[rng() % sizeof alphabet];
    return s;
}

}  // namespace

TEST(FileReader, FindAgreesWithStringFindAcrossWindows)
{
    TempDir dir;
    // Three whole windows plus 777 bytes give three seams and a short last window.
    const std::string text = random_text(3 * HqFileReader::kWindow + 777, 1);
    const std::string lowered = lower(text);
    qstest::write_file(dir.file("f"), text);
    int fd = open(dir.file("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    HqFileReader file(fd, true);
    EXPECT_EQ(file.size(), static_cast<long>(text.size()));
    std::mt19937 rng(7);
    const std::string patterns[] = {"a", "\n-", "-a\nb", "ab-", std::string("\0b", 2), "AbAb", "B\n\n-a"};
    const long n = static_cast<long>(text.size());
    const long w = static_cast<long>(HqFileReader::kWindow);
    for (int round = 0; round < 3000; ++round) {
        const std::string &p = patterns[rng() % (sizeof patterns / sizeof patterns[0])];
        // Every fourth round starts at a window seam or up to 7 bytes before one (w*k - r),
        // clamped at zero. The other rounds start anywhere up to 9 bytes past the end.
        long from = round % 4 == 0 ? w * static_cast<long>(rng() % 4) - static_cast<long>(rng() % 8)
                                   : static_cast<long>(rng() % static_cast<unsigned>(n + 10));
        if (from < 0)
            from = 0;
        // Every third round lets a match start past the end. The others bound last to under 200000
        // bytes beyond from, which may still pass n.
        long last = round % 3 == 0 ? n + 5 : from + static_cast<long>(rng() % 200000);
        bool nocase = round % 2 == 1;
        // ASSERT stops at the first disagreement, and the message shows the pattern in hex because
        // it may hold NUL or line feeds.
        ASSERT_EQ(file.find(p.data(), p.size(), from, last, nocase), oracle_find(text, lowered, p, from, last, nocase))
            << "pattern " << qstest::hex(p) << " from " << from << " last " << last << " nocase " << nocase;
    }
}

TEST(FileReader, OccurrencesAtEveryWindowSeamAreFound)
{
    TempDir dir;
    const long w = static_cast<long>(HqFileReader::kWindow);
    const std::string pattern = "--boundary";
    for (long seam : {w, 2 * w, w + 4096}) {
        for (long back = 0; back <= static_cast<long>(pattern.size()); ++back) {
            std::string text(static_cast<size_t>(3 * w), 'x');
            // back runs from 0 to the pattern's length, so the pattern starts at the seam,
            // straddles it at every split, or ends exactly on it (back 10).
            long at = seam - back;
            text.replace(static_cast<size_t>(at), pattern.size(), pattern);
            qstest::write_file(dir.file("f"), text);
            HqFileReader file(open(dir.file("f").c_str(), O_RDONLY), true);
            // From any start at or before the planted position, the match is found there. From
            // after it there is none, since the rest of the text is all 'x'.
            for (long from : {0L, at - 1, at, seam - 4096, seam - 1})
                EXPECT_EQ(file.find(pattern.data(), pattern.size(), from, 3 * w, false), from <= at ? at : -1)
                    << "seam " << seam << " back " << back << " from " << from;
            EXPECT_EQ(file.find(pattern.data(), pattern.size(), at + 1, 3 * w, false), -1);
            EXPECT_EQ(file.find(pattern.data(), pattern.size(), 0, at - 1, false), -1);
        }
    }
}

TEST(FileReader, BytesPiecesAndCopiesMatchTheFile)
{
    TempDir dir;
    const std::string text = random_text(2 * HqFileReader::kWindow + 123, 2);
    qstest::write_file(dir.file("f"), text);
    FILE *f = fopen(dir.file("f").c_str(), "r");
    ASSERT_NE(f, nullptr);
    HqFileReader file(f);   // closes f
    const long n = static_cast<long>(text.size());
    std::mt19937 rng(3);
    for (int round = 0; round < 300; ++round) {
        long from = static_cast<long>(rng() % static_cast<unsigned>(n));
        long to = std::min(n, from + static_cast<long>(rng() % 150000));
        // One round in five moves from to n, n-1 or n-2 while to keeps its value, so from can
        // exceed to; then pieces and the copy must both be empty.
        if (round % 5 == 0)
            from = n - static_cast<long>(rng() % 3);   // at and near the end
        ASSERT_EQ(file.byte_at(from), from < n ? static_cast<unsigned char>(text[static_cast<size_t>(from)]) : -1);
        std::string pieces;
        size_t largest = 0;
        bool whole = file.each(from, to, [&](const char *p, size_t len) {
            pieces.append(p, len);
            largest = std::max(largest, len);
            return true;
        });
        EXPECT_TRUE(whole);
        ASSERT_EQ(pieces, from < to ? text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)) : "");
        // No piece given to the callback is longer than kPiece.
        EXPECT_LE(largest, HqFileReader::kPiece);

        char *buf = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&buf, &size);
        EXPECT_TRUE(file.copy(from, to, out));
        fclose(out);
        EXPECT_EQ(std::string(buf, size), pieces);
        free(buf);
    }
    // Past the end: nothing, and a range that runs past it is short.
    EXPECT_EQ(file.byte_at(n), -1);
    EXPECT_EQ(file.byte_at(-1), -1);
    // each over a range that runs past the end returns false, though it still delivers what
    // exists.
    EXPECT_FALSE(file.each(n - 2, n + 2, [](const char *, size_t) { return true; }));
    char two[4];
    // read returns the count it got: 2 of the 4 asked for.
    EXPECT_EQ(file.read(n - 2, two, sizeof two), 2u);
    EXPECT_TRUE(file.matches(n - 2, text.data() + n - 2, 2));
    EXPECT_FALSE(file.matches(n - 2, "abc", 3));
    EXPECT_FALSE(file.failed()) << "the end of the file is no failure";
}

// Offsets beyond 2 and 4 GiB, in a sparse file: every build (32-bit x86
// too) reads, searches and copies there as anywhere else.
TEST(FileReader, OffsetsBeyondTwoAndFourGiB)
{
    TempDir dir;
    // 4 GiB plus 1024 bytes; ftruncate leaves it all a hole, so the file costs no disk.
    const off_t size = (off_t(4) << 30) + 1024;
    int fd = open(dir.file("sparse").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    const std::string mark = "<mark>";
    // The first two marks start 3 bytes before 2 GiB and 4 GiB and straddle those offsets. The
    // last ends exactly at the file's end.
    const off_t places[] = {(off_t(2) << 30) - 3, (off_t(4) << 30) - 3, size - 6};
    for (off_t at : places)
        ASSERT_EQ(pwrite(fd, mark.data(), mark.size(), at), 6);
    HqFileReader file(fd, true);
    EXPECT_EQ(file.size(), size);
    off_t after_last = 0;
    for (off_t at : places) {
        SCOPED_TRACE(std::to_string(static_cast<long long>(at)));
        EXPECT_EQ(file.byte_at(at), '<');
        EXPECT_EQ(file.byte_at(at + 5), '>');
        EXPECT_EQ(file.byte_at(at - 1), 0);
        // Searches over windows of zeros up to the mark.
        const off_t search_from = std::max(at - 300000, after_last);
        EXPECT_EQ(file.find("<mark>", 6, search_from, at, false), at);
        EXPECT_EQ(file.find("<MARK>", 6, search_from, size, true), at);
        after_last = at + 6;
        EXPECT_TRUE(file.matches(at, mark.data(), mark.size()));
        // to is clamped to size. For the last mark at size-6, to equals size, so expected has no
        // trailing zeros (to - at - 6 = 0).
        const off_t from = at - 3, to = std::min(size, at + 9);
        const std::string expected = std::string(3, '\0') + mark + std::string(static_cast<size_t>(to - at) - 6, '\0');
        std::string pieces;
        EXPECT_TRUE(file.each(from, to, [&](const char *p, size_t len) {
            pieces.append(p, len);
            return true;
        }));
        EXPECT_EQ(pieces, expected);
        char *buf = nullptr;
        size_t n = 0;
        FILE *out = open_memstream(&buf, &n);
        EXPECT_TRUE(file.copy(from, to, out));
        fclose(out);
        EXPECT_EQ(std::string(buf, n), expected);
        free(buf);
    }
    EXPECT_EQ(file.byte_at(size), -1);
    EXPECT_FALSE(file.each(size - 6, size + 1, [](const char *, size_t) { return true; }));
    EXPECT_FALSE(file.failed());
}

// A read that fails is told apart from the end of the file, and kept.
TEST(FileReader, AFailedReadIsRemembered)
{
    TempDir dir;
    // A directory's descriptor opens, and every read of it fails (EISDIR).
    HqFileReader file(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY), true);
    // Opening succeeds, so isok holds; the failure shows only once a read is tried.
    ASSERT_TRUE(file.isok());
    EXPECT_FALSE(file.failed());
    EXPECT_EQ(file.byte_at(0), -1);
    // -1 alone does not tell the end of the file from an error; failed() and error() do, and
    // error() keeps EISDIR.
    EXPECT_TRUE(file.failed());
    EXPECT_EQ(file.error(), EISDIR);
    EXPECT_EQ(file.find("x", 1, 0, 100, false), -1);
    // The failure stays set across later calls.
    EXPECT_TRUE(file.failed());
}
