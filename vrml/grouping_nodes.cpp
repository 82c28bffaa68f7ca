#include "vrml/grouping_nodes.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "vrml/parse_loop.h"
#include "core/resource_limits.h"
#include "vrml/scene_records.h"
#include "vrml/text_tables.h"
#include "vrml/traversal_state.h"
#include "core/vector_math.h"

#include "platform/file_access.h"

#include <cerrno>
#include <unistd.h>
#include <zlib.h>

#include <cassert>
#include <cstdio>
#include <cstring>

namespace {

bool IsWord(const char* word, char c) {
    return word[0] == c && word[1] == 0;
}

int PushState(SceneContext* context) {
    if (PushVRMLState(context) == 0) return 0;
    ReportFormatted(ERR_GENERAL, "PushVRMLState() error (Line:%d).", currentLine);
    return 1;
}

int PushArrays(SceneContext* context) {
    if (PushVRMLArrays(context) == 0) return 0;
    ReportFormatted(ERR_GENERAL, "PushVRMLArrays() error (Line:%d).", currentLine);
    return 1;
}

int PopState(SceneContext* context) {
    if (PopVRMLState(context) == 0) return 0;
    ReportFormatted(ERR_GENERAL, "PopVRMLState() error (Line:%d).", currentLine);
    return 1;
}

int PopArrays(SceneContext* context) {
    if (PopVRMLArrays(context) == 0) return 0;
    ReportFormatted(ERR_GENERAL, "PopVRMLArrays() error (Line:%d).", currentLine);
    return 1;
}

// Pushes the level of a group of the kind.
int PushLevel(SceneContext* context, int32_t kind, bool pushArrays) {
    if (StateStackDepth() >= kMaxGroupDepth) {
        ReportFormatted(ERR_SCENE, "Groups nested deeper than %d levels (Line:%d).", kMaxGroupDepth,
                        currentLine);
        return 1;
    }
    if (PushState(context)) return 1;
    if (pushArrays && PushArrays(context)) return 1;
    context->currentState->groupKind = kind;
    return 0;
}

// Reads the opening brace of a group and pushes its level. nodeName fills the message
// for a missing brace; a group without one is not opened (*opened stays false), the
// word found instead is left for the loop, and the children are read at the enclosing
// level.
int OpenGroup(SceneContext* context, const char* nodeName, int32_t kind, bool pushArrays,
              bool* opened = nullptr) {
    char* const before = context->textCursor;
    const char* word = ReadToken(&context->textCursor);
    if (!word) return 1;
    if (!IsWord(word, '{')) {
        ReportFormatted(ERR_SCENE, "Found '%s %s' instead of '%s {' (Line:%d).", nodeName, word,
                        nodeName, currentLine);
        // The word is read again as the next node.
        MovedCursor(context->textCursor, before);
        context->textCursor = before;
        return 0;
    }
    if (PushLevel(context, kind, pushArrays)) return 1;
    if (opened) *opened = true;
    return 0;
}

// The next word when it is one of the group's own fields: the word (in the token
// buffer), or null with the cursor and the line count put back where they were, so that
// the parse loop reads that word as the group's first child.
const char* ReadGroupField(SceneContext* context, const char* const* fields, int fieldCount) {
    char* before = context->textCursor;
    const char* word = ReadToken(&context->textCursor);
    if (word)
        for (int i = 0; i < fieldCount; ++i)
            if (std::strcmp(word, fields[i]) == 0) return word;
    MovedCursor(context->textCursor, before);
    context->textCursor = before;
    return nullptr;
}

// An empty block for a string that the file did not give.
char* EmptyString() {
    return static_cast<char*>(MemAlloc(0, 1));
}

// The end operation of a level left open by a text that ended.
int EndOpenLevel(SceneContext* context, int32_t kind) {
    switch (kind) {
    case GROUP_GROUP:
        return EndGroup(context);
    case GROUP_TRANSFORM_SEPARATOR:
        return EndTransformSeparator(context);
    default: // Separator-like: GROUP_SEPARATOR, GROUP_LOD, GROUP_LOD_CHILD
        return EndSeparator(context);
    }
}

void CopyCut(char* out, size_t outSize, const char* text) {
    std::snprintf(out, outSize, "%s", text);
}

// A regular file that can be opened (a FIFO is not, and is not waited on); else *error
// says why (OpenRegularFile's).
bool Readable(const char* path, int* error = nullptr) {
    const int fd = OpenRegularFile(path, error);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Whether the file (plain or gzip) begins with a VRML 1.0 or 1.1 header, a byte-order
// mark aside: of an inline that could not be loaded, it tells a VRML file that could
// not be prepared from a file of another kind.
bool HasVRML1Header(const char* path) {
    gzFile file = gzopen(path, "rb");
    if (!file) return false;
    char head[20] = {};
    int count = gzread(file, head, sizeof head - 1);
    gzclose(file);
    if (count <= 0) return false;
    const char* start = head + (std::strncmp(head, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0);
    return std::strncmp(start, "#VRML V1.0 ascii", 16) == 0 ||
           std::strncmp(start, "#VRML V1.1 ascii", 16) == 0;
}

// Why the inline's file is not read, with the line of its node.
void ReportRefusedInline(const SceneContext* context, const char* name) {
    const int line = context->savedLine;
    if (context->fileType == FileTypeV20)
        ReportFormatted(ERR_SCENE,
                        "WWWInline file \"%s\": VRML 2.0 files are not supported (Line:%d).", name,
                        line);
    else if (context->fileType != FileTypeNone)
        ReportFormatted(ERR_SCENE, "WWWInline file type is different then source type (Line:%d).",
                        line);
    else if (int error = 0; !Readable(context->scenePath, &error))
        if (error == ENOENT)
            ReportFormatted(ERR_SCENE, "WWWInline file not found (Line:%d).", line);
        else
            ReportFormatted(ERR_SCENE, "WWWInline file \"%s\": Cannot open it: %s (Line:%d).", name,
                            OpenErrorText(error).c_str(), line);
    else if (!context->sceneText && HasVRML1Header(context->scenePath))
        ReportFormatted(ERR_SCENE, "WWWInline file \"%s\" could not be prepared (Line:%d).", name,
                        line);
    else
        ReportFormatted(ERR_SCENE, "WWWInline file \"%s\" is not a VRML file (Line:%d).", name,
                        line);
}

// The inline's file is read in the middle of the text that names it, inside a level
// of its own, as if the inlined text stood in a Separator.
int LoadInline(SceneContext* context, const char* name) {
    // A file that inlines itself, or a ring of files, ends at a depth; the files read
    // in all are bounded too, for files that inline themselves more than once.
    if (SceneStackDepth() >= kMaxInlineDepth) {
        ReportFormatted(ERR_SCENE, "WWWInline files nested deeper than %d levels (Line:%d).",
                        kMaxInlineDepth, currentLine);
        return 0;
    }
    if (ScenePushCount() >= kMaxInlineFiles) {
        ReportFormatted(ERR_SCENE, "More than %d WWWInline files in one scene (Line:%d).",
                        kMaxInlineFiles, currentLine);
        return 0;
    }
    if (PushState(context)) return 1;
    if (PushArrays(context)) return 1;
    // Marked at once, so that EndInline finds the inline's level even when no text
    // could be loaded.
    context->currentState->groupKind = GROUP_INLINE;
    context->savedLine = currentLine;
    currentLine = 0;
    if (PushScene(context)) {
        currentLine = context->savedLine;
        ReportFormatted(ERR_GENERAL, "PushScene() error (Line:%d).", currentLine);
        return 1;
    }
    int16_t outerType = context->fileType;

    // The scene path still names the file that holds the node.
    char resolved[kScenePathSize];
    ResolveSceneName(context->scenePath, name, resolved, sizeof resolved);
    CopyCut(context->scenePath, sizeof context->scenePath, resolved);
    CopyCut(context->inlineName, sizeof context->inlineName, name);
    // The outer text and its tables are saved; the inline's own come in their place.
    context->textCursor = nullptr;
    context->sceneText = nullptr;
    context->textTables = nullptr;
    const uint64_t refusals = MemRefusals();
    context->fileType = LoadInlineText();

    if (context->fileType == outerType && context->fileType != FileTypeNone) {
        context->inlineActive = 1;
        // Its messages name its own lines, the header's being line 1.
        SetTextLines(context->sceneText, context->textTables, context->sceneText, 1);
        return 0;
    }
    // A file that could not be read for want of memory is said as such.
    if (!ReportIfMemoryRanOut(refusals, context->savedLine)) ReportRefusedInline(context, name);
    return EndInline(context);
}

} // namespace

int SeparatorHandler(SceneContext* context) {
    return OpenGroup(context, "Separator", GROUP_SEPARATOR, true);
}

int TransformSeparatorHandler(SceneContext* context) {
    // Its message names the Separator, as it always has.
    return OpenGroup(context, "Separator", GROUP_TRANSFORM_SEPARATOR, false);
}

int GroupHandler(SceneContext* context) {
    return OpenGroup(context, "Group", GROUP_GROUP, false);
}

// WWWAnchor holds its children like a Separator; its link stays with the objects they
// make (RenderObject::anchor).
int WWWAnchorHandler(SceneContext* context) {
    bool opened = false;
    if (int result = OpenGroup(context, "WWWAnchor", GROUP_SEPARATOR, true, &opened)) return result;
    if (!opened) return 0;
    AnchorRecord anchor = {nullptr, nullptr, ANCHOR_MAP_NONE, context->currentState->anchor};
    static const char* const kFields[] = {"name", "description", "map"};
    char** cursor = &context->textCursor;
    while (const char* field = ReadGroupField(context, kFields, 3)) {
        if (field[0] == 'm') {
            const char* value = ReadEnum(cursor);
            if (!value) break;
            if (std::strcmp(value, "POINT") == 0)
                anchor.map = ANCHOR_MAP_POINT;
            else if (std::strcmp(value, "NONE") == 0)
                anchor.map = ANCHOR_MAP_NONE;
            else
                ReportFormatted(ERR_SCENE, "Found <%s> in a WWWAnchor NODE (Line:%d).", value,
                                currentLine);
            continue;
        }
        char** target = field[0] == 'n' ? &anchor.name : &anchor.description;
        char* text = ReadString(cursor);
        if (!text) break;
        MemFree(*target);
        *target = text;
    }
    if (!anchor.name) anchor.name = EmptyString();
    if (!anchor.description) anchor.description = EmptyString();
    if (!anchor.name || !anchor.description) {
        MemFree(anchor.name);
        MemFree(anchor.description);
        ReportFormatted(ERR_MEMORY, "Memory allocation error (Line:%d).", currentLine);
        return 1;
    }
    const int32_t number = AddAnchor(context, anchor);
    if (!number) return 1;
    context->currentState->anchor = number;
    return 0;
}

// LOD reads its range and center; each child is then read in a level of its own
// (BeginLODChild), so that only the child the frame chooses shows and what one child
// sets never reaches another. Nothing set inside the LOD outlasts it.
int LODHandler(SceneContext* context) {
    bool opened = false;
    if (int result = OpenGroup(context, "LOD", GROUP_LOD, true, &opened)) return result;
    if (!opened) return 0;
    VRMLState* state = context->currentState;
    LODRecord lod = {};
    lod.parent = state->lod;
    lod.parentChild = state->lodChild;
    lod.chosen = -1;
    float center[3] = {0, 0, 0};
    static const char* const kFields[] = {"range", "center"};
    char** cursor = &context->textCursor;
    while (const char* field = ReadGroupField(context, kFields, 2)) {
        if (field[0] == 'r') {
            MFValue ranges = ReadMFFloat(cursor);
            if (ranges.count < 0) {
                // No list, or an empty one: the field keeps its default, no ranges.
                if (**cursor == 0) break;
                continue;
            }
            MemFree(lod.ranges);
            lod.ranges = MFFloats(ranges);
            lod.rangeCount = ranges.count;
        } else if (const float* value = ReadVec3f(cursor)) {
            std::memcpy(center, value, sizeof center);
        } else {
            ReportFormatted(ERR_SCENE, "Missing center values (Line:%d).", currentLine);
        }
    }
    std::memcpy(lod.center, center, sizeof center);
    TransformPoint(state->transform, lod.center);
    const int32_t number = AddLOD(context, lod);
    if (!number) return 1;
    state->lod = number;
    state->lodChild = -1;
    return 0;
}

int BeginLODChild(SceneContext* context) {
    assert(context->currentState->groupKind == GROUP_LOD);
    LODRecord& lod = context->lods[context->currentState->lod - 1];
    const int32_t child = lod.childCount++;
    if (PushLevel(context, GROUP_LOD_CHILD, true)) return 1;
    context->currentState->lodChild = child;
    return 0;
}

int EndFinishedLODChild(SceneContext* context) {
    if (!context->currentState || context->currentState->groupKind != GROUP_LOD_CHILD) return 0;
    return EndSeparator(context);
}

int EndSeparator(SceneContext* context) {
    if (PopState(context)) return 1;
    return PopArrays(context);
}

// A TransformSeparator isolates its transform alone: the lights met inside it go on
// lighting what follows it.
int EndTransformSeparator(SceneContext* context) {
    const int32_t lightSet = context->currentState->lightSet;
    if (PopState(context)) return 1;
    context->currentState->lightSet = lightSet;
    return 0;
}

int EndGroup(SceneContext* context) {
    VRMLState children = *context->currentState;
    if (PopState(context)) return 1;
    assert(context->currentState);
    children.groupKind = context->currentState->groupKind;
    *context->currentState = children;
    return 0;
}

int WWWInlineHandler(SceneContext* context) {
    char name[kScenePathSize] = {};
    bool opened = false;
    for (;;) {
        const char* word = ReadToken(&context->textCursor);
        if (!word) return 1;
        if (std::strcmp(word, "name") == 0) {
            char* text = ReadStringList(&context->textCursor);
            if (!text) return 1;
            CopyCut(name, sizeof name, text);
            MemFree(text);
        } else if (std::strcmp(word, "bboxSize") == 0 || std::strcmp(word, "bboxCenter") == 0) {
            if (!ReadVec3f(&context->textCursor)) return 1;
        } else if (IsWord(word, '{')) {
            opened = true;
        } else if (IsWord(word, '}')) {
            if (!opened) {
                ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
                return 0;
            }
            return LoadInline(context, name);
        } else {
            ReportUnknownField("WWWInline", word);
        }
    }
}

int EndInline(SceneContext* context) {
    MemFree(context->sceneText);
    FreeTextTables(context->textTables);
    context->sceneText = nullptr;
    context->textTables = nullptr;
    // Groups that the inlined text left open end with it, so that the text that holds
    // the node goes on at the node's own level.
    while (context->currentState) {
        int32_t kind = context->currentState->groupKind;
        if (kind == GROUP_INLINE || kind == GROUP_ROOT) break;
        if (EndOpenLevel(context, kind)) return 1;
    }
    if (PopState(context)) return 1;
    if (PopArrays(context)) return 1;
    if (PopScene(context)) {
        ReportFormatted(ERR_GENERAL, "PopScene() error (Line:%d).", currentLine);
        return 1;
    }
    // The text that holds the node goes on from the node's line.
    SetTextLines(context->sceneText, context->textTables, context->textCursor, context->savedLine);
    // A WWWInline that is a child of an LOD is read once its text has ended.
    return EndFinishedLODChild(context);
}

void ResolveSceneName(const char* baseFile, const char* name, char* out, size_t outSize) {
    assert(outSize > 0);
    const char* slash = std::strrchr(baseFile, '/');
    if (name[0] != '/' && name[0] != 0 && slash) {
        int folder = int(slash - baseFile + 1);
        int written = std::snprintf(out, outSize, "%.*s%s", folder, baseFile, name);
        if (written >= 0 && size_t(written) < outSize && Readable(out)) return;
    }
    CopyCut(out, outSize, name);
}
