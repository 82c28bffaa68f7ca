/*
 * Checks how VRML text becomes numbers at three levels: single words through ConvertFloatWord and
 * ConvertLongWord, single fields through readers that advance a Text cursor, and lists that come
 * back as an MFValue block which the test must free. Word conversions are held against strtod,
 * hand-written tables and a plain reference, using fixed seeds so a failing word comes up again on
 * the next run. List reads share process-wide state: the scratch array, the default error list and
 * currentLine. The FieldReaders fixture therefore opens the error list and empties the scratch
 * array around each list test, and a test that compares line counts resets currentLine itself.
 */
#include "support/node_fixture.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Compares bits rather than using ==, so -0 and +0 count as different. NaNs are the exception:
// they match when their signs agree, whatever payload a word such as "nan(123)" leaves in them.
bool SameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Messages need the default error list open; mask 0 keeps them out of the log file.
class FieldReaders : public ::testing::Test {
  protected:
    // The scratch array outlives a single test, so it is released here as well.
    // ScratchReserveControls depends on this when it expects a capacity of 0 before its first
    // reserve.
    void SetUp() override {
        std::string log = ::testing::TempDir() + "field_readers.log";
        ErrorListOpen(log.c_str(), 0);
        MFScratchReserve(-2);
    }
    void TearDown() override {
        MFScratchReserve(-2);
        ErrorListClose();
    }
    // The head of the list is the record added last. An empty list gives an empty string, so a
    // comparison with an expected message fails instead of following a null pointer.
    static std::string NewestMessage() {
        ErrorRecord* head = DefaultErrorList().head;
        return head ? head->message : "";
    }
};

} // namespace

// The expected values come from strtod at run time, so the table needs only words. It mixes
// complete numbers with prefixes ("1.5abc" is 1.5, "1e+" is 1) and words without a number, which
// give 0. Values around the limits of double check overflow to infinity, denormals and rounding.
TEST(FloatWords, ConvertLikeStrtod) {
    const char* words[] = {
        "1.5",
        "+1.5",
        "-0",
        "+0",
        "0.1",
        ".5",
        "5.",
        "-.5e-3",
        "1E5",
        "1e+5",
        "0x1p3",
        "0X1.8p1",
        "-0x10",
        "+0x1p-2",
        "0x",
        "0xg",
        "inf",
        "-inf",
        "+inf",
        "infinity",
        "INF",
        "infinit",
        "nan",
        "-nan",
        "+nan",
        "nan(123)",
        "NaN",
        "1e999",
        "-1e999",
        "1e-400",
        "-1e-400",
        "4.9e-324",
        "2.4e-324",
        "1e-310",
        "2.2250738585072011e-308",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        "9007199254740993",
        "123456789012345678901234567890",
        "0.1000000000000000055511151231257827021181583404541015625",
        "1.5abc",
        "1,2",
        "00012",
        "1_0",
        "1e",
        "1e+",
        "1e-x",
        ".",
        "-",
        "+",
        "+-1",
        "-+1",
        "e5",
        "}",
        "]",
        "TRUE",
        "\t2.5",
        "\v-3",
    };
    for (const char* word : words) {
        // The null end pointer means that only the value is compared, not how many characters were
        // used.
        double expected = std::strtod(word, nullptr);
        EXPECT_TRUE(SameDouble(ConvertFloatWord(word), expected))
            << word << ": " << ConvertFloatWord(word) << " vs " << expected;
    }

    // Generated number-like words, the fast path against strtod.
    std::mt19937 random(12345);
    // Four runs of the digits make 40 of the 47 characters, so most positions hold a digit while
    // points, signs and exponents still land in odd places. The terminator is kept out of the draw
    // by the "- 1" below.
    const char alphabet[] = "0123456789012345678901234567890123456789..ee+-x";
    for (int i = 0; i < 50000; ++i) {
        std::string word;
        // Lengths run from 1 to 24, enough for more digits than a double can hold exactly.
        int length = 1 + int(random() % 24);
        for (int j = 0; j < length; ++j)
            word += alphabet[random() % (sizeof alphabet - 1)];
        double expected = std::strtod(word.c_str(), nullptr);
        ASSERT_TRUE(SameDouble(ConvertFloatWord(word.c_str()), expected)) << word;
    }
}

// Decimal words are read up to the first character that does not fit, so "1.9" gives 1 and "--1"
// gives 0, and values beyond 32 bits stop at the nearest limit. 16777217 is 2^24 + 1, the first
// integer a float cannot hold, so it would come out wrong if the value passed through a float. In
// hexadecimal, 0xFFFFFFFF keeps its bits and becomes -1, while 0x100000000 needs a 33rd bit and is
// clamped.
TEST(LongWords, ConvertLikeAtoiAndClamp) {
    struct Case {
        const char* word;
        int32_t value;
    } cases[] = {
        {"42", 42},
        {"-17", -17},
        {"+5", 5},
        {"12abc", 12},
        {"1.9", 1},
        {"abc", 0},
        {"}", 0},
        {"-", 0},
        {"--1", 0},
        {"\t7", 7},
        {"16777217", 16777217},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999999", INT32_MAX},
        {"-99999999999999999999999999", INT32_MIN},
        // Hexadecimal: the 32 bits as written.
        {"0x1F", 31},
        {"0XfF", 255},
        {"-0x10", -16},
        {"0x7FFFFFFF", INT32_MAX},
        {"0xFFFFFFFF", -1},
        {"0xFF0000FF", int32_t(0xFF0000FFu)},
        {"0x100000000", INT32_MAX},
        {"0x", 0},
        {"0xg", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConvertLongWord(c.word), c.value) << c.word;
}

// Two outcomes must stay apart: a word without a number reads as 0, while a missing word or a
// value that is no finite float gives kNoValue. The upper limit lies halfway between FLT_MAX and
// 2^128, at about 3.40282357e38: 3.40282350e38 still rounds down to FLT_MAX, but 3.40282357e38 is
// just past the halfway point and fails.
TEST(SingleValues, ReadFloat) {
    struct Case {
        const char* text;
        float value; // kNoValue: the read fails
    } cases[] = {
        {"1.5", 1.5f},
        {"-2e3", -2000.0f},
        {"abc", 0.0f},
        {"}", 0.0f},
        {"0.1", float(0.1)}, // rounded once from the double, as atof then a cast does
        {"1e-45", float(1e-45)},
        {"3.40282350e38", FLT_MAX}, // above FLT_MAX but rounds down to it
        // Every digit counts, however long the word.
        {"1.000000000000000000000000000000000000000000000000000000000e-3", 0.001f},
        {"-1e999", kNoValue},
        {"-1e39", kNoValue},
        {"1e999", kNoValue},
        {"1e39", kNoValue},
        {"3.40282357e38", kNoValue},
        {"inf", kNoValue},
        {"nan", kNoValue},
        {"", kNoValue},
        {"  # only a comment", kNoValue},
    };
    for (const Case& c : cases) {
        Text t(c.text);
        float value = ReadFloat(&t.cursor);
        if (IsNoValue(c.value))
            EXPECT_TRUE(IsNoValue(value)) << c.text << " gave " << value;
        else
            EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(SingleValues, ReadLongBoolEnum) {
    Text longs("12 -7 x");
    EXPECT_EQ(ReadLong(&longs.cursor), 12);
    EXPECT_EQ(ReadLong(&longs.cursor), -7);
    // The word "x" is used up and reads as 0. Only the next call, with no word left, returns
    // kNoLong, so a caller can tell bad text from the end of the text.
    EXPECT_EQ(ReadLong(&longs.cursor), 0);
    EXPECT_EQ(ReadLong(&longs.cursor), kNoLong);

    struct Case {
        const char* text;
        int value;
    } bools[] = {{"TRUE", 1}, {"FALSE", 0}, {"true", -1}, {"TRUEX", -1}, {"1", -1}, {"", -1}};
    // The match is exact and case-sensitive. A wrong word and a missing word both give -1, so the
    // result must not be used as a plain truth value.
    for (const Case& c : bools) {
        Text t(c.text);
        EXPECT_EQ(ReadBool(&t.cursor), c.value) << c.text;
    }

    // The word comes back as it stands, with no check against a set of names: even "}" is
    // returned. Null means that no word was left.
    Text words("PER_VERTEX }");
    EXPECT_STREQ(ReadEnum(&words.cursor), "PER_VERTEX");
    EXPECT_STREQ(ReadEnum(&words.cursor), "}");
    EXPECT_EQ(ReadEnum(&words.cursor), nullptr);
}

// All the reads share one cursor, so each vector must take exactly its own number of words for the
// next one to start in the right place.
TEST(SingleValues, VectorsStopAtTheFirstFailure) {
    Text t("1 2 3  4 5  6 7 8 9  0.5 1e999 3");
    const float* v3 = ReadVec3f(&t.cursor);
    ASSERT_NE(v3, nullptr);
    EXPECT_EQ(v3[0], 1.0f);
    EXPECT_EQ(v3[1], 2.0f);
    EXPECT_EQ(v3[2], 3.0f);
    const float* v2 = ReadVec2f(&t.cursor);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v2[0], 4.0f);
    EXPECT_EQ(v2[1], 5.0f);
    const float* r = ReadRotation(&t.cursor);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0], 6.0f);
    EXPECT_EQ(r[3], 9.0f);
    EXPECT_EQ(ReadColor(&t.cursor), nullptr); // 1e999 fails; the 3 is left unread
    EXPECT_EQ(t.Rest(), " 3");

    // Running out of words partway through fails the whole vector; the two values already read are
    // not returned.
    Text shortText("1 2");
    EXPECT_EQ(ReadVec3f(&shortText.cursor), nullptr);
}

// Without "[" one element is read and the rest of the text is left alone; with "[" reading goes on
// to "]" or to a "}", which stays unread and is reported. Values that do not fill an element are
// dropped: seven numbers read as Vec3 give 7 / 3 = 2 elements. A count of 0 means numbers were
// found but no whole element, while -1 with a null block means there were none at all. Line
// numbers in the messages start at 0.
TEST_F(FieldReaders, MultiValuedForms) {
    enum Reader { Float, Long, Vec2, Vec3, Vec4 };
    struct Case {
        Reader reader;
        const char* text;
        int32_t count;
        // A double holds each int32_t exactly, 16777217 included, so one column serves both floats
        // and integers.
        std::vector<double> values; // floats, or integers for MFLong
        const char* rest;
        const char* message; // the one message reported, or null
    } cases[] = {
        {Vec3, "[ 1 2 3 4 5 6 7 ] x", 2, {1, 2, 3, 4, 5, 6}, " x", nullptr},
        {Vec3, "1 2 3 4", 1, {1, 2, 3}, " 4", nullptr},
        {Vec3, "1 2 }", 0, {}, "}", nullptr},
        {Long, "5 6", 1, {5}, " 6", nullptr},
        {Long, "[ 16777217 -3 2147483647 ]", 3, {16777217, -3, 2147483647}, "", nullptr},
        {Float, "2.5 x", 1, {2.5}, " x", nullptr},
        {Float, "[ 1.5\n2 }", 2, {1.5, 2}, "}", "MFFloat Expecting ']' but found '}' (Line:1)."},
        {Long, "[ 1 2 }", 2, {1, 2}, "}", "MFLong Expecting ']' but found '}' (Line:0)."},
        {Vec2, "[ 1 2 }", 1, {1, 2}, "}", "MFVec2f Expecting ']' but found '}' (Line:0)."},
        {Vec3, "[ 1 2 3\n\n}", 1, {1, 2, 3}, "}", "MFVec3f Expecting ']' but found '}' (Line:2)."},
        {Vec4,
         "[ 1 2 3 4 5 }",
         1,
         {1, 2, 3, 4},
         "}",
         "MFVec4f Expecting ']' but found '}' (Line:0)."},
        {Vec4, "[ 1 2 3 4 5 6 7 8 ]", 2, {1, 2, 3, 4, 5, 6, 7, 8}, "", nullptr},
        {Vec2, "[ 5 ]", 0, {}, "", nullptr},
        {Vec2, "[ ]", -1, {}, "", nullptr},
        {Float, "[", -1, {}, "", nullptr},
        {Float, "", -1, {}, "", nullptr},
    };
    for (const Case& c : cases) {
        Text t(c.text);
        // Messages pile up from case to case, so each case looks at the difference in the count.
        int before = ErrorListCount();
        MFValue value = {};
        switch (c.reader) {
        case Float:
            value = ReadMFFloat(&t.cursor);
            break;
        case Long:
            value = ReadMFLong(&t.cursor);
            break;
        case Vec2:
            value = ReadMFVec2f(&t.cursor);
            break;
        case Vec3:
            value = ReadMFVec3f(&t.cursor);
            break;
        case Vec4:
            value = ReadMFVec4f(&t.cursor);
            break;
        }
        EXPECT_EQ(value.count, c.count) << c.text;
        EXPECT_EQ(t.Rest(), c.rest) << c.text;
        if (c.count < 0) {
            EXPECT_EQ(value.values, nullptr) << c.text;
        } else {
            // A count of 0 still comes with a block, so null is kept for "no value". Capacities go
            // up in steps of 8 bytes: three floats take 12 bytes, and (12 + 7) / 8 * 8 gives 16.
            ASSERT_NE(value.values, nullptr) << c.text;
            // The block holds exactly the whole elements.
            EXPECT_EQ(MemCapacity(value.values), (c.values.size() * 4 + 7) / 8 * 8) << c.text;
            for (size_t i = 0; i < c.values.size(); ++i) {
                if (c.reader == Long)
                    EXPECT_EQ(MFLongs(value)[i], int32_t(c.values[i])) << c.text << " #" << i;
                else
                    EXPECT_EQ(MFFloats(value)[i], float(c.values[i])) << c.text << " #" << i;
            }
        }
        EXPECT_EQ(ErrorListCount() - before, c.message ? 1 : 0) << c.text;
        if (c.message) {
            EXPECT_EQ(NewestMessage(), c.message);
            EXPECT_EQ(DefaultErrorList().head->code, ERR_SCENE);
        }
        // The caller owns the block. This also runs with the null pointer of a failed read.
        MemFree(value.values);
    }
}

// The two lengths take different routes: 5000 values are gathered in the scratch array, which must
// have grown to hold them, while 100000 make a text long enough to be read in parts. The values
// expose loss of precision: i + 0.25 is exact in a float over this range, whereas odd integers
// from 16777217 up are not and would show a detour through float.
TEST_F(FieldReaders, LongListsGrowTheScratchArray) {
    for (int n : {5000, 100000}) {
        std::string floats = "[";
        std::string longs = "[";
        for (int i = 0; i < n; ++i) {
            floats.append(" ").append(std::to_string(i)).append(".25");
            longs.append(" ").append(std::to_string(16777217 + i));
        }
        Text ft(floats + " ]");
        MFValue f = ReadMFFloat(&ft.cursor);
        ASSERT_EQ(f.count, n);
        // A list of several hundred kilobytes is read in parts straight into its block.
        if (n == 5000) {
            EXPECT_GE(MFScratchCapacity(), n);
        }
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(MFFloats(f)[i], float(i + 0.25)) << i;
        MemFree(f.values);

        Text lt(longs + " ]");
        MFValue l = ReadMFLong(&lt.cursor);
        ASSERT_EQ(l.count, n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(MFLongs(l)[i], 16777217 + i) << i;
        MemFree(l.values);
    }
}

// A long list read in parts gives what the same list read word by word gives (a comment
// in front of its "]" makes the reader go word by word): values, count, the line count
// and where the cursor stops, for every kind of word the lexer lets through.
TEST_F(FieldReaders, ListsReadInPartsGiveWhatWordByWordGives) {
    const char* const words[] = {"1",
                                 "-2.5",
                                 "+3",
                                 "0x1p3",
                                 "1e999",
                                 "-1e999",
                                 "nan",
                                 "-0",
                                 "4.",
                                 ".5",
                                 "1e-40",
                                 "1,5",
                                 "abc",
                                 "\t9",
                                 "2e",
                                 "000000000000000000000000000000000000000000000000000000001",
                                 "123456789012345678901234567890123456789012345678.5",
                                 "16777217",
                                 "-2147483649",
                                 "99999999999",
                                 "3.4028236e38"};
    // The float lists take "7" for the words that are no finite float, which make a list
    // no value (the next test).
    std::string list = "[", finiteList = "[";
    // A small generator that relies on unsigned wrap-around. The choices below shift the low bits
    // away, because those repeat with very short periods in a generator of this kind.
    uint32_t random = 99;
    for (int i = 0; i < 60000; ++i) {
        random = random * 1103515245u + 12345u;
        const char* blank = (random >> 16) % 7 == 0   ? "\r\n "
                            : (random >> 16) % 5 == 0 ? "\n"
                                                      : " ";
        const char* word = words[(random >> 8) % std::size(words)];
        list += blank;
        list += word;
        finiteList += blank;
        // The cast to float comes before the test because 3.4028236e38 is finite as a double but
        // becomes infinite as a float.
        finiteList += std::isfinite(float(std::strtod(word, nullptr))) ? word : "7";
    }
    for (auto reader : {ReadMFLong, ReadMFFloat, ReadMFVec2f, ReadMFVec3f, ReadMFVec4f}) {
        const std::string& words = reader == ReadMFLong ? list : finiteList;
        // The endings put nothing, a newline, a comment or a brace right after the "]", to show
        // that the cursor stops directly behind the bracket and takes nothing that follows. The
        // reference above hides the word table of the same name.
        for (const char* ending : {" ]", " ]\nnext", " ]#c\nnext", "\n]}"}) {
            Text inParts(words + ending);
            Text wordByWord(words + " # a comment\n" + ending);
            // Released for each pair, so that the capacity checked after the first read comes from
            // that read alone.
            MFScratchReserve(-2);
            // Both texts exist before either is read, so the global line count is reset before
            // each read and saved after it.
            currentLine = 0;
            MFValue a = reader(&inParts.cursor);
            const int linesA = currentLine;
            // Read in parts: the scratch array did not have to grow for it.
            EXPECT_LT(MFScratchCapacity(), 60000);
            currentLine = 0;
            MFValue b = reader(&wordByWord.cursor);
            const int linesB = currentLine;
            ASSERT_GT(a.count, 0);
            ASSERT_EQ(a.count, b.count);
            const size_t bytes = MemCapacity(a.values);
            // Guards the memcmp below, which reads as many bytes from the second block as the
            // first one holds.
            ASSERT_GE(MemCapacity(b.values), bytes);
            EXPECT_EQ(std::memcmp(a.values, b.values, bytes), 0) << ending;
            EXPECT_EQ(linesA, inParts.LinesPassed());
            EXPECT_EQ(linesB, wordByWord.LinesPassed());
            // The comment added to the second text brings one newline of its own.
            EXPECT_EQ(linesB - linesA, 1);
            EXPECT_EQ(inParts.Rest(), wordByWord.Rest());
            MemFree(a.values);
            MemFree(b.values);
        }
    }
}

// A float list that holds a value which is no finite float is no value, with a message,
// whichever way it is read: short, long (in parts), or read ahead of the parse.
TEST_F(FieldReaders, AListWithANonFiniteValueIsNoValue) {
    std::string longList = "[";
    // 100000 times four characters is about 400 KB, long enough to be read in parts. The bad value
    // comes last, so it turns up after many good values have been stored.
    for (int i = 0; i < 100000; ++i)
        longList += " 1.5";
    for (const std::string& text : {std::string("[ 1 nan 2 ]"), std::string("[ 1 2 -1e999 ]"),
                                    std::string("inf"), longList + " 1e39 ]"}) {
        // Reopened for each text, since the check below expects exactly one message per round.
        ErrorListOpen(nullptr, 0);
        Text t(text + " }");
        MFValue value = ReadMFFloat(&t.cursor);
        EXPECT_EQ(value.count, -1) << text.substr(0, 20);
        EXPECT_EQ(value.values, nullptr);
        ASSERT_EQ(Messages().size(), 1u);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(Messages()[0].rfind("Number out of range <", 0), 0u) << Messages()[0];
        EXPECT_EQ(t.Rest(), " }"); // the list is passed whole
    }
}

// The conversions against plain references on a few million words: strtod in the C
// locale for the float types (the same double, bit for bit), and atoi's reading with
// the value held to 32 bits for MFLong, written out here as simply as it goes.
int32_t ReferenceLong(const char* word) {
    const char* p = word;
    // Skips the same characters as isspace in the C locale: the space and the range from tab to
    // carriage return.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // A hexadecimal digit must follow the "x". Otherwise "0xg" goes on to the decimal loop, which
    // reads the 0 and stops at the "x".
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(uint8_t(p[2]))) {
        // The sign has already been passed, so strtoull sees only the digits. On overflow it
        // returns its largest value, which the check below clamps like any other number of more
        // than 32 bits.
        const unsigned long long bits = std::strtoull(p, nullptr, 16);
        if (bits > 0xFFFFFFFFull) return negative ? INT32_MIN : INT32_MAX;
        // Reads the 32 bits as two's complement: 0xFFFFFFFF is 4294967295 - 4294967296 = -1. The
        // work is done in 64 bits so that negating -2147483648 cannot overflow.
        const int64_t value = int64_t(bits) >= (int64_t(1) << 31)
                                  ? int64_t(bits) - (int64_t(1) << 32)
                                  : int64_t(bits);
        return int32_t(negative ? -value : value);
    }
    // The cap of 1e12 keeps very long words from growing without end. It lies far above the 32-bit
    // limits, so a capped value is still clamped by the last line, and integers below it are
    // exact.
    long double value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min<long double>(value * 10 + (*p - '0'), 1e12L);
    if (negative) value = -value;
    return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : int32_t(value);
}

// Each generated word goes through both conversions, so ConvertLongWord also meets points and
// exponents, where it must stop: "12.5e3" is 12.
TEST(Conversions, AgreeWithStrtodAndAtoi) {
    // An explicit C locale keeps the decimal point a "." whatever locale the process has set. It
    // is freed at the end of the test.
    locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    uint64_t random = 0x9e3779b97f4a7c15u;
    // An xorshift generator returning 0 to range - 1. Its state must not start at zero, since
    // shifts and xors would keep it there, and range must not be 0.
    auto next = [&random](uint32_t range) {
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        return uint32_t(random % range);
    };
    const char pieces[] = "0123456789012345678901234567890123456789-+.eExX ]a\t";
    for (int i = 0; i < 3000000; ++i) {
        std::string word;
        // Two words in three take this branch. Each part may come out without digits, so ".", "-",
        // "5e" and even the empty word occur and must convert as strtod does.
        if (next(3)) {
            // A plain decimal as files write them, with an exponent now and then.
            if (next(4) == 0) word += '-';
            for (uint32_t k = next(20); k > 0; --k)
                word += char('0' + next(10));
            if (next(2)) {
                word += '.';
                for (uint32_t k = next(20); k > 0; --k)
                    word += char('0' + next(10));
            }
            if (next(5) == 0) {
                word += next(2) ? 'e' : 'E';
                if (next(2)) word += next(2) ? '-' : '+';
                // Up to three digits allow exponents as far as 999, which reaches both overflow to
                // infinity and underflow to zero.
                for (uint32_t k = next(4); k > 0; --k)
                    word += char('0' + next(10));
            }
        } else {
            // Noise of 1 to 12 characters, including blanks and "]" inside the word, where a
            // conversion has to stop or, for leading blanks, skip ahead.
            for (uint32_t k = 1 + next(12); k > 0; --k)
                word += pieces[next(sizeof pieces - 1)];
        }
        const double expected = strtod_l(word.c_str(), nullptr, c);
        const double got = ConvertFloatWord(word.c_str());
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(got)) << word;
        } else {
            // Comparing bytes also checks the sign of zero, which == would let through.
            ASSERT_EQ(std::memcmp(&expected, &got, sizeof got), 0)
                << "'" << word << "' " << expected << " " << got;
        }
        ASSERT_EQ(ConvertLongWord(word.c_str()), ReferenceLong(word.c_str())) << "'" << word << "'";
    }
    freelocale(c);
}

// The argument is the index of an element that must fit, not a count: reserving 0 already gives
// room, and reserving 9000 gives a capacity above 9000. Negative arguments are commands. The
// result is 0 on success and 1 on failure.
TEST_F(FieldReaders, ScratchReserveControls) {
    EXPECT_EQ(MFScratchCapacity(), 0);
    EXPECT_EQ(MFScratchReserve(0), 0);
    EXPECT_GT(MFScratchCapacity(), 0);
    EXPECT_EQ(MFScratchReserve(9000), 0);
    EXPECT_GT(MFScratchCapacity(), 9000);
    EXPECT_EQ(MFScratchReserve(-2), 0); // released
    EXPECT_EQ(MFScratchCapacity(), 0);
    EXPECT_EQ(MFScratchReserve(-1), 0); // forgotten (nothing held now)
    EXPECT_EQ(MFScratchCapacity(), 0);

    // An element no block can hold fails like an exhausted heap: the array is gone.
    EXPECT_EQ(MFScratchReserve(10), 0);
    // A failed reserve also gives up the array that was held before, so after a result of 1
    // nothing stored in it can be used.
    EXPECT_EQ(MFScratchReserve(INT32_MAX), 1);
    EXPECT_EQ(MFScratchCapacity(), 0);
    Text t("[ 1 2 3 ]");
    MFValue v = ReadMFVec3f(&t.cursor); // and the readers start afresh
    EXPECT_EQ(v.count, 1);
    MemFree(v.values);
}
