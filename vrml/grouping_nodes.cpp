#include "vrml/grouping_nodes.h"

#include "vrml/allocator.h"
#include "vrml/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "vrml/parse_loop.h"
#include "vrml/resource_limits.h"
#include "vrml/text_tables.h"
#include "vrml/traversal_state.h"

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

// Reads the opening brace of a group and pushes its level. nodeName fills the message
// for a missing brace; a group without one is not opened and its children are read at
// the enclosing level.
int OpenGroup(SceneContext* context, const char* nodeName, int32_t kind, bool pushArrays) {
    const char* word = ReadToken(&context->textCursor);
    if (!word) return 1;
    if (!IsWord(word, '{')) {
        ReportFormatted(ERR_SCENE, "Found '%s %s' instead of '%s {' (Line:%d).", nodeName, word,
                        nodeName, currentLine);
        return 0;
    }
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

void CopyCut(char* out, size_t outSize, const char* text) {
    std::snprintf(out, outSize, "%s", text);
}

bool Readable(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    std::fclose(file);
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
    else if (!Readable(context->scenePath))
        ReportFormatted(ERR_SCENE, "WWWInline file not found (Line:%d).", line);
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
    context->fileType = LoadInlineText();

    if (context->fileType == outerType && context->fileType != FileTypeNone) {
        context->inlineActive = 1;
        // Its messages name its own lines, the header's being line 1.
        SetTextLines(context->sceneText, context->textTables, context->sceneText, 1);
        return 0;
    }
    ReportRefusedInline(context, name);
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

int EndSeparator(SceneContext* context) {
    if (PopState(context)) return 1;
    return PopArrays(context);
}

int EndTransformSeparator(SceneContext* context) {
    return PopState(context);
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
            ReportFormatted(ERR_SCENE, "Found <%s> in a WWWInline NODE (Line:%d).", word,
                            currentLine);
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
        int failed = kind == GROUP_SEPARATOR ? EndSeparator(context)
                     : kind == GROUP_GROUP   ? EndGroup(context)
                                             : EndTransformSeparator(context);
        if (failed) return 1;
    }
    if (PopState(context)) return 1;
    if (PopArrays(context)) return 1;
    if (PopScene(context)) {
        ReportFormatted(ERR_GENERAL, "PopScene() error (Line:%d).", currentLine);
        return 1;
    }
    // The text that holds the node goes on from the node's line.
    SetTextLines(context->sceneText, context->textTables, context->textCursor, context->savedLine);
    return 0;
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
