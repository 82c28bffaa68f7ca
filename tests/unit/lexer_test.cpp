#include "vrml/scene_file.h"
#include "support/node_fixture.h"
#include "core/allocator.h"
#include "vrml/lexer.h"
#include "vrml/text_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes a block from ReadString or ReadStringList and frees it.
std::string Take(char* block) {
    std::string value = block;
    MemFree(block);
    return value;
}

std::vector<std::string> AllTokens(Text& t) {
    std::vector<std::string> words;
    while (const char* word = ReadToken(&t.cursor))
        words.push_back(word);
    return words;
}

} // namespace

TEST(Lexer, TokensAndLineCount) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"Cube {", {"Cube", "{"}},
        {"a{b", {"a", "{", "b"}},
        {"a]", {"a]"}},
        {"[1", {"[", "1"}},
        {"a}b [ ]", {"a", "}", "b", "[", "]"}},
        {"  x\r\n y \n", {"x", "y"}},
        {"a\tb,c", {"a\tb,c"}}, // tab and comma are word characters here
        {"#VRML V1.0 ascii\nCube", {"Cube"}},
        {"a#c\nb", {"a", "b"}},
        {"a# comment\n\nb#\n#\n", {"a", "b"}},
        {"a#c\rb#d\r\n#e\r\rc", {"a", "b", "c"}}, // a carriage return ends a comment too
        {"a#runs to the end", {"a"}},
        // A quote where a word begins opens a string: one word through its closing quote.
        {"a \"b c\" d", {"a", "\"b c\"", "d"}},
        {"{\"x { # } [\"}", {"{", "\"x { # } [\"", "}"}},
        {"\"a\\\" b\"c \"\"", {"\"a\\\" b\"", "c", "\"\""}},
        {"\"two\nlines\"\n x", {"\"two\nlines\"", "x"}},
        {"x\"y z\"", {"x\"y", "z\""}}, // inside a word a quote is a character
        {"\"never closed { }\n", {"\"never closed { }\n"}},
        {"#only a comment", {}},
        {"", {}},
        {"\n\n\n", {}},
    };
    for (const Case& c : cases) {
        Text t(c.text);
        EXPECT_EQ(AllTokens(t), c.words) << c.text;
        // At the end the cursor rests on the terminating zero and stays there.
        EXPECT_EQ(*t.cursor, 0) << c.text;
        EXPECT_EQ(ReadToken(&t.cursor), nullptr);
        EXPECT_EQ(currentLine, t.LinesPassed()) << c.text;
    }
}

TEST(Lexer, WordEndsOnBlankOrBraceWithCursorThere) {
    Text t("Cube\n{x}");
    EXPECT_STREQ(ReadToken(&t.cursor), "Cube");
    EXPECT_EQ(t.Rest(), "\n{x}");
    EXPECT_EQ(currentLine, 0); // the line feed is counted when it is passed
    EXPECT_STREQ(ReadToken(&t.cursor), "{");
    EXPECT_EQ(currentLine, 1);
    EXPECT_STREQ(ReadToken(&t.cursor), "x");
    EXPECT_EQ(t.Rest(), "}");
}

TEST(Lexer, SkipCommentStopsOnItsLineFeed) {
    Text t("# note\nx");
    EXPECT_EQ(SkipComment(&t.cursor), 0);
    EXPECT_EQ(t.Rest(), "\nx");
    EXPECT_EQ(currentLine, 1);

    Text end("# note");
    EXPECT_EQ(SkipComment(&end.cursor), 1);
    EXPECT_EQ(*end.cursor, 0);
    EXPECT_EQ(currentLine, 0);

    // A carriage return ends the comment; the line feed behind it is the reader's.
    Text cr("# note\r\nx");
    EXPECT_EQ(SkipComment(&cr.cursor), 0);
    EXPECT_EQ(cr.Rest(), "\r\nx");
    EXPECT_EQ(currentLine, 0);
}

// A quoted string ends where ReadToken's word ends, whichever reader reads it.
TEST(Lexer, StringReadersEndWhereTheWordEnds) {
    for (const char* text :
         {"\"a b\" next", "\"a\\\"b # {\" next", "\"\"\" next\"", "\"x\\", "\"open { \n"}) {
        Text word(text), string(text), list(text);
        ReadToken(&word.cursor);
        MemFree(ReadString(&string.cursor));
        MemFree(ReadStringList(&list.cursor));
        EXPECT_EQ(string.Rest(), word.Rest()) << text;
        EXPECT_EQ(list.Rest(), word.Rest()) << text;
    }
    // In a list every quoted string is an element, an empty one too.
    Text t("[ \"\" \"b\" \"\" ]");
    EXPECT_EQ(Take(ReadStringList(&t.cursor)), "\nb\n\n");
}

// With the preparation's tables the readers keep currentLine at the line of the source
// file of the word read last; a reader that moves the cursor itself says where it stopped.
TEST(Lexer, WithItsTablesATextNamesTheLinesOfItsFile) {
    char* text = static_cast<char*>(MemAlloc(0, 100));
    std::strcpy(text, "#VRML V1.0 ascii\r\n# c\r\nA {\r\n B\r\r\n } C \"s\r\nt\" D\nE");
    TextTables* tables = nullptr;
    ASSERT_EQ(PrepareSceneText(&text, &tables), 0);
    SetTextLines(text, tables, text, 1);
    EXPECT_EQ(currentLine, 1);
    char* cursor = text;
    const std::vector<std::pair<std::string, int>> expected = {
        {"A", 3}, {"{", 3}, {"B", 4}, {"}", 6}, {"C", 6}, {"\"s\r\nt\"", 6}, {"D", 7}, {"E", 8}};
    char* afterB = nullptr;
    for (const auto& [word, line] : expected) {
        EXPECT_EQ(ReadToken(&cursor), word);
        EXPECT_EQ(currentLine, line) << word;
        if (word == "B") afterB = cursor;
    }
    // Coming back to a place (behind an inline): the line given, then the marks on.
    SetTextLines(text, tables, afterB, 40);
    EXPECT_EQ(currentLine, 40);
    cursor = afterB;
    EXPECT_STREQ(ReadToken(&cursor), "}");
    EXPECT_EQ(currentLine, 6);
    // A stretch passed at once: the line of the place where it stopped.
    SetTextLines(text, tables, text, 1);
    PassedText(std::strchr(text, 'D'), 0);
    EXPECT_EQ(currentLine, 7);
    // Without tables, or with those of another text, the line feeds are counted from the
    // line given.
    Text other("A\nB");
    SetTextLines(other.cursor, tables, other.cursor, 1);
    while (ReadToken(&other.cursor)) {
    }
    EXPECT_EQ(currentLine, 2);
    SetTextLines(nullptr, nullptr, nullptr, 1);
    cursor = text;
    while (ReadToken(&cursor)) {
    }
    EXPECT_EQ(currentLine, 1 + int(std::count(text, text + std::strlen(text), '\n')));
    PassedText(cursor, 3);
    EXPECT_EQ(currentLine, 4 + int(std::count(text, text + std::strlen(text), '\n')));
    FreeTextTables(tables);
    MemFree(text);
}

// Every reader in turn over one scene: each line feed is counted once, whoever passes it.
TEST(Lexer, EveryLineFeedCountedOnceAcrossReaders) {
    Text t("#VRML V1.0 ascii\n"
           "Texture2 { filename \"a\nb.png\" # note\n }\n"
           "AsciiText { string [ \"x\" # c\n \"y\\\n\" ]\n}\n"
           "Cone { parts (SIDES |\n BOTTOM) }\n"
           "Info { string wood.jpg\n}\n"
           "FontStyle { style BOLD#c\n}\n"
           "Cube#tail\n{ }");
    enum Reader { Token, String, List, Mask };
    struct Step {
        Reader reader;
        const char* result;
    } steps[] = {
        {Token, "Texture2"},  {Token, "{"},           {Token, "filename"},  {String, "a\nb.png"},
        {Token, "}"},         {Token, "AsciiText"},   {Token, "{"},         {Token, "string"},
        {List, "x\ny\n\n"},   {Token, "}"},           {Token, "Cone"},      {Token, "{"},
        {Token, "parts"},     {Mask, "SIDES|BOTTOM"}, {Token, "}"},         {Token, "Info"},
        {Token, "{"},         {Token, "string"},      {String, "wood.jpg"}, {Token, "}"},
        {Token, "FontStyle"}, {Token, "{"},           {Token, "style"},     {Mask, "BOLD"},
        {Token, "}"},         {Token, "Cube"},        {Token, "{"},         {Token, "}"},
    };
    for (const Step& step : steps) {
        std::string got;
        switch (step.reader) {
        case Token:
            got = ReadToken(&t.cursor);
            break;
        case String:
            got = Take(ReadString(&t.cursor));
            break;
        case List:
            got = Take(ReadStringList(&t.cursor));
            break;
        case Mask:
            got = ReadMaskText(&t.cursor);
            break;
        }
        EXPECT_EQ(got, step.result);
        EXPECT_EQ(currentLine, t.LinesPassed()) << "after " << step.result;
    }
    EXPECT_EQ(ReadToken(&t.cursor), nullptr);
    EXPECT_EQ(currentLine, 15);
}

TEST(Lexer, LongWordIsCutAndConsumedWhole) {
    std::string longWord(60, 'w');
    for (int i = 0; i < 60; ++i)
        longWord[i] = char('a' + i % 26);
    std::string kept = longWord.substr(0, kTokenBufferSize - 1);

    Text t(longWord + "\nnext " + longWord + "{" + longWord + "#c\n}");
    EXPECT_EQ(ReadToken(&t.cursor), kept);
    EXPECT_EQ(t.Rest().substr(0, 5), "\nnext");
    EXPECT_STREQ(ReadToken(&t.cursor), "next");
    EXPECT_EQ(currentLine, 1);
    EXPECT_EQ(ReadToken(&t.cursor), kept);
    EXPECT_STREQ(ReadToken(&t.cursor), "{");
    EXPECT_EQ(ReadToken(&t.cursor), kept);
    EXPECT_STREQ(ReadToken(&t.cursor), "}");
    EXPECT_EQ(currentLine, 2);

    // A mask word that does not fit is left out whole, and the words after it count.
    Text mask(longWord + " }");
    EXPECT_STREQ(ReadMaskText(&mask.cursor), "");
    EXPECT_EQ(mask.Rest(), " }");
    Text group("(" + longWord + " | TOP)\n}");
    EXPECT_STREQ(ReadMaskText(&group.cursor), "TOP");
    EXPECT_EQ(group.Rest(), "\n}");
    EXPECT_EQ(currentLine, 0);
    // Words that fill the buffer exactly are kept; the next one no longer fits.
    std::string fill(kTokenBufferSize - 1 - 4, 'w');
    Text full("(TOP|" + fill + " | SIDES)");
    EXPECT_EQ(ReadMaskText(&full.cursor), "TOP|" + fill);
}

TEST(Lexer, ReadStringQuotedAndUnquoted) {
    struct Case {
        const char* text;
        const char* value; // null: no string
        const char* rest;
        int lines;
    } cases[] = {
        {"\"abc\\\"def\" next", "abc\"def", " next", 0},
        {"\"never closed\nmore", "never closed\nmore", "", 1},
        {"# c\n  \"q\" x", "q", " x", 1},
        {"\"\"}", "", "}", 0},
        {"\"a\\", "a", "", 0},
        {"\"a\\\nb\"", "a\nb", "", 1},
        // A value without quotes is one word; the brace stays for the node.
        {"../textures/wood.jpg }", "../textures/wood.jpg", " }", 0},
        {"wood.jpg}", "wood.jpg", "}", 0},
        {"file[1].png\n}", "file[1].png", "\n}", 0},
        {"a#c\n\"b\"", "a", "#c\n\"b\"", 0},
        {"\n  last", "last", "", 1},
        {" } \"later\"", "", "} \"later\"", 0}, // a missing value does not search on
        {"   # c\n  ", nullptr, "", 1},
        {"", nullptr, "", 0},
    };
    for (const Case& c : cases) {
        Text t(c.text);
        char* value = ReadString(&t.cursor);
        if (c.value) {
            ASSERT_NE(value, nullptr) << c.text;
            EXPECT_EQ(Take(value), c.value) << c.text;
        } else {
            EXPECT_EQ(value, nullptr) << c.text;
        }
        EXPECT_EQ(t.Rest(), c.rest) << c.text;
        EXPECT_EQ(currentLine, c.lines) << c.text;
    }
}

TEST(Lexer, ReadStringListForms) {
    struct Case {
        const char* text;
        const char* value; // null: no value
        const char* rest;
    } cases[] = {
        {"[ \"x\" \"y\" ] z", "x\ny\n", " z"},
        {"\"x\" z", "x", " z"},
        {"[ \"a b\"\n# c\n \"c\\\"d\" ]", "a b\nc\"d\n", ""},
        {"[ a.jpg b.jpg ]", "a.jpg\nb.jpg\n", ""},
        {"[a \"b c\" d]}", "a\nb c\nd\n", "}"},
        {"[ \"a\",\t\"b\", c,d ]", "a\nb\nc\nd\n", ""}, // commas and tabs separate
        {"name.wrl }", "name.wrl", " }"},
        {"name]x }", "name]x", " }"},
        {"[ \"x\" }", "x\n", "}"}, // no "]": the brace stays for the node
        {"}", "", "}"},
        {"[ \"a\" \"b", "a\nb", ""}, // the text ends inside a string
        {"[ a b", "a\nb\n", ""},     // or inside a word
        {"[ \"a\" ", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        Text t(c.text);
        char* value = ReadStringList(&t.cursor);
        if (c.value) {
            ASSERT_NE(value, nullptr) << c.text;
            EXPECT_EQ(Take(value), c.value) << c.text;
        } else {
            EXPECT_EQ(value, nullptr) << c.text;
        }
        EXPECT_EQ(t.Rest(), c.rest) << c.text;
        EXPECT_EQ(currentLine, t.LinesPassed()) << c.text;
    }
}

TEST(Lexer, LongStringsComeBackWhole) {
    std::string body;
    for (int i = 0; i < 1000; ++i)
        body += char('a' + i % 26);
    Text quoted("\"" + body + "\" }");
    EXPECT_EQ(Take(ReadString(&quoted.cursor)), body);
    EXPECT_EQ(quoted.Rest(), " }");

    Text bare(body + " }");
    EXPECT_EQ(Take(ReadString(&bare.cursor)), body);

    std::string list = "[";
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        std::string element = std::to_string(i);
        list.append(" \"").append(element).append("\"");
        expected.append(element).append("\n");
    }
    Text many(list + " ]");
    EXPECT_EQ(Take(ReadStringList(&many.cursor)), expected);
}

TEST(Lexer, ReadMaskTextForms) {
    struct Case {
        const char* text;
        const char* value; // null: no value
        const char* rest;
    } cases[] = {
        {"SIDES }", "SIDES", " }"},
        {"SIDES}", "SIDES", "}"},
        // A group ends at its ")", and the fields after it stay for the node.
        {"(SIDES | TOP) }", "SIDES|TOP", " }"},
        {"(SIDES | TOP) height 2 }", "SIDES|TOP", " height 2 }"},
        {"(SIDES|TOP)height 2 }", "SIDES|TOP", "height 2 }"},
        {"( BOLD |\n # c\n ITALIC ) }", "BOLD|ITALIC", " }"},
        {"(SIDES | TOP }", "SIDES|TOP", "}"},
        {"()", "", ""},
        {"}", "", "}"},
        {"  # c\n ALL }", "ALL", " }"},
        {"BOLD#c\n}", "BOLD", "}"},
        {"(A |\nB", "A|B", ""},
        {"  ", nullptr, ""},
        {"# c", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        Text t(c.text);
        const char* value = ReadMaskText(&t.cursor);
        if (c.value) {
            ASSERT_NE(value, nullptr) << c.text;
            EXPECT_STREQ(value, c.value) << c.text;
        } else {
            EXPECT_EQ(value, nullptr) << c.text;
        }
        EXPECT_EQ(t.Rest(), c.rest) << c.text;
        EXPECT_EQ(currentLine, t.LinesPassed()) << c.text;
    }
}

TEST(Lexer, MaskHasWordMatchesWholeWords) {
    const struct {
        const char* mask;
        const char* word;
        int has;
    } cases[] = {
        {"SIDES|TOP", "SIDES", 1}, {"SIDES|TOP", "TOP", 1}, {"SIDES|TOP", "BOTTOM", 0},
        {"ALL", "ALL", 1},         {"TOPS|SIDE", "TOP", 0}, {"TOPS|SIDE", "SIDES", 0},
        {"BALL", "ALL", 0},        {"", "ALL", 0},          {"BOTTOM", "BOTTOM", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskHasWord(c.mask, c.word), c.has) << c.mask << " " << c.word;
}
