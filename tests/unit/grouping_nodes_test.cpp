// Grouping nodes and WWWInline, read by the parse loop with a node table of the vrml
// layer only, so that what a group keeps and restores shows in the traversal state.
#include "support/node_fixture.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/grouping_nodes.h"
#include "vrml/lexer.h"
#include "vrml/parse_loop.h"
#include "vrml/property_nodes.h"
#include "vrml/scene_context.h"
#include "vrml/scene_records.h"
#include "vrml/transform_nodes.h"
#include "vrml/traversal_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What a Probe node saw of the traversal state.
struct Probe {
    std::string file;
    int line;
    int32_t groupKind;
    float x;         // translation of the current transform
    int32_t points;  // coordinates in force
    int32_t binding; // material binding
    int32_t lodChild = 0;
};

bool operator==(const Probe& a, const Probe& b) {
    return a.file == b.file && a.line == b.line && a.groupKind == b.groupKind && a.x == b.x &&
           a.points == b.points && a.binding == b.binding && a.lodChild == b.lodChild;
}

std::ostream& operator<<(std::ostream& out, const Probe& p) {
    return out << "{" << p.file << " line " << p.line << " kind " << p.groupKind << " x " << p.x
               << " points " << p.points << " binding " << p.binding << " child " << p.lodChild
               << "}";
}

std::vector<Probe> probes;

int ProbeHandler(SceneContext* context) {
    const VRMLState* s = context->currentState;
    probes.push_back({context->scenePath, currentLine, s->groupKind, s->transform[12],
                      context->currentArrays->slots[ARRAY_COORDINATES].count, s->materialBinding,
                      s->lodChild});
    return 0;
}
int StopHandler(SceneContext*) {
    return 1;
}
void NoBounds(SceneContext*, float*, float*) {}
int NoObjects(SceneContext*) {
    return 0;
}

// The file as it is, without the preparation of the scene file reader: the loop and
// the lexer need nothing more, and the lines are the file's own.
int16_t LoadRawText() {
    SceneContext* context = GetSceneContext();
    std::FILE* file = std::fopen(context->scenePath, "rb");
    if (!file) return FileTypeNone;
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, n);
    std::fclose(file);
    char* block = static_cast<char*>(MemAlloc(0, uint32_t(text.size() + 1)));
    std::memcpy(block, text.c_str(), text.size() + 1);
    context->sceneText = context->textCursor = block;
    if (text.compare(0, 16, "#VRML V1.0 ascii") == 0) return FileTypeV10;
    if (text.compare(0, 16, "#VRML V1.1 ascii") == 0) return FileTypeV11;
    if (text.compare(0, 16, "#VRML V2.0 ascii") == 0) return FileTypeV20;
    return FileTypeNone;
}

const NodeEntry kNodes[] = {
    {"Probe", ProbeHandler},
    {"Stop", StopHandler},
    {"Separator", SeparatorHandler, kGroupNode},
    {"TransformSeparator", TransformSeparatorHandler, kGroupNode},
    {"Group", GroupHandler, kGroupNode},
    {"WWWInline", WWWInlineHandler},
    {"WWWAnchor", WWWAnchorHandler, kGroupNode},
    {"LOD", LODHandler, kGroupNode},
    {"Coordinate3", Coordinate3Handler},
    {"MaterialBinding", MaterialBindingHandler},
    {"Translation", TranslationHandler},
};
const SceneBuilder kBuilder = {kNodes,     int(std::size(kNodes)), NoObjects, NoBounds, nullptr,
                               LoadRawText};

const fs::path kInlines = fs::path(LUMVANE_FIXTURES) / "scenes" / "inline";

class GroupingNodes : public ::testing::Test {
  protected:
    SceneContext* context = GetSceneContext();
    fs::path previous = fs::current_path();

    void SetUp() override {
        ASSERT_NE(context, nullptr);
        ErrorListOpen(nullptr, 0);
        probes.clear();
        context->inlineActive = 0;
    }
    void TearDown() override {
        fs::current_path(previous);
        ErrorListClose();
        ReleaseSceneRecords(context);
    }

    // Parses a text as the scene file at path (which its inlines are named from).
    void ParseText(const std::string& text, const char* path = "scene.wrl") {
        std::snprintf(context->scenePath, sizeof context->scenePath, "%s", path);
        char* block = static_cast<char*>(MemAlloc(0, uint32_t(text.size() + 1)));
        std::memcpy(block, text.c_str(), text.size() + 1);
        context->sceneText = context->textCursor = block;
        context->fileType = FileTypeV10;
        ASSERT_EQ(ParseScene(kBuilder), 0);
    }
    void ParseFile(const char* path) {
        std::snprintf(context->scenePath, sizeof context->scenePath, "%s", path);
        context->fileType = LoadRawText();
        ASSERT_EQ(context->fileType, FileTypeV10);
        ASSERT_EQ(ParseScene(kBuilder), 0);
    }
};

using Strings = std::vector<std::string>;

constexpr int32_t ROOT = GROUP_ROOT, SEP = GROUP_SEPARATOR, INL = GROUP_INLINE,
                  CHILD = GROUP_LOD_CHILD;

} // namespace

TEST_F(GroupingNodes, EachGroupKeepsWhatItsKindKeeps) {
    const char* changes = "Translation { translation 1 0 0 } Coordinate3 { point 1 2 3 } "
                          "MaterialBinding { value PER_FACE } ";
    struct Case {
        const char* group;
        Probe after;
    } cases[] = {
        {"Separator", {"scene.wrl", 1, ROOT, 0, 0, BINDING_DEFAULT}},
        {"TransformSeparator", {"scene.wrl", 1, ROOT, 0, 1, BINDING_DEFAULT}},
        {"Group", {"scene.wrl", 1, ROOT, 1, 1, BINDING_PER_FACE}},
        // VRML 1.0 defines WWWAnchor as a Separator.
        {"WWWAnchor", {"scene.wrl", 1, ROOT, 0, 0, BINDING_DEFAULT}},
    };
    for (const Case& c : cases) {
        SetUp();
        ParseText(std::string(c.group) + " { " + changes + "Probe } Probe");
        ASSERT_EQ(probes.size(), 2u) << c.group;
        EXPECT_EQ(probes[0].x, 1) << c.group;
        EXPECT_EQ(probes[0].points, 1) << c.group;
        EXPECT_EQ(probes[0].binding, BINDING_PER_FACE) << c.group;
        EXPECT_EQ(probes[1], c.after) << c.group;
        EXPECT_TRUE(Messages().empty()) << c.group;
    }
}

// Each child of an LOD is read in a level of its own: what one child sets reaches
// neither the next child nor the nodes after the LOD. Its own fields come first; the
// first word that is not one of them is its first child.
TEST_F(GroupingNodes, LODChildrenAreReadApart) {
    ParseText("Coordinate3 { point 0 0 0 }\nLOD { range [ 1, 2 ] center 0 1 0\n"
              "Translation { translation 1 0 0 } Probe\n"
              "Group { Coordinate3 { point [ 1 1 1, 2 2 2 ] } MaterialBinding { value PER_FACE } "
              "Probe } Probe\n"
              "Separator { LOD { Probe Translation { translation 4 0 0 } Probe } Probe } }\nProbe");
    std::vector<Probe> expected = {
        {"scene.wrl", 3, CHILD, 0, 1, BINDING_DEFAULT, 1},
        {"scene.wrl", 4, GROUP_GROUP, 0, 2, BINDING_PER_FACE, 2},
        {"scene.wrl", 4, CHILD, 0, 1, BINDING_DEFAULT, 3},
        {"scene.wrl", 5, CHILD, 0, 1, BINDING_DEFAULT, 0}, // the inner LOD's first child
        {"scene.wrl", 5, CHILD, 0, 1, BINDING_DEFAULT, 2},
        {"scene.wrl", 5, SEP, 0, 1, BINDING_DEFAULT, 4},
        {"scene.wrl", 6, ROOT, 0, 1, BINDING_DEFAULT, 0},
    };
    EXPECT_EQ(probes, expected);
    ASSERT_EQ(context->lodCount, 2);
    const LODRecord& outer = context->lods[0];
    EXPECT_EQ(outer.childCount, 5);
    ASSERT_EQ(outer.rangeCount, 2);
    EXPECT_EQ(outer.ranges[1], 2.0f);
    EXPECT_EQ(outer.center[1], 1.0f);
    EXPECT_EQ(outer.parent, 0);
    const LODRecord& inner = context->lods[1];
    EXPECT_EQ(inner.childCount, 3);
    EXPECT_EQ(inner.rangeCount, 0);
    EXPECT_EQ(inner.parent, 1);
    EXPECT_EQ(inner.parentChild, 4);
    EXPECT_TRUE(Messages().empty());
}

// A WWWInline child ends when the inlined text does, with whatever that text left open.
TEST_F(GroupingNodes, AnInlineChildOfAnLODEndsWithItsText) {
    fs::current_path(kInlines);
    ParseText("LOD { range [ 1 ]\nWWWInline { name \"unclosed.wrl\" }\nProbe }\nProbe");
    std::vector<Probe> expected = {
        {"unclosed.wrl", 6, GROUP_GROUP, 1, 1, 1, 0},
        {"scene.wrl", 3, CHILD, 0, 0, 1, 1},
        {"scene.wrl", 4, ROOT, 0, 0, 1, 0},
    };
    EXPECT_EQ(probes, expected);
    ASSERT_EQ(context->lodCount, 1);
    EXPECT_EQ(context->lods[0].childCount, 2);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(GroupingNodes, ArraysSetBeforeASeparatorComeBackAsTheyWere) {
    ParseText("Coordinate3 { point [ 1 1 1, 2 2 2 ] } Separator { Coordinate3 { point 0 0 0 } "
              "Group { Translation { translation 5 0 0 } } Probe } Probe");
    ASSERT_EQ(probes.size(), 2u);
    // The Group's state flows into the Separator's level, but its kind does not.
    EXPECT_EQ(probes[0], (Probe{"scene.wrl", 1, SEP, 5, 1, BINDING_DEFAULT}));
    EXPECT_EQ(probes[1], (Probe{"scene.wrl", 1, ROOT, 0, 2, BINDING_DEFAULT}));
}

TEST_F(GroupingNodes, AGroupWithoutItsBraceIsNotOpened) {
    struct Case {
        const char* text;
        Strings messages;
        size_t probesSeen;
    } cases[] = {
        // The word is left where it stands and read as the next node.
        {"Separator Cube { } Probe",
         {"Found 'Separator Cube' instead of 'Separator {' (Line:1).",
          "Unknown node <Cube> skipped (Line:1)."},
         1},
        {"TransformSeparator Probe Probe",
         {"Found 'Separator Probe' instead of 'Separator {' (Line:1)."},
         2},
        {"Separator { Group\nProbe Probe }\nProbe",
         {"Found 'Group Probe' instead of 'Group {' (Line:2)."},
         3},
    };
    for (const Case& c : cases) {
        SetUp();
        ParseText(c.text);
        EXPECT_EQ(Messages(), c.messages) << c.text;
        EXPECT_EQ(probes.size(), c.probesSeen) << c.text;
        for (const Probe& p : probes)
            EXPECT_EQ(p.groupKind, p.line == 2 ? SEP : ROOT) << c.text;
    }
}

TEST_F(GroupingNodes, InlinesAreNamedFromTheirFileThenTheCurrentFolder) {
    fs::current_path(kInlines / "cwd");
    ParseFile("../outer.wrl");
    std::vector<Probe> expected = {
        {"../outer.wrl", 2, ROOT, 0, 0, 1},
        {"../sub/middle.wrl", 3, INL, 0, 0, 1},
        {"../sub/leaf.wrl", 3, SEP, 0, 0, 1},
        {"../sub/leaf.wrl", 6, INL, 0, 0, 1}, // behind a stray brace, which is ignored
        {"../sub/middle.wrl", 5, INL, 0, 0, 1},
        {"../outer.wrl", 4, ROOT, 0, 0, 1},
        {"../shared.wrl", 2, INL, 0, 0, 1},
        {"cwd_only.wrl", 2, INL, 0, 0, 1},
        {"../outer.wrl", 13, ROOT, 0, 0, 1},
    };
    EXPECT_EQ(probes, expected);
    // Refused inlines quote the line of their node in the outer file.
    EXPECT_EQ(Messages(),
              (Strings{"WWWInline file not found (Line:10).",
                       "WWWInline file \"v2.wrl\": VRML 2.0 files are not supported (Line:11).",
                       "WWWInline file type is different then source type (Line:12)."}));
    EXPECT_EQ(context->inlineActive, 0);
    EXPECT_STREQ(context->scenePath, "../outer.wrl");
    EXPECT_EQ(context->sceneText, nullptr);
}

TEST_F(GroupingNodes, AnInlineEndsAtItsOwnLevel) {
    fs::current_path(kInlines);
    // Groups left open by the inlined file end with it; a handler that fails ends only
    // its own node.
    ParseText("Separator {\nWWWInline { name \"unclosed.wrl\" }\nProbe\n"
              "WWWInline { name \"stops.wrl\" }\nProbe }\nProbe");
    std::vector<Probe> expected = {
        {"unclosed.wrl", 6, GROUP_GROUP, 1, 1, 1},
        {"scene.wrl", 3, SEP, 0, 0, 1},
        {"stops.wrl", 3, SEP, 0, 0, 1},
        {"stops.wrl", 5, SEP, 0, 0, 1},
        {"scene.wrl", 5, SEP, 0, 0, 1},
        {"scene.wrl", 6, ROOT, 0, 0, 1},
    };
    EXPECT_EQ(probes, expected);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(GroupingNodes, WWWInlineReportsItsOwnWords) {
    ParseText("WWWInline } Probe WWWInline { url \"x.wrl\" }\nProbe WWWInline { name");
    EXPECT_EQ(probes.size(), 2u);
    EXPECT_EQ(Messages(),
              (Strings{"Unbalance brace (Line:1).", "Found <url> in a WWWInline NODE (Line:1).",
                       "WWWInline file not found (Line:1)."}));
}

TEST_F(GroupingNodes, ResolvedNamesStandAsWrittenOrBesideTheirFile) {
    char out[32];
    std::string folder = kInlines.string() + "/";
    std::string outer = folder + "outer.wrl";
    struct Case {
        std::string base, name, resolved;
    } cases[] = {
        {outer, "shared.wrl", folder + "shared.wrl"},
        {outer, "nowhere.wrl", "nowhere.wrl"},
        {outer, "/abs/file.wrl", "/abs/file.wrl"},
        {"plain.wrl", "shared.wrl", "shared.wrl"},
        {outer, "", ""},
    };
    for (const Case& c : cases) {
        char wide[4096];
        ResolveSceneName(c.base.c_str(), c.name.c_str(), wide, sizeof wide);
        EXPECT_EQ(std::string(wide), c.resolved) << c.name;
    }
    // Cut to the buffer: a folder name too long for it is not tried.
    ResolveSceneName(outer.c_str(), "shared.wrl", out, sizeof out);
    EXPECT_STREQ(out, "shared.wrl");
    ResolveSceneName("a/b.wrl", "a-rather-long-name-for-a-file-to-inline.wrl", out, sizeof out);
    EXPECT_EQ(std::string(out), std::string("a-rather-long-name-for-a-file-to-inline.wrl", 31));
}
