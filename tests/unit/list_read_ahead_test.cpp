// Lists read ahead on other threads give the readers exactly what reading them word by
// word gives: values, count, line count and where the cursor stops, whichever reader
// asks (the read ahead guesses integers or floats from the field's name), for lists it
// must leave alone (a comment or a brace inside, a string, a "]" glued to a word), and
// for element counts that the words do not fill.
#include "support/node_fixture.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "vrml/list_read_ahead.h"
#include "vrml/scene_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Reader = MFValue (*)(char**);

struct Read {
    int32_t count;
    std::vector<unsigned char> bytes;
    int line;
    size_t stop; // where the cursor stopped, from the start of the text
};

struct Field {
    size_t bracket; // the "[" of the list, from the start of the text
    int line;       // line feeds in front of it
    Reader reader;
};

constexpr Reader kReaders[] = {ReadMFLong, ReadMFFloat, ReadMFVec2f, ReadMFVec3f, ReadMFVec4f};

// A text of more than a megabyte of fields with lists of every kind, and which reader
// takes each. With matching only, every list of numbers gets the reader of its name's
// kind and a whole number of elements.
std::string MakeText(std::vector<Field>* fields, bool matchingOnly) {
    const char* const kWords[] = {
        "1",     "-2.5",        "+3",
        "0x1p3", "1e999",       "nan",
        "-0",    "4.",          ".5",
        "1e-40", "1,5",         "abc",
        "\t9",   "2e",          "-7",
        "12",    "16777217",    "-2147483649",
        "3.25",  "99999999999", "000000000000000000000000000000000000000000000000000001"};
    const char* const endings[] = {" ]", " ]\n", " ]#c\n", "\n]}", " ] "};
    std::string text = "#VRML V1.0 ascii\n";
    uint32_t random = 7;
    auto next = [&random](uint32_t range) {
        random = random * 1103515245u + 12345u;
        return (random >> 8) % range;
    };
    while (text.size() < (size_t(3) << 20)) {
        const bool index = next(2) == 0;
        const int kind = matchingOnly ? 0 : int(next(8));
        text += index ? "  coordIndex " : "  point ";
        Field field = {text.size(), int(std::count(text.begin(), text.end(), '\n')), nullptr};
        text += "[";
        const int width = index ? 1 : int(1 + next(4));
        const int words =
            kind == 7 ? int(1 + next(40)) : width * int(100 + next(kind == 6 ? 8000 : 900));
        for (int w = 0; w < words; ++w) {
            const uint32_t gap = next(9);
            // The first word may follow the "[" right away.
            if (w > 0 || gap > 2) text += gap == 0 ? "\r\n " : gap == 1 ? "\n" : " ";
            // A list of one kind holds words of that kind only when it must match.
            if (matchingOnly && index)
                text += std::to_string(int(next(100000)) - 1);
            else
                text += kWords[next(std::size(kWords))];
        }
        switch (kind) {
        case 1:
            text += " # a comment\n";
            break; // read word by word
        case 2:
            text += " {";
            break; // a brace: the list ends there
        case 3:
            text += "]";
            break; // "]" glued to the last word
        case 4:
            text = text.substr(0, field.bracket + 1) + " \"a string\"" +
                   text.substr(field.bracket + 1);
            break;
        default:
            break;
        }
        text += endings[next(std::size(endings))];
        text += "\n";
        field.reader = matchingOnly ? (index ? ReadMFLong : kReaders[width])
                                    : kReaders[next(std::size(kReaders))];
        fields->push_back(field);
    }
    return text;
}

Read ReadField(std::string& text, const Field& field) {
    char* cursor = text.data() + field.bracket;
    currentLine = field.line;
    MFValue value = field.reader(&cursor);
    Read read = {value.count, {}, currentLine, size_t(cursor - text.data())};
    if (value.values) {
        const unsigned char* bytes = static_cast<const unsigned char*>(value.values);
        read.bytes.assign(bytes, bytes + MemCapacity(value.values));
    }
    MemFree(value.values);
    return read;
}

class ListReadAhead : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string log = ::testing::TempDir() + "list_read_ahead.log";
        ErrorListOpen(log.c_str(), 0);
        MFScratchReserve(-2);
    }
    void TearDown() override {
        StopListReadAhead();
        MFScratchReserve(-2);
        ErrorListClose();
    }

    // Every field read word by word and then read ahead, in text order.
    void Compare(bool matchingOnly) {
        std::vector<Field> fields;
        std::string plain = MakeText(&fields, matchingOnly);
        std::string ahead = plain;
        std::vector<Read> expected;
        for (const Field& field : fields)
            expected.push_back(ReadField(plain, field));
        MFScratchReserve(-2);

        StartListReadAhead(ahead.data(), ahead.size());
        WaitForListReadAhead();
        for (size_t i = 0; i < fields.size(); ++i) {
            Read got = ReadField(ahead, fields[i]);
            ASSERT_EQ(got.count, expected[i].count) << i;
            ASSERT_EQ(got.bytes, expected[i].bytes) << i;
            ASSERT_EQ(got.line, expected[i].line) << i;
            ASSERT_EQ(got.stop, expected[i].stop) << i;
        }
        StopListReadAhead();
    }
};

TEST_F(ListReadAhead, GivesWhatReadingWordByWordGives) {
    Compare(false);
}

// Lists of the kind their name says, and long enough to make the shared scratch array
// grow when read word by word: read ahead, they never touch it.
TEST_F(ListReadAhead, MatchingListsAreTakenWhole) {
    Compare(true);
    EXPECT_EQ(MFScratchCapacity(), 0);
}

// A list is only read ahead in the text it was started on, and not once stopped.
TEST_F(ListReadAhead, OnlyInTheTextItWasStartedOn) {
    std::vector<Field> fields;
    std::string text = MakeText(&fields, true);
    std::string other = text;
    StartListReadAhead(text.data(), text.size());
    WaitForListReadAhead();
    ReadAheadList list;
    auto take = [&](const std::string& in, const Field& field) {
        const char* from = in.data() + field.bracket + 1;
        return TakeReadAheadList(from, field.reader == ReadMFLong, 1, &list);
    };
    EXPECT_FALSE(take(other, fields[0]));
    ASSERT_TRUE(take(text, fields[0]));
    MemFree(list.values);
    EXPECT_FALSE(take(text, fields[0])); // taken already
    StopListReadAhead();
    EXPECT_FALSE(take(text, fields[1]));
}

// A load asked to end reads nothing more ahead: its readers stop at the next list.
TEST_F(ListReadAhead, NothingIsReadAheadForAStoppedLoad) {
    std::vector<Field> fields;
    std::string text = MakeText(&fields, true);
    SceneContext* context = GetSceneContext();
    ASSERT_NE(context, nullptr);
    context->loadCancel.store(1);
    StartListReadAhead(text.data(), text.size());
    WaitForListReadAhead();
    int taken = 0;
    for (const Field& field : fields) {
        ReadAheadList list;
        if (TakeReadAheadList(text.data() + field.bracket + 1, field.reader == ReadMFLong, 1,
                              &list)) {
            ++taken;
            MemFree(list.values);
        }
    }
    StopListReadAhead();
    context->loadCancel.store(0);
    EXPECT_EQ(taken, 0);
}

} // namespace
