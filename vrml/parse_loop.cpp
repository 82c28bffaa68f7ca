#include "vrml/parse_loop.h"

#include "vrml/allocator.h"
#include "vrml/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/grouping_nodes.h"
#include "vrml/lexer.h"
#include "vrml/list_read_ahead.h"
#include "vrml/text_tables.h"
#include "vrml/traversal_state.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kFirstLight = 0x4000; // GL_LIGHT0
constexpr size_t kProgressStep = 65536; // bytes of text between two progress reports

const SceneBuilder* activeBuilder = nullptr;

// "}" where a node name is expected: the end operation of the current group kind.
// A brace at the root or at an inline's own level closes nothing.
int EndOfGroup(SceneContext* context) {
    switch (context->currentState->groupKind) {
    case GROUP_SEPARATOR:
        return EndSeparator(context);
    case GROUP_TRANSFORM_SEPARATOR:
        return EndTransformSeparator(context);
    case GROUP_GROUP:
        return EndGroup(context);
    default:
        return 0;
    }
}

int Dispatch(SceneContext* context, const SceneBuilder& builder, const char* word) {
    // "}" is by far the most frequent word, so it is tested first; names are unique, so
    // the order of the tests does not change which action a word gets.
    if (word[0] == '}' && word[1] == 0) return EndOfGroup(context);
    for (int i = 0; i < builder.nodeCount; ++i)
        if (std::strcmp(word, builder.nodes[i].name) == 0) return builder.nodes[i].handler(context);
    if (std::strcmp(word, "renderCulling") == 0 || std::strcmp(word, "renderCaching") == 0)
        return ReadToken(&context->textCursor) ? 0 : 1;
    return SkipNode(&context->textCursor);
}

void SetLightDefaults(SceneContext* context) {
    std::memset(context->lights, 0, 8 * sizeof(LightSlot));
    LightSlot& headlight = context->lights[0];
    headlight.on = 1;
    headlight.kind = 1;
    headlight.intensity = 0.5f;
    headlight.color[0] = headlight.color[1] = headlight.color[2] = headlight.color[3] = 1.0f;
    headlight.position[2] = 1.0f;
    headlight.position[3] = 1.0f;
    LightSlot& ambient = context->lights[8];
    ambient.intensity = context->settings.ambientIntensity;
    ambient.color[0] = ambient.color[1] = ambient.color[2] = ambient.color[3] = 1.0f;
    context->lastLightId = kFirstLight;
    context->twoSidedLighting = 1;
}

void PlaceCamera(SceneContext* context) {
    context->fieldOfView = 20.0f;
    context->cameraPitch = context->cameraHeading = context->cameraRoll = 0.0f;
    const float p[3] = {0.0f, 0.0f, 5.0f * context->sceneExtent};
    for (int i = 0; i < 3; ++i) context->cameraPosition[i] = p[i];
    float distance = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    float farPlane = 10.0f * distance;
    context->farPlane = farPlane;
    context->nearPlane = farPlane / 100.0f;
}

} // namespace

int SkipNode(char** cursor) {
    int line = currentLine;
    int depth = 0;
    int lineFeeds = 0;
    char* p = *cursor;
    for (; *p; ++p) {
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
    }
    *cursor = p;
    PassedText(*cursor, lineFeeds);
    ReportFormatted(ERR_SCENE, "Failed to recover from unknown node (Line:%d).", line);
    return 1;
}

int BeginParse(SceneContext* context) {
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

    PlaceCamera(context);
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
    const size_t textLength = text ? std::strlen(text) : 0;
    size_t reported = 0;
    activeBuilder = &builder;
    StartListReadAhead(text, textLength);
    for (;;) {
        if (context->sceneText == text && context->textCursor) {
            const size_t place = size_t(context->textCursor - text);
            if (place >= reported + kProgressStep) {
                reported = place;
                RaiseLoadProgress(context,
                                  kLoadProgressPrepared +
                                      int32_t(double(kLoadProgressDone - kLoadProgressPrepared) *
                                              double(place) / double(textLength)));
            }
        }
        // A load asked to end reads no further node, as if its texts had ended.
        const char* word = context->textCursor && !LoadCancelled(context)
                               ? ReadToken(&context->textCursor)
                               : nullptr;
        if (word && Dispatch(context, builder, word) == 0) continue;
        // The text ended, or a handler stopped it: an inline's text gives way to the
        // text that holds it; the scene's own text ends the parse.
        if (!context->inlineActive || EndInline(context)) break;
    }
    activeBuilder = nullptr;

    EndParse(context, builder);
    return 0;
}
