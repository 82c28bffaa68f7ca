// Reading scene files (plain and gzip) and preparing their text: words, DEF/USE,
// Switch and the header check.
#include "app/scene_file.h"
#include "vrml/allocator.h"
#include "vrml/scene_context.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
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
        {"#VRML V2.0 utf8\nShape { }", FileTypeNone, "#VRML V2.0 utf8\nShape { }\n"},
        {"#VRML V2.0 ascii\nDEF s Shape { } USE s", FileTypeV20,
         "#VRML V2.0 ascii\nShape { }\nShape { }\n"},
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
        {"Info { string \"x # y\" }\nCube { }", "Info { string \"x Cube { }\n"},
        {"width 2#cut here } {\nheight 3", "width 2 height 3 "},
        {"Cube { } # a comment that ends the text", "Cube { }\n"},
        {"a,b\tc\rd\ne", "a b c d e "},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Prepare(kHeader + c.body).value_or("<failed>"), kHeader + c.prepared) << c.body;
    }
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
    for (const char* body : bodies)
        EXPECT_EQ(Prepare(kHeader + body), std::nullopt) << body;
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
    for (const char* body : bodies)
        EXPECT_EQ(Prepare(kHeader + body), std::nullopt) << body;
}
