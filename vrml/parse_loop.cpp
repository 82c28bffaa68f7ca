#include "vrml/parse_loop.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/camera_nodes.h"
#include "vrml/field_readers.h"
#include "vrml/grouping_nodes.h"
#include "vrml/lexer.h"
#include "vrml/list_read_ahead.h"
#include "vrml/scene_records.h"
#include "vrml/scene_view.h"
#include "vrml/text_release.h"
#include "vrml/text_tables.h"
#include "vrml/traversal_state.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kFirstLight = 0x4000; // GL_LIGHT0
constexpr size_t kProgressStep = 65536; // bytes of text between two progress reports

const SceneBuilder* activeBuilder = nullptr;

// The scene's own text, whose passed pages go back (vrml/text_release.h), and, where it
// has later copies, keepFrom[k]: the first offset that the later copies from the k-th on
// read again (their first copies' words, those of the copies inside them too).
const char* releasedText = nullptr;
std::vector<uint32_t> keepFrom;

// keepFrom for the tables' later copies; false when it would take too long to work out
// (copies nested in great numbers), and then nothing of the text goes back.
bool FindTextToKeep(const TextTables* tables) {
    keepFrom.assign(size_t(tables->laterCount) + 1, UINT32_MAX);
    std::vector<uint32_t> reads(size_t(tables->laterCount));
    uint64_t steps = 0;
    for (int32_t k = 0; k < tables->laterCount; ++k) {
        const LaterCopy& copy = tables->later[k];
        uint32_t first = copy.source;
        // The copies inside stand among the first copy's words, in front of this one.
        for (uint32_t j = copy.innerBegin; j < copy.innerEnd; ++j) {
            if (int32_t(j) >= k || ++steps > (uint64_t(1) << 22)) return false;
            first = std::min(first, reads[j]);
        }
        reads[size_t(k)] = first;
    }
    for (int32_t k = tables->laterCount - 1; k >= 0; --k)
        keepFrom[size_t(k)] = std::min(keepFrom[size_t(k) + 1], reads[size_t(k)]);
    return true;
}

// "}" where a node name is expected: the end operation of the current group kind.
// A brace at the root or at an inline's own level closes nothing.
int EndOfGroup(SceneContext* context) {
    switch (context->currentState->groupKind) {
    case GROUP_SEPARATOR:
    case GROUP_LOD:
        return EndSeparator(context);
    case GROUP_TRANSFORM_SEPARATOR:
        return EndTransformSeparator(context);
    case GROUP_GROUP:
        return EndGroup(context);
    default:
        return 0;
    }
}

bool IsSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ',';
}

// Passes a comment whose "#" is under p, up to the line break that ends it.
char* PassComment(char* p) {
    assert(*p == '#');
    while (*p && *p != '\n' && *p != '\r')
        ++p;
    return p;
}

// Passes a quoted string whose opening quote is under p ("\" takes the next character
// literally): the place behind its closing quote, or the end of the text.
char* PassQuoted(char* p) {
    assert(*p == '"');
    for (++p; *p && *p != '"'; ++p)
        if (*p == '\\' && p[1]) ++p;
    return *p ? p + 1 : p;
}

// The first character at or behind p that is no blank and no comment.
char* SkipSpace(char* p) {
    for (;;) {
        while (IsSpace(*p))
            ++p;
        if (*p != '#') return p;
        p = PassComment(p);
    }
}

// Moves the read position to another place of the same text, before or behind it,
// keeping the line count right.
void MoveCursor(char** cursor, char* to) {
    MovedCursor(*cursor, to);
    *cursor = to;
}

// Where the node whose name stands right in front of from ends: behind the "}" that
// closes its body, braces inside quoted strings and comments not counted, or at the
// end of the text when the body never closes. A node without a body (the next word is
// not "{") ends where that word begins.
char* NodeEnd(char* from) {
    char* p = SkipSpace(from);
    if (*p != '{') return p;
    int64_t depth = 0;
    while (*p) {
        switch (*p) {
        case '"':
            p = PassQuoted(p);
            continue;
        case '#':
            p = PassComment(p);
            continue;
        case '{':
            ++depth;
            break;
        case '}':
            if (--depth == 0) return p + 1;
            break;
        default:
            break;
        }
        ++p;
    }
    return p;
}

// A leaf node's handler reads the node's body through its closing brace. Whatever
// stops it early, or makes it read beyond, reading resumes right behind that brace:
// the handler has reported what went wrong, and nothing of the enclosing group or of
// the nodes after it is lost. Only the end of the text ends the text.
int RunLeafHandler(SceneContext* context, const NodeEntry& entry) {
    char* const text = context->sceneText;
    char* const start = context->textCursor;
    const size_t nameLength = std::strlen(entry.name);
    context->leafNodeOffset = text && start - text >= ptrdiff_t(nameLength)
                                  ? uint32_t(start - text - nameLength)
                                  : UINT32_MAX;
    const bool hasBody = *SkipSpace(start) == '{';
    context->leafNodeEnd = nullptr;
    const int result = entry.handler(context);
    context->leafNodeOffset = UINT32_MAX; // no node's: what is made now takes no name
    const char* const nodeEnd = context->leafNodeEnd;
    context->leafNodeEnd = nullptr;
    // A node that switched to another text (an inline's) has been read whole.
    if (context->sceneText != text || !context->textCursor || LoadCancelled(context)) return result;
    char** cursor = &context->textCursor;
    // A node without a body (no "{" behind its name) is left to the handler's own
    // reading, whatever it has taken.
    if (!hasBody) return **cursor ? 0 : result;
    // The handler read through the closing brace and handed back the text in front of it.
    if (nodeEnd && *cursor == nodeEnd) return result == 0 || **cursor ? 0 : 1;
    // The common case, in constant time: the handler stopped behind a closing brace,
    // which in a leaf node's body can only be its own.
    if (result == 0 && *cursor > start && (*cursor)[-1] == '}') return 0;
    MoveCursor(cursor, NodeEnd(start));
    return **cursor ? 0 : 1;
}

int DispatchWord(SceneContext* context, const SceneBuilder& builder, const char* word) {
    // "}" is by far the most frequent word, so it is tested first; names are unique, so
    // the order of the tests does not change which action a word gets.
    if (word[0] == '}' && word[1] == 0) return EndOfGroup(context);
    // On an LOD's own level every node is one of its children.
    if (context->currentState->groupKind == GROUP_LOD && BeginLODChild(context)) return 1;
    // Copies of definitions that the builder may take whole (instances).
    if (builder.reachNode && context->textTables && context->textTables->copyCount > 0 &&
        context->textTables->laterDepth == 0) {
        const size_t length = std::strlen(word);
        const char* text = context->sceneText;
        const char* at = context->textCursor - length;
        const TextTables* tables = context->textTables;
        if (at >= text && at < text + tables->copies[tables->copyCount - 1].end &&
            std::memcmp(at, word, length) == 0) {
            const int taken = builder.reachNode(context, uint32_t(at - text));
            if (taken) return taken < 0 ? 1 : 0;
        }
    }
    for (int i = 0; i < builder.nodeCount; ++i) {
        const NodeEntry& entry = builder.nodes[i];
        if (std::strcmp(word, entry.name) != 0) continue;
        return entry.kind == kGroupNode ? entry.handler(context) : RunLeafHandler(context, entry);
    }
    if (std::strcmp(word, "renderCulling") == 0 || std::strcmp(word, "renderCaching") == 0)
        return ReadToken(&context->textCursor) ? 0 : 1;
    ReportOnce(word, ERR_SCENE, "Unknown node <%s> skipped (Line:%d).", word, currentLine);
    return SkipNode(&context->textCursor);
}

// Opens the later copy entry of the tables: its first copy's words are read from here on.
int EnterLaterCopy(SceneContext* context, TextTables* tables, int32_t entry) {
    if (tables->laterDepth == tables->laterFrameCapacity) {
        const int32_t grown = std::max<int32_t>(16, 2 * tables->laterFrameCapacity);
        void* frames = MemRealloc(0, tables->laterFrames, uint32_t(grown) * sizeof(int32_t));
        if (!frames) {
            ReportFormatted(ERR_MEMORY, "Memory allocation error (Line:%d).", currentLine);
            return 1;
        }
        tables->laterFrames = static_cast<int32_t*>(frames);
        tables->laterFrameCapacity = grown;
    }
    const LaterCopy& copy = tables->later[entry];
    tables->laterFrames[tables->laterDepth++] = entry;
    tables->nextLater = int32_t(copy.innerBegin);
    if (tables->laterDepth == 1) HoldTextLine(copy.line);
    context->textCursor = context->sceneText + copy.source;
    return 0;
}

// Later copies of definitions stand in the text as places without words of their own
// (TextTables::LaterCopy). Where the parse expects a node name and one stands, the builder
// may take it whole; otherwise the first copy's words are read as if they stood there, and
// at their end reading goes on where the copy stands. Copies that the reading passed over
// (inside a node skipped) are passed too. 1 when the parse is to stop.
int ReachLaterCopies(SceneContext* context, const SceneBuilder& builder) {
    TextTables* tables = context->textTables;
    char* const text = context->sceneText;
    for (;;) {
        const uint32_t place = uint32_t(SkipSpace(context->textCursor) - text);
        const int32_t depth = tables->laterDepth;
        const LaterCopy* reading = depth ? &tables->later[tables->laterFrames[depth - 1]] : nullptr;
        const int32_t last = reading ? int32_t(reading->innerEnd) : tables->laterCount;
        if (tables->nextLater < last && tables->later[tables->nextLater].offset <= place) {
            const int32_t entry = tables->nextLater;
            const LaterCopy& copy = tables->later[entry];
            bool passed = copy.offset < place;
            if (!passed && !reading && builder.reachLaterCopy) {
                const int taken = builder.reachLaterCopy(context, copy);
                if (taken < 0) return 1;
                passed = taken > 0;
            }
            if (passed) {
                ++tables->nextLater;
                if (!reading) tables->laterPassed += copy.expandedLength;
                continue;
            }
            if (EnterLaterCopy(context, tables, entry)) return 1;
            continue;
        }
        if (!reading || place < reading->sourceEnd) return 0;
        // The copy has been read: on behind it.
        const int32_t entry = tables->laterFrames[--tables->laterDepth];
        tables->nextLater = entry + 1;
        context->textCursor = text + reading->offset;
        if (tables->laterDepth == 0) {
            tables->laterPassed += reading->expandedLength;
            SetTextLines(text, tables, context->textCursor, SourceLineAt(tables, reading->offset));
        }
    }
}

// A word and what it began: an LOD child that the word completed (a leaf node, or the
// closing brace of a group) ends with it.
int Dispatch(SceneContext* context, const SceneBuilder& builder, const char* word) {
    const int result = DispatchWord(context, builder, word);
    return result ? result : EndFinishedLODChild(context);
}

void SetLightDefaults(SceneContext* context) {
    std::memset(context->lights, 0, 8 * sizeof(LightSlot));
    LightSlot& headlight = context->lights[0];
    headlight.on = 1;
    headlight.kind = 1;
    headlight.intensity = 1.0f;
    headlight.color[0] = headlight.color[1] = headlight.color[2] = headlight.color[3] = 1.0f;
    headlight.position[2] = 1.0f;
    headlight.position[3] = 1.0f;
    LightSlot& ambient = context->lights[8];
    ambient.intensity = context->settings.ambientIntensity;
    ambient.color[0] = ambient.color[1] = ambient.color[2] = ambient.color[3] = 1.0f;
    context->lastLightId = kFirstLight;
    context->twoSidedLighting = 1;
    ReleaseLightRecords(context);
}

// The first view: the file's first camera, or the box of what the scene draws framed.
void PlaceCamera(SceneContext* context, const SceneBuilder& builder) {
    float viewMin[3] = {1, 1, 1}, viewMax[3] = {0, 0, 0};
    if (builder.viewBounds) {
        builder.viewBounds(context, viewMin, viewMax);
    } else {
        std::memcpy(viewMin, context->sceneBoxMin, sizeof viewMin);
        std::memcpy(viewMax, context->sceneBoxMax, sizeof viewMax);
    }
    SetSceneSphere(context, viewMin, viewMax);
    PlaceFirstView(context);
}

} // namespace

int SkipNode(char** cursor) {
    int line = currentLine;
    int depth = 0;
    int lineFeeds = 0;
    char* p = *cursor;
    while (*p) {
        if (*p == '"' || *p == '#') {
            char* passed = *p == '"' ? PassQuoted(p) : PassComment(p);
            lineFeeds += int(
                std::count(static_cast<const char*>(p), static_cast<const char*>(passed), '\n'));
            p = passed;
            continue;
        }
        if (*p == '{') {
            ++depth;
        } else if (*p == '}') {
            if (depth == 1) {
                *cursor = p + 1;
                PassedText(*cursor, lineFeeds);
                return 0;
            }
            --depth;
        } else if (*p == '\n') {
            ++lineFeeds;
        }
        ++p;
    }
    *cursor = p;
    PassedText(*cursor, lineFeeds);
    ReportFormatted(ERR_SCENE, "Failed to recover from unknown node (Line:%d).", line);
    return 1;
}

int BeginParse(SceneContext* context) {
    ForgetReportedKeys();
    if (InitTraversalState(context)) return 1;
    SetDefaultState(context->currentState);
    SetLightDefaults(context);
    return 0;
}

void EndParse(SceneContext* context, const SceneBuilder& builder) {
    float* boxMin = context->sceneBoxMin;
    float* boxMax = context->sceneBoxMax;
    for (int i = 0; i < 3; ++i)
        boxMin[i] = boxMax[i] = 0.0f;
    // The scene's text is released below: nothing may read it ahead any longer.
    StopListReadAhead();
    EndTextRelease();
    builder.sceneBounds(context, boxMin, boxMax);
    float extent = 0.0f;
    for (int i = 0; i < 3; ++i)
        extent = std::fmax(extent, std::fabs(std::trunc(boxMax[i] - boxMin[i])));
    context->sceneExtent = extent;

    MemFree(context->sceneText);
    FreeTextTables(context->textTables);
    context->sceneText = nullptr;
    context->textTables = nullptr;
    context->textCursor = nullptr;
    SetTextLines(nullptr, nullptr, nullptr, currentLine);
    MFScratchReserve(-2);

    PlaceCamera(context, builder);
    if (context->lastLightId > kFirstLight) context->lights[0].intensity = 0.0f;
    ReleaseTraversalState(context);

    // A parse that was asked to end shows nothing; its objects stay until the next
    // parse clears them.
    if (LoadCancelled(context)) return;
    RaiseLoadProgress(context, kLoadProgressDone);
    if (builder.sceneReadyNotify) builder.sceneReadyNotify(context);
    context->sceneReady.store(1, std::memory_order_release);
}

int16_t LoadInlineText() {
    return activeBuilder && activeBuilder->loadSceneText ? activeBuilder->loadSceneText() : 0;
}

void ReleasePassedText(const SceneContext* context) {
    const char* const text = context->sceneText;
    if (!text || text != releasedText || !context->textCursor) return;
    const char* upTo = context->textCursor;
    if (const TextTables* tables = context->textTables; !keepFrom.empty() && tables) {
        // Inside a later copy the parse reads words in front of the place it goes on at.
        if (tables->laterDepth > 0) return;
        const size_t keep = keepFrom[size_t(tables->nextLater)];
        if (keep < size_t(upTo - text)) upTo = text + keep;
    }
    ReleaseTextBefore(text, upTo);
}

int ParseScene(const SceneBuilder& builder) {
    assert(builder.clearObjects && builder.sceneBounds);
    SceneContext* context = GetSceneContext();
    if (!context) return 1;
    if (builder.clearObjects(context)) return 1;
    MFScratchReserve(-1);
    context->objectTop = -1;
    context->drawOrderTop = -1;
    // Line 1 is the header's.
    SetTextLines(context->sceneText, context->textTables, context->sceneText, 1);
    if (BeginParse(context)) return 1;

    // The progress follows the place in the scene's own text, a step at a time.
    const char* const text = context->sceneText;
    TextTables* const tables = context->textTables;
    const size_t textLength = !text                            ? 0
                              : tables && tables->text == text ? tables->length
                                                               : std::strlen(text);
    const bool laterCopies = text && tables && tables->text == text && tables->laterCount > 0;
    // With later copies the progress follows the place in the text they would make written out.
    const size_t progressLength = laterCopies ? tables->expandedLength : textLength;
    if (laterCopies) {
        tables->laterDepth = tables->nextLater = 0;
        tables->laterPassed = 0;
    }
    size_t reported = 0;
    activeBuilder = &builder;
    // The later copies of a definition, which the builder may take whole, are left out of
    // the reading ahead.
    std::vector<uint32_t> skips;
    if (builder.reachNode && context->textTables) {
        std::vector<bool> seen;
        uint32_t coveredTo = 0;
        for (int32_t i = 0; i < tables->copyCount; ++i) {
            const UseCopy& copy = tables->copies[i];
            if (copy.definition >= seen.size()) seen.resize(copy.definition + 1, false);
            const bool later = seen[copy.definition];
            seen[copy.definition] = true;
            if (!later || copy.offset < coveredTo) continue;
            skips.push_back(copy.offset);
            skips.push_back(copy.end);
            coveredTo = copy.end;
        }
    }
    StartListReadAhead(text, textLength, skips.data(), skips.size());
    keepFrom.clear();
    releasedText = !laterCopies || FindTextToKeep(tables) ? text : nullptr;
    BeginTextRelease(releasedText, textLength);
    const int32_t baseDepth = StateStackDepth();
    for (;;) {
        if (context->sceneText == text && context->textCursor) {
            size_t place = size_t(context->textCursor - text);
            ReleasePassedText(context);
            if (laterCopies)
                place = size_t(tables->laterDepth ? tables->later[tables->laterFrames[0]].offset
                                                  : place) +
                        size_t(tables->laterPassed);
            if (place >= reported + kProgressStep) {
                reported = place;
                RaiseLoadProgress(context,
                                  kLoadProgressPrepared +
                                      int32_t(double(kLoadProgressDone - kLoadProgressPrepared) *
                                              double(place) / double(progressLength)));
            }
        }
        // The later copies of the text being read, in front of the next node name.
        const bool stopped = context->textCursor && context->textTables &&
                             context->textTables->laterCount > 0 &&
                             context->textTables->text == context->sceneText &&
                             !LoadCancelled(context) && ReachLaterCopies(context, builder);
        // A load asked to end reads no further node, as if its texts had ended.
        const char* word = context->textCursor && !stopped && !LoadCancelled(context)
                               ? ReadNodeName(context)
                               : nullptr;
        if (word && Dispatch(context, builder, word) == 0) continue;
        // The scene's own text ended with groups still open: a file cut short.
        const bool ended = !context->textCursor || *context->textCursor == 0;
        if (ended && !context->inlineActive && !LoadCancelled(context) &&
            StateStackDepth() > baseDepth)
            ReportFormatted(ERR_SCENE, "The file ends inside a node (Line:%d).", currentLine);
        // The text ended, or a handler stopped it: an inline's text gives way to the
        // text that holds it; the scene's own text ends the parse.
        if (!context->inlineActive || EndInline(context)) break;
    }
    activeBuilder = nullptr;
    releasedText = nullptr;
    keepFrom.clear();

    EndParse(context, builder);
    return 0;
}
