// Reading scene files (plain and gzip) and preparing their text: words, quoted strings,
// DEF/USE, Switch, the header check, and the tables kept beside the text (source lines,
// DEF names, cameras set aside).
#include "core/allocator.h"
#include "core/error_list.h"
#include "core/parallel.h"
#include "support/run_program.h"
#include "vrml/references_pass.h"
#include "vrml/scene_context.h"
#include "vrml/scene_file.h"
#include "vrml/text_tables.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kHeader = "#VRML V1.0 ascii\n";

// A scratch folder for the files of one test.
class SceneFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() /
                  ("lumvane_scene_file_" + std::to_string(getpid()) + "_" + info->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string WritePlain(const std::string& name, const std::string& bytes) {
        std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string WriteGzip(const std::string& name, const std::string& bytes) {
        std::string path = (folder_ / name).string();
        gzFile file = gzopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        EXPECT_EQ(gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())),
                  static_cast<int>(bytes.size()));
        EXPECT_EQ(gzclose(file), Z_OK);
        return path;
    }

    fs::path folder_;
};

struct Loaded {
    int16_t code;
    std::optional<std::string> text; // null when the context holds no text
};

Loaded Load(const std::string& path) {
    SceneContext* context = GetSceneContext();
    EXPECT_NE(context, nullptr);
    std::snprintf(context->scenePath, sizeof context->scenePath, "%s", path.c_str());
    int16_t code = LoadSceneText();
    if (!context->sceneText) return {code, std::nullopt};
    EXPECT_EQ(context->textCursor, context->sceneText);
    return {code, std::string(context->sceneText)};
}

char* TrackedCopy(const std::string& text) {
    char* block = static_cast<char*>(MemAlloc(0, static_cast<uint32_t>(text.size() + 1)));
    std::memcpy(block, text.data(), text.size());
    return block;
}

// The prepared text, or nullopt when the preparation fails.
std::optional<std::string> Prepare(const std::string& text) {
    char* block = TrackedCopy(text);
    if (PrepareSceneText(&block)) {
        MemFree(block);
        return std::nullopt;
    }
    std::string prepared(block);
    MemFree(block);
    return prepared;
}

// The prepared text with its tables (released with the record).
struct Prepared {
    std::string text;
    TextTables* tables = nullptr;
    bool failed = true;

    explicit Prepared(const std::string& source) {
        char* block = TrackedCopy(source);
        failed = PrepareSceneText(&block, &tables) != 0;
        if (!failed) text = block;
        MemFree(block);
    }
    ~Prepared() { FreeTextTables(tables); }
    Prepared(const Prepared&) = delete;

    // The text with its later copies written out, as --prepared prints it.
    std::string Expanded() const {
        std::string out;
        ExpandText(
            text.c_str(), tables,
            [](const char* piece, size_t length, void* to) {
                static_cast<std::string*>(to)->append(piece, length);
            },
            &out);
        return out;
    }

    // Each word behind the header (a quoted string is one; braces are words alone, also
    // where a Switch child's copy leaves them against a word) with its source line.
    std::vector<std::pair<std::string, int>> WordsAndLines() const {
        std::vector<std::pair<std::string, int>> words;
        size_t p = text.find('\n');
        while (p != std::string::npos && p < text.size()) {
            if (text[p] == ' ' || text[p] == '\n') {
                ++p;
                continue;
            }
            size_t end = p + 1;
            if (text[p] == '"') {
                while (end < text.size() && text[end] != '"')
                    end += text[end] == '\\' ? 2 : 1;
                ++end;
            } else if (!std::strchr("{}[]", text[p])) {
                while (end < text.size() && !std::strchr(" \n{}[]", text[end]))
                    ++end;
            }
            words.emplace_back(text.substr(p, end - p), SourceLineAt(tables, uint32_t(p)));
            p = end;
        }
        return words;
    }
    // The same as "word@line", one blank between them.
    std::string WordLines() const {
        std::string out;
        for (const auto& [word, line] : WordsAndLines())
            out += (out.empty() ? "" : " ") + word + "@" + std::to_string(line);
        return out;
    }
};

// The messages reported since the list was opened, oldest first.
std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    for (ErrorRecord* r = DefaultErrorList().head; r; r = r->next)
        messages.insert(messages.begin(), r->message);
    return messages;
}

// A realistic body: nodes, comments, commas and a DEF/USE pair, about 400 bytes.
std::string SampleBody(int i) {
    std::string n = std::to_string(i);
    return "Separator {  # part " + n +
           "\n"
           "  DEF M" +
           n +
           " Material { diffuseColor 0.5, 0.25 1 }\n"
           "\tCoordinate3 { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }\r\n"
           "  IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1 ] }\n"
           "  Translation { translation " +
           n + " 0 0 }  USE M" + n +
           "\n"
           "  Cube { width 2 }\n"
           "}\n";
}

} // namespace

// ------------------------------------------------------------------ reading

TEST_F(SceneFileTest, GzipAndPlainFilesGiveTheSameText) {
    // Big enough to span many 4096-byte chunks and several growths of the buffer.
    std::string scene = kHeader;
    for (int i = 0; scene.size() < 300000; ++i)
        scene += SampleBody(i);

    char* plain = nullptr;
    char* packed = nullptr;
    ASSERT_EQ(ReadSceneFile(WritePlain("a.wrl", scene).c_str(), &plain), 0);
    ASSERT_EQ(ReadSceneFile(WriteGzip("a.wrl.gz", scene).c_str(), &packed), 0);
    EXPECT_EQ(std::string(plain), scene);
    EXPECT_EQ(std::string(packed), scene);
    MemFree(plain);
    MemFree(packed);

    Loaded fromPlain = Load((folder_ / "a.wrl").string());
    Loaded fromGzip = Load((folder_ / "a.wrl.gz").string());
    EXPECT_EQ(fromPlain.code, FileTypeV10);
    EXPECT_EQ(fromGzip.code, FileTypeV10);
    ASSERT_TRUE(fromPlain.text && fromGzip.text);
    EXPECT_EQ(*fromPlain.text, *fromGzip.text);
    EXPECT_NE(fromPlain.text->find("Material { diffuseColor 0.5 0.25 1 }\n"), std::string::npos);
}

TEST_F(SceneFileTest, ChunkThatBeginsWithAZeroByteIsLeftOut) {
    std::string first(4096, 'a'), second(4096, 'b'), third = "ccc";
    second[0] = '\0';
    char* text = nullptr;
    ASSERT_EQ(ReadSceneFile(WritePlain("z.wrl", first + second + third).c_str(), &text), 0);
    EXPECT_EQ(std::string(text), first + third);
    MemFree(text);
}

// A large plain file is read in parts on several threads; it gives the same text as the
// same bytes compressed, which are read piece by piece, zero-led chunks left out alike.
TEST_F(SceneFileTest, LargePlainFileReadInPartsGivesWhatPiecesGive) {
    std::string scene = kHeader;
    for (int i = 0; scene.size() < 9 * 1000 * 1000; ++i)
        scene += SampleBody(i);
    // The same with three chunks that begin with a zero byte, which are left out.
    std::string dropped = scene;
    for (size_t chunk : {size_t(700), size_t(701), size_t(2000)})
        dropped[chunk * 4096] = '\0';

    for (const std::string* bytes : {&scene, &dropped}) {
        char* plain = nullptr;
        char* packed = nullptr;
        ASSERT_EQ(ReadSceneFile(WritePlain("big.wrl", *bytes).c_str(), &plain), 0);
        ASSERT_EQ(ReadSceneFile(WriteGzip("big.wrl.gz", *bytes).c_str(), &packed), 0);
        const size_t length = std::strlen(plain);
        ASSERT_EQ(length, std::strlen(packed));
        EXPECT_EQ(length, bytes == &scene ? scene.size() : scene.size() - 3 * 4096);
        EXPECT_EQ(std::memcmp(plain, packed, length), 0);
        if (bytes == &scene) {
            EXPECT_EQ(std::memcmp(plain, scene.data(), length), 0);
        }
        MemFree(plain);
        MemFree(packed);
    }
}

// A gzip file of one stream is inflated whole, one of several streams piece by piece:
// both give every stream's text, in order, and zero-led chunks are left out alike.
TEST_F(SceneFileTest, GzipStreamsOneOrSeveralGiveTheirTexts) {
    std::string first = kHeader, second;
    for (int i = 0; first.size() < 200000; ++i)
        first += SampleBody(i);
    for (int i = 0; second.size() < 100000; ++i)
        second += SampleBody(i + 7);
    first[8 * 4096] = '\0';
    auto bytesOf = [&](const std::string& name, const std::string& text) {
        std::ifstream in(WriteGzip(name, text), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string one = bytesOf("one.gz", first), two = bytesOf("two.gz", second);
    const std::string expected = first.substr(0, 8 * 4096) + first.substr(9 * 4096);
    for (const auto& [name, bytes, text] :
         {std::tuple{"single.wrl.gz", one, expected},
          std::tuple{"double.wrl.gz", one + two, expected + second}}) {
        char* read = nullptr;
        ASSERT_EQ(ReadSceneFile(WritePlain(name, bytes).c_str(), &read), 0) << name;
        EXPECT_TRUE(std::string(read) == text) << name;
        MemFree(read);
    }
}

TEST_F(SceneFileTest, UnreadableFilesFail) {
    std::string scene = kHeader;
    for (int i = 0; i < 50; ++i)
        scene += SampleBody(i);
    std::string packed = (folder_ / "full.gz").string();
    WriteGzip("full.gz", scene);
    std::string bytes;
    {
        std::ifstream in(packed, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string corrupt = bytes;
    corrupt[bytes.size() / 2] ^= 0x55;

    for (const std::string& path :
         {(folder_ / "missing.wrl").string(),
          WritePlain("cut.gz", bytes.substr(0, bytes.size() / 2)), WritePlain("bad.gz", corrupt)}) {
        char* text = nullptr;
        EXPECT_EQ(ReadSceneFile(path.c_str(), &text), 1) << path;
        EXPECT_EQ(text, nullptr);
        Loaded loaded = Load(path);
        EXPECT_EQ(loaded.code, FileTypeNone) << path;
        EXPECT_FALSE(loaded.text) << path;
    }
}

// ------------------------------------------------------------------ header

TEST_F(SceneFileTest, HeaderDecidesTheTypeAndTheFirstLineIsKeptVerbatim) {
    struct Case {
        std::string file;
        int16_t code;
        std::string prepared;
    } cases[] = {
        {"", FileTypeNone, "\n"},
        {"#VRML V1.0 ascii\nCube { }\n", FileTypeV10, "#VRML V1.0 ascii\nCube { }\n"},
        {"#VRML V1.0 ascii\r\nCube {\r\n}\r\n", FileTypeV10, "#VRML V1.0 ascii\nCube { }\n"},
        {"#VRML V1.0 ascii  made by hand, 2 {\nCube { }", FileTypeV10,
         "#VRML V1.0 ascii  made by hand, 2 {\nCube { }\n"},
        {"#VRML V1.1 ascii\nCube { }", FileTypeV11, "#VRML V1.1 ascii\nCube { }\n"},
        // A VRML 2.0 file, whatever its encoding, is known and not prepared.
        {"#VRML V2.0 utf8\nShape { }", FileTypeV20, "<none>"},
        {"#VRML V2.0 ascii\nDEF s Shape { } USE t", FileTypeV20, "<none>"},
        {"\xEF\xBB\xBF#VRML V2.0 utf8\n", FileTypeV20, "<none>"},
        // A byte-order mark in front of the header is dropped.
        {"\xEF\xBB\xBF#VRML V1.0 ascii\r\nCube { }", FileTypeV10, "#VRML V1.0 ascii\nCube { }\n"},
        {"\xEF\xBB#VRML V1.0 ascii\nCube { }", FileTypeNone,
         "\xEF\xBB#VRML V1.0 ascii\nCube { }\n"},
        {" #VRML V1.0 ascii\nCube { }", FileTypeNone, " #VRML V1.0 ascii\nCube { }\n"},
        {"#VRML V1.0 asci\nCube { }", FileTypeNone, "#VRML V1.0 asci\nCube { }\n"},
        {"#VRML V1.0 ascii", FileTypeV10, "#VRML V1.0 ascii\n"},
    };
    for (const Case& c : cases) {
        Loaded loaded = Load(WritePlain("h.wrl", c.file));
        EXPECT_EQ(loaded.code, c.code) << c.file;
        EXPECT_EQ(loaded.text.value_or("<none>"), c.prepared) << c.file;
    }
}

// ------------------------------------------------------------------ words

TEST(PrepareSceneText, WordsAreSeparatedBySingleBlanksAndCommentsDropped) {
    struct Case {
        std::string body, prepared;
    } cases[] = {
        {"Cube   {\t width ,,2 ,\r\n }", "Cube { width 2 }\n"},
        {"Sep{Cube{}Sphere[1,2]}", "Sep { Cube { }\nSphere [ 1 2 ] }\n"},
        {"# a comment line\nCube { } # to the end\nSphere { }", "Cube { }\nSphere { }\n"},
        {"width 2#cut here } {\nheight 3", "width 2 height 3 "},
        // A carriage return ends a comment as a line feed does.
        {"# a comment line\rCube { } # to the end\rSphere { }", "Cube { }\nSphere { }\n"},
        {"# a comment line\r\nCube#cut\r{ }", "Cube { }\n"},
        {"Cube { } # a comment that ends the text", "Cube { }\n"},
        {"a,b\tc\rd\ne", "a b c d e "},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Prepare(kHeader + c.body).value_or("<failed>"), kHeader + c.prepared) << c.body;
    }
}

// A quoted string, where a word begins, is one word as written, whatever it holds; its
// blank follows it as every word's does.
TEST(PrepareSceneText, QuotedStringsAreWordsAsWritten) {
    const std::string longWord(400, 'w');
    const std::string limit(65536, 's');
    struct Case {
        std::string body, prepared;
        std::vector<std::string> messages = {};
    } cases[] = {
        {"AsciiText { string \"A#B\" } Cube { }", "AsciiText { string \"A#B\" }\nCube { }\n"},
        {"Info { string \"a,  b\t{ } [ ] # c\" }", "Info { string \"a,  b\t{ } [ ] # c\" }\n"},
        {"string [\"x\",\"y\"]", "string [ \"x\" \"y\" ] "},
        {"Info { string \"one\r\n  two\" }", "Info { string \"one\r\n  two\" }\n"},
        // "\\" takes the next character with it, a quote too.
        {"Info { string \"a\\\" } # b\\\\\" } Cube { }",
         "Info { string \"a\\\" } # b\\\\\" }\nCube { }\n"},
        // A quote inside a word is part of it; a string ends at its closing quote.
        {"name a\"b c\" \"d\"\"e\"f", "name a\"b c\" \"d\" \"e\" f "},
        // Words inside a string are kept whole, however long.
        {"Info { string \"" + longWord + "\" } Cube { }",
         "Info { string \"" + longWord + "\" }\nCube { }\n"},
        // DEF, USE and Switch inside strings are text.
        {"DEF x Cube { } Info { string \"DEF x Sphere { } USE y\" } USE x",
         "Cube { }\nInfo { string \"DEF x Sphere { } USE y\" }\nCube { }\n"},
        {"Info { string \"Switch { }\" } Switch { whichChild 1 Info { string \"} {\" } Cube { } }",
         "Info { string \"Switch { }\" }\n\nCube { }"},
        // A string of 64 KiB is kept whole; a longer one is cut there, with a message,
        // never inside an escape; reading goes on behind its closing quote.
        {"Info { string \"" + limit + "\" } Cube { }",
         "Info { string \"" + limit + "\" }\nCube { }\n"},
        {"Info {\nstring \"" + limit + "tail\" } Cube { }",
         "Info { string \"" + limit + "\" }\nCube { }\n",
         {"Quoted string longer than 65536 characters cut (Line:3)."}},
        {"Info { string \"" + limit.substr(1) + "\\\"tail\" } Cube { }",
         "Info { string \"" + limit.substr(1) + "\" }\nCube { }\n",
         {"Quoted string longer than 65536 characters cut (Line:2)."}},
        // A string that is never closed ends at the end of its line (a "\\" in front of
        // it is dropped), with a message.
        {"Cube { }\nInfo { string \"no end }\r\nSphere { }",
         "Cube { }\nInfo { string \"no end }\" Sphere { }\n",
         {"Quoted string without its closing quote ends at the end of its line (Line:3)."}},
        {"Info { string \"no end\\\nSphere { }",
         "Info { string \"no end\" Sphere { }\n",
         {"Quoted string without its closing quote ends at the end of its line (Line:2)."}},
        {"Info { string \"x\\",
         "Info { string \"x\" ",
         {"Quoted string without its closing quote ends at the end of its line (Line:2)."}},
    };
    for (const Case& c : cases) {
        ErrorListOpen(nullptr, 0);
        EXPECT_EQ(Prepare(kHeader + c.body).value_or("<failed>"), kHeader + c.prepared)
            << c.body.substr(0, 80);
        EXPECT_EQ(Messages(), c.messages) << c.body.substr(0, 80);
    }
    ErrorListOpen(nullptr, 0);
}

TEST(PrepareSceneText, LongWordsAreCutToTheBuffer) {
    std::string longWord(300, 'w');
    std::string kept(255, 'w');
    EXPECT_EQ(Prepare(kHeader + "Info { string " + longWord + " } Cube { }").value_or("<failed>"),
              kHeader + "Info { string " + kept + " }\nCube { }\n");

    // Names are compared as the reader keeps them: two names that agree in their
    // first 255 characters are one name.
    std::string name(300, 'n'), other = std::string(299, 'n') + "x";
    EXPECT_EQ(Prepare(kHeader + "DEF " + name + " Cube { } USE " + other).value_or("<failed>"),
              kHeader + "Cube { }\nCube { }\n");
}

// ------------------------------------------------------------------ source lines

// Line feeds, carriage returns and line feeds, and carriage returns alone: the words
// of the prepared text name the lines of the source as an editor counts them (the
// header is line 1); a USE's copy names the line of the USE.
TEST(PrepareSceneText, WordsNameTheLinesOfTheSource) {
    struct Case {
        std::string body, lines;
    } cases[] = {
        {"a\nb c\n\n d # x\ne", "a@2 b@3 c@3 d@5 e@6"},
        {"DEF d G { e\n}\n\nUSE d f\nUSE d", "G@2 {@2 e@2 }@3 G@5 {@5 e@5 }@5 f@5 G@6 {@6 e@6 }@6"},
        {"DEF\nd\nG { }\nUSE\nd x", "G@4 {@4 }@4 G@5 {@5 }@5 x@6"},
        {"Info { string \"x\ny\" }\nz", "Info@2 {@2 string@2 \"x\ny\"@2 }@3 z@4"},
        {"Switch { whichChild 1\n A { }\n B { } }\nC", "B@4 {@4 }@4 C@5"},
        {"DEF x X { }\nSwitch { whichChild 0\nUSE x } Switch { whichChild 0 Switch {\n"
         "whichChild 0 Y { } } }\nZ",
         "X@2 {@2 }@2 X@4 {@4 }@4 Y@5 {@5 }@5 Z@6"},
    };
    for (const Case& c : cases) {
        for (const std::string lineEnd : {"\n", "\r\n", "\r"}) {
            // The body and its expectations with the line ends of the kind.
            auto withEnds = [&](std::string text) {
                for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) {
                    text.replace(at, 1, lineEnd);
                    at += lineEnd.size();
                }
                return text;
            };
            Prepared prepared(withEnds(kHeader + c.body));
            ASSERT_FALSE(prepared.failed) << c.body;
            EXPECT_EQ(prepared.WordLines(), withEnds(c.lines)) << c.body;
        }
    }
    // Empty lines of every kind in one file.
    Prepared mixed(kHeader + "a\r\n\rb\n\r\nc");
    EXPECT_EQ(mixed.WordLines(), "a@2 b@4 c@6");
}

// A long text without DEF and USE is read in parts: each part counts its own lines, and
// the parts' lines join into those of the file, however its lines end; a string that
// holds a line break may stand across two parts.
TEST(PrepareSceneText, TheLinesOfATextReadInPartsAreThoseOfTheFile) {
    for (const char* lineEnd : {"\n", "\r\n", "\r"}) {
        std::string source = "#VRML V1.0 ascii" + std::string(lineEnd);
        int line = 2;
        while (source.size() < 10 * 1000 * 1000) {
            source += "L" + std::to_string(line) + " 0.5 1 { 2 }";
            if (line % 1000 == 0) {
                source += " \"a" + std::string(lineEnd) + "b\"";
                ++line;
            }
            source += lineEnd;
            ++line;
        }
        Prepared prepared(source);
        ASSERT_FALSE(prepared.failed);
        int tags = 0;
        for (const auto& [word, line] : prepared.WordsAndLines()) {
            if (word[0] != 'L') continue;
            ASSERT_EQ(word, "L" + std::to_string(line)) << lineEnd;
            ++tags;
        }
        EXPECT_GT(tags, 400000);
    }
}

// The references pass of source, with its marks of lines: over a copy of the text it
// reads when inPlace (the output may then be that copy), else into a text of its own.
struct PassResult {
    std::string text;
    std::vector<uint32_t> marks;
    bool switchMet = false;
    bool overItself = false; // the output is the block the source was read from
};

PassResult RunPass(const std::string& source, bool inPlace) {
    using namespace scene_prep;
    PassResult result;
    char* block = TrackedCopy(source);
    PassTables tables{};
    StringPool pool{};
    TextOut output{};
    EXPECT_EQ(RunReferencesPass(block, &output, &tables, &pool, &result.switchMet, false,
                                inPlace ? block : nullptr),
              0);
    if (output.text) result.text.assign(output.text, output.length);
    EXPECT_EQ(output.text ? std::strlen(output.text) : 0, result.text.size());
    result.marks.assign(tables.marks, tables.marks + tables.markCount);
    result.overItself = output.text == block;
    if (output.text != block) CloseText(&output);
    MemFree(block);
    FreePassTables(&tables);
    MemFree(pool.text);
    return result;
}

// A large text without DEF, USE and strings is prepared over itself in parts: the text
// and the lines of its words are those of the preparation into a text of its own, when
// it shrinks as it is written (blanks and comments dropped), when some of its stretches
// grow (brackets and commas with no blank beside them), and when it grows as a whole or
// in front of a part's stretch, where the output must have a block of its own. A text
// with a DEF, a USE or a quote is never written over.
TEST(PrepareSceneText, ATextPreparedOverItselfIsTheTextPreparedApart) {
    struct Case {
        const char* name;
        const char* header;
        const char* lineEnd;
        std::string (*line)(int n);
        bool overItself;
        const char* last = ""; // the text's last words
    };
    const Case cases[] = {
        {"indented", "#VRML V1.0 ascii", "\n",
         [](int n) {
             return "        point [ " + std::to_string(n) + " 0.5 -1,    2 3 4 ] # c\t" +
                    (n % 97 == 0 ? std::string(300, 'w') : "") + (n % 1001 == 0 ? " Switch" : "");
         },
         true},
        {"crlf and a byte-order mark", "\xEF\xBB\xBF#VRML V1.0 ascii", "\r\n",
         [](int n) { return "   Coordinate3 {  point [ " + std::to_string(n) + ", 1, 2 ] }  "; },
         true},
        {"growing stretches", "#VRML V1.0 ascii", "\n",
         [](int n) {
             return (n / 3000) % 2 ? "{[" + std::to_string(n) + ",1]}"
                                   : "                         " + std::to_string(n) + " ,  1";
         },
         true},
        {"growing in front of a part", "#VRML V1.0 ascii", "\n",
         [](int n) {
             return n < 200000 ? "{[" + std::to_string(n) + ",1]}"
                               : std::string(40, ' ') + std::to_string(n);
         },
         false},
        {"growing", "#VRML V1.0 ascii", "\r",
         [](int n) { return "{[" + std::to_string(n % 10) + "]}"; }, false},
        // A reference or a string anywhere is read by the one reader, in parts apart.
        {"a reference at the end", "#VRML V1.0 ascii", "\n",
         [](int n) { return "  " + std::to_string(n) + " 1 2"; }, false, "DEF a Cube { } USE a"},
        {"a quote at the end", "#VRML V1.0 ascii", "\n",
         [](int n) { return "  " + std::to_string(n) + " 1 2"; }, false, "Info { string x\""},
    };
    for (const Case& c : cases) {
        std::string source = std::string(c.header) + c.lineEnd;
        for (int n = 0; source.size() < 9u << 20; ++n)
            source += c.line(n) + c.lineEnd;
        source += c.last;
        const PassResult apart = RunPass(source, false);
        const PassResult over = RunPass(source, true);
        ASSERT_FALSE(apart.text.empty()) << c.name;
        EXPECT_TRUE(over.text == apart.text) << c.name;
        EXPECT_TRUE(over.marks == apart.marks) << c.name;
        EXPECT_EQ(over.switchMet, apart.switchMet) << c.name;
        EXPECT_FALSE(apart.overItself);
        if (PartCount(int64_t(1) << 30, 1) > 1) {
            EXPECT_EQ(over.overItself, c.overItself) << c.name;
        }
    }
}

// ------------------------------------------------------------------ DEF names, cameras

// The DEF names taken out stand where their nodes begin, a USE's copy named by the
// name it was used by and by the names inside it. The cameras of the Switch children
// that are not chosen are set aside where their Switch stood, with their words, their
// DEF name and line, however deep they stood; the text holds none of them.
TEST(PrepareSceneText, DefNamesAndCamerasOfChildrenNotChosenAreKeptBeside) {
    char* source = nullptr;
    ASSERT_EQ(ReadSceneFile(LUMVANE_FIXTURES "/prepare/side_tables.wrl", &source), 0);
    Prepared prepared(source);
    MemFree(source);
    ASSERT_FALSE(prepared.failed);
    const std::string& text = prepared.text;
    EXPECT_EQ(text, "#VRML V1.0 ascii\n"
                    "Separator { PerspectiveCamera { position 0 0 10 }\n"
                    "Group { Cube { }\n}\n"
                    "Translation { translation 2 0 0 }\n"
                    "Group { Cube { }\n}\n}\n");
    const uint32_t firstGroup = uint32_t(text.find("Group"));
    const uint32_t copy = uint32_t(text.rfind("Group"));
    const TextTables& tables = *prepared.tables;

    std::vector<std::pair<uint32_t, std::string>> defs;
    for (int i = 0; i < tables.defCount; ++i)
        defs.emplace_back(tables.defs[i].offset, tables.defs[i].name);
    EXPECT_EQ(defs, (std::vector<std::pair<uint32_t, std::string>>{
                        {uint32_t(text.find("Separator")), "Scene"},
                        {uint32_t(text.find("PerspectiveCamera")), "Front"},
                        {firstGroup, "Box"},
                        {copy, "Box"}}));
    EXPECT_STREQ(DefNameAt(&tables, copy), "Box");
    EXPECT_EQ(DefNameAt(&tables, copy + 1), nullptr);

    struct Aside {
        uint32_t offset;
        int line;
        std::string defName, text;
    };
    std::vector<Aside> asides;
    for (int i = 0; i < tables.asideCount; ++i) {
        const AsideNode& a = tables.asides[i];
        asides.push_back({a.offset, a.line, a.defName ? a.defName : "", a.text});
    }
    // Where the Switch inside the Group stood: in front of the Group's own brace.
    const uint32_t inGroup = uint32_t(std::strlen("Group { Cube { }\n"));
    const std::vector<Aside> expected = {
        {firstGroup, 13, "Top", "OrthographicCamera { position 0 10 0 }\n"},
        {firstGroup, 14, "", "PerspectiveCamera { position 1 1 1 }\n"},
        {firstGroup + inGroup, 10, "Low", "PerspectiveCamera { position 0 -1 0 }\n"},
        {uint32_t(text.find("Translation")), 17, "Side", "PerspectiveCamera { position 10 0 0 }\n"},
        {copy + inGroup, 19, "Low", "PerspectiveCamera { position 0 -1 0 }\n"},
    };
    ASSERT_EQ(asides.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(asides[i].offset, expected[i].offset) << i;
        EXPECT_EQ(asides[i].line, expected[i].line) << i;
        EXPECT_EQ(asides[i].defName, expected[i].defName) << i;
        EXPECT_EQ(asides[i].text, expected[i].text) << i;
    }
}

// ------------------------------------------------------------------ DEF and USE

TEST(PrepareSceneText, UseIsReplacedByACopyOfItsDefinition) {
    struct Case {
        const char* what;
        std::string body, prepared;
    } cases[] = {
        {"use after def", "DEF Red Material { diffuseColor 1 0 0 } Cube { } USE Red Sphere { }",
         "Material { diffuseColor 1 0 0 }\nCube { }\nMaterial { diffuseColor 1 0 0 }\n"
         "Sphere { }\n"},
        {"use before def", "USE Red Cube { } DEF Red Material { diffuseColor 1 0 0 }",
         "Material { diffuseColor 1 0 0 }\nCube { }\nMaterial { diffuseColor 1 0 0 }\n"},
        {"latest definition in front of the use",
         "DEF m Material { a } USE m DEF m Material { b } USE m",
         "Material { a }\nMaterial { a }\nMaterial { b }\nMaterial { b }\n"},
        {"first definition behind when none is in front",
         "USE m DEF m Material { a } DEF m Material { b }",
         "Material { a }\nMaterial { a }\nMaterial { b }\n"},
        {"a use inside a copy looks from its own place",
         "DEF m Material { a } DEF g Group { USE m } DEF m Material { b } USE g",
         "Material { a }\nGroup { Material { a }\n}\nMaterial { b }\nGroup { Material { a }\n}\n"},
        {"a name reused inside its own definition",
         "DEF a Group { DEF a Group { Cube { } } Translation { } USE a }",
         "Group { Group { Cube { }\n}\nTranslation { }\nGroup { Cube { }\n}\n}\n"},
        {"nested definitions and copies",
         "DEF t Separator { DEF c Cube { } Sphere { } } USE c USE t",
         "Separator { Cube { }\nSphere { }\n}\nCube { }\nSeparator { Cube { }\nSphere { }\n}\n"},
        {"the copy ends with the node's own closing brace",
         "Group { DEF s Sphere { radius 1 } Cube { } } USE s",
         "Group { Sphere { radius 1 }\nCube { }\n}\nSphere { radius 1 }\n"},
        {"DEF inside a comment or a longer word is no definition",
         "# DEF x Cone { }\nUNDEF x Cube { } DEF x Sphere { } USE x",
         "UNDEF x Cube { }\nSphere { }\nSphere { }\n"},
        {"a definition without braces copies to the end", "USE w DEF w Foo bar",
         "Foo bar Foo bar "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Prepare(kHeader + c.body).value_or("<failed>"), kHeader + c.prepared) << c.what;
    }
}

TEST(PrepareSceneText, BrokenReferencesFail) {
    const char* bodies[] = {
        "Cube { } USE nothing",
        "Cube { } DEF",
        "Cube { } USE",
        "DEF a Group { USE a }",
        "DEF a Group { Cube { } USE b } DEF b Group { USE a } USE a",
        "DEF a Group { DEF b Group { USE a } } USE b",
    };
    for (const char* body : bodies) {
        EXPECT_EQ(Prepare(kHeader + body), std::nullopt) << body;
        EXPECT_TRUE(Prepared(kHeader + body).failed) << body;
    }
}

TEST_F(SceneFileTest, SelfReferenceEndsTheLoadWithCodeZero) {
    Loaded loaded = Load(WritePlain("loop.wrl", kHeader + "DEF a Separator { Cube { } USE a }"));
    EXPECT_EQ(loaded.code, FileTypeNone);
    EXPECT_FALSE(loaded.text);
}

TEST(PrepareSceneText, ManyUsesOfManyDefinitions) {
    // Thousands of USEs; definitions hold USEs of the one before them in chains of
    // ten, so copies contain copies. The expected text is built from the rules.
    const int definitions = 2000;
    std::string scene = kHeader, expected = kHeader;
    std::vector<std::string> copies;
    for (int d = 0; d < definitions; ++d) {
        std::string width = std::to_string(d);
        bool chained = d % 10 != 0;
        scene += "DEF D" + width + " Separator { Cube { width " + width + " }" +
                 (chained ? " USE D" + std::to_string(d - 1) : "") + " }\n";
        copies.push_back("Separator { Cube { width " + width + " }\n" +
                         (chained ? copies[d - 1] : "") + "}\n");
        expected += copies[d];
        for (int use : {d, d, d, d / 2, d / 3}) {
            scene += "Translation { } USE D" + std::to_string(use) + "\n";
            expected += "Translation { }\n" + copies[use];
        }
    }
    EXPECT_EQ(Prepare(scene).value_or("<failed>"), expected);
    // With the tables a later copy is not written again, wherever it stands (also inside
    // the first copy of another definition): the text holds each definition and its first
    // copy, and writes out as before.
    const Prepared prepared(scene);
    ASSERT_FALSE(prepared.failed);
    EXPECT_LT(prepared.text.size(), 3 * scene.size());
    EXPECT_LT(prepared.text.size() * 5, expected.size());
    EXPECT_EQ(prepared.Expanded(), expected);
}

// ------------------------------------------------------------------ Switch

TEST(PrepareSceneText, SwitchIsReplacedByTheChildItSelects) {
    // The words of a prepared text, one blank between them. A raw child copy may
    // leave a brace right against the next word ("}Cone"); braces are words alone.
    auto words = [](const std::string& text) {
        std::string out, word;
        auto flush = [&] {
            if (word.empty()) return;
            out += (out.empty() ? "" : " ") + word;
            word.clear();
        };
        for (char c : text) {
            if (c == ' ' || c == '\n') {
                flush();
            } else if (std::strchr("{}[]", c)) {
                flush();
                word = c;
                flush();
            } else {
                word += c;
            }
        }
        flush();
        return out;
    };
    struct Case {
        std::string body, words;
    } cases[] = {
        {"Separator { Switch { whichChild 1 Cube { } Sphere { } } Cone { } }",
         "Separator { Sphere { } Cone { } }"},
        {"Separator { Switch { whichChild -3 Cube { } Sphere { } } }",
         "Separator { Cube { } Sphere { } }"},
        {"Separator { Switch { whichChild -1 Cube { } Sphere { } } Cone { } }",
         "Separator { Cone { } }"},
        {"Separator { Switch { whichChild 2 Cube { } Sphere { } } Cone { } }",
         "Separator { Cone { } }"},
        {"Separator { Switch { whichChild -2 Cube { } } Cone { } }", "Separator { Cone { } }"},
        {"Switch { whichChild 0 Switch { whichChild 1 Cube { } Switch { whichChild 0 Cone { } } "
         "} Sphere { } } Cylinder { }",
         "Cone { } Cylinder { }"},
        {"Switch { whichChild 1 DEF c Cube { } Sphere { } } USE c", "Sphere { } Cube { }"},
        {"Switch { whichChild +1x Cube { } Sphere { } }", "Sphere { }"},
        {"Switch { whichChild none Cube { } Sphere { } }", "Cube { }"},
        // Without whichChild and a value no child is selected; what is defined inside
        // stays available to USE.
        {"Separator { Switch { DEF Lamp Sphere { radius 0.1 } } USE Lamp Cube { } }",
         "Separator { Sphere { radius 0.1 } Cube { } }"},
        {"Separator { Switch { } Cube { } }", "Separator { Cube { } }"},
        {"Separator { Switch { whichChild } Cube { } }", "Separator { Cube { } }"},
        {"Separator { Switch { Group { Switch { whichChild 0 Cone { } } } } Cube { } }",
         "Separator { Cube { } }"},
    };
    for (const Case& c : cases) {
        std::optional<std::string> prepared = Prepare(kHeader + c.body);
        ASSERT_TRUE(prepared) << c.body;
        ASSERT_EQ(prepared->substr(0, kHeader.size()), kHeader);
        EXPECT_EQ(words(prepared->substr(kHeader.size())), c.words) << c.body;
    }
}

TEST(PrepareSceneText, SwitchChildrenAreCopiedAsTheyStand) {
    // The chosen child keeps its characters (blank and line break included); only a
    // later pass that finds nothing to replace leaves the text as it is.
    EXPECT_EQ(Prepare(kHeader + "Sep { Switch { whichChild 1 Cube { } Sphere { } } Cone { } }")
                  .value_or("<failed>"),
              kHeader + "Sep { \nSphere { }Cone { }\n}\n");
    EXPECT_EQ(Prepare(kHeader + "Switch { whichChild -3 A { } B { } }").value_or("<failed>"),
              kHeader + " A { }\nB { }\n");
}

TEST(PrepareSceneText, BrokenSwitchesFail) {
    const char* bodies[] = {"Switch Cube { }", "Cube { } Switch", "Switch {",
                            "Switch { whichChild"};
    for (const char* body : bodies) {
        EXPECT_EQ(Prepare(kHeader + body), std::nullopt) << body;
        EXPECT_TRUE(Prepared(kHeader + body).failed) << body;
    }
}

// ------------------------------------------------------------------ the load as a whole

namespace {

using SceneLoad = support::RenderProgramTest;

// A statistics line of lumvane-render --stats ("objects: 2"), or "" when it has none.
std::string StatsLine(const std::string& out, const std::string& key) {
    const size_t at = out.find(key + ": ");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

} // namespace

// What quotes, comments, line ends and headers did to whole scenes: each file keeps all
// its nodes, and its messages name its own lines.
TEST_F(SceneLoad, NothingAValidFileSaysIsLost) {
    const std::string points = "Coordinate3 { point [ 0 0 0 ] }\nPointSet { numPoints 5 }\n";
    struct Case {
        std::string file;
        const char* objects;
        std::string messages;
    } cases[] = {
        {kHeader + "AsciiText { string \"A#B\" } Cube { }\n", "objects: 2", ""},
        {kHeader + "Info { string \"" + std::string(400, 'w') + "\" }\nCube { }\n", "objects: 1",
         ""},
        {"#VRML V1.0 ascii\r# a comment\rCube { }\rSphere { }\r", "objects: 2", ""},
        {"\xEF\xBB\xBF" + kHeader + "Cube { }\n", "objects: 1", ""},
        {kHeader + "Separator {\n  Switch { whichChild 0 Info { string \"}\" } }\n  Cube { }\n}\n"
                   "Sphere { }\n",
         "objects: 2", ""},
        // Lines as an editor counts them, whatever ends them.
        {kHeader + "# one\n\n" + points, "objects: 0",
         "Not enough points to build 'PointSet' (Line:5).\n"},
        {"#VRML V1.0 ascii\r\n# one\r\n\r\n" + points, "objects: 0",
         "Not enough points to build 'PointSet' (Line:5).\n"},
        {"#VRML V1.0 ascii\r# one\r\r" + points, "objects: 0",
         "Not enough points to build 'PointSet' (Line:5).\n"},
        // An inlined file's messages name its lines; the file around it goes on with its own.
        {kHeader + "Separator {\n\n  WWWInline { name \"inner.wrl\" }\n}\n" + points, "objects: 0",
         "Not enough points to build 'PointSet' (Line:6).\n"
         "Not enough points to build 'PointSet' (Line:7).\n"},
    };
    std::ofstream(folder / "inner.wrl", std::ios::binary)
        << "#VRML V1.0 ascii\r\n# inlined\r\n\r\n\r\n" + points;
    for (const Case& c : cases) {
        std::ofstream(folder / "scene.wrl", std::ios::binary) << c.file;
        support::ProgramResult r = Run({"--stats", "--settings", "/dev/null", "scene.wrl"});
        EXPECT_EQ(r.code, 0) << c.file;
        EXPECT_EQ(StatsLine(r.out, "fileType"), "fileType: 1") << c.file;
        EXPECT_EQ(StatsLine(r.out, "objects"), c.objects) << c.file;
        EXPECT_EQ(r.err, c.messages) << c.file;
    }

    std::ofstream(folder / "v2.wrl", std::ios::binary) << "#VRML V2.0 utf8\nShape { }\n";
    support::ProgramResult v2 = Run({"--stats", "--settings", "/dev/null", "v2.wrl"});
    EXPECT_EQ(v2.code, 1);
    EXPECT_EQ(v2.err, "lumvane-render: VRML 2.0 files are not supported.\n");
}

// An inlined file that is not read names itself and says why, with the line of its node.
TEST_F(SceneLoad, RefusedInlinesSayWhy) {
    std::ofstream(folder / "v2.wrl", std::ios::binary) << "#VRML V2.0 utf8\nShape { }\n";
    std::ofstream(folder / "notes.txt", std::ios::binary) << "Some notes\nCube { }\n";
    std::ofstream(folder / "broken.wrl", std::ios::binary) << kHeader + "USE nothing\n";
    std::ofstream(folder / "scene.wrl", std::ios::binary)
        << kHeader +
               "WWWInline { name \"v2.wrl\" }\n# two\nWWWInline { name \"notes.txt\" }\n"
               "WWWInline { name \"broken.wrl\" }\nWWWInline { name \"none.wrl\" }\nCube { }\n";
    support::ProgramResult r = Run({"--stats", "--settings", "/dev/null", "scene.wrl"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(StatsLine(r.out, "objects"), "objects: 1");
    EXPECT_EQ(r.err, "WWWInline file \"v2.wrl\": VRML 2.0 files are not supported (Line:2).\n"
                     "WWWInline file \"notes.txt\" is not a VRML file (Line:4).\n"
                     "WWWInline file \"broken.wrl\" could not be prepared (Line:5).\n"
                     "WWWInline file not found (Line:6).\n");
}
