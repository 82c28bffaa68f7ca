#include "render/light_nodes.h"

#include "core/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "vrml/scene_records.h"
#include "core/matrix.h"
#include "vrml/traversal_state.h"
#include "core/vector_math.h"

#include <cstring>

namespace {

constexpr float kMaxSpotExponent = 128.0f; // OpenGL's largest, for a dropOffRate of 1

enum LightKind : int32_t { LIGHT_DIRECTIONAL = 0, LIGHT_POINT = 1, LIGHT_SPOT = 2 };

// The fields of a light node, with the defaults of VRML 1.0.
struct LightFields {
    int32_t on = 1;
    float intensity = 1;
    float color[3] = {1, 1, 1};
    float direction[3] = {0, 0, -1};
    float location[3] = {0, 0, 1};
    float cutOffAngle = 0.785398f; // radians from the axis to the cone's edge
    float dropOffRate = 0;         // 0 an even cone, 1 the sharpest fall-off
};

struct LightNode {
    LightKind kind;
    const char* name; // for the message about a word it does not know
};

const LightNode kDirectional = {LIGHT_DIRECTIONAL,
                                "DirectionalLight"};
const LightNode kPoint = {LIGHT_POINT, "PointLight"};
const LightNode kSpot = {LIGHT_SPOT, "SpotLight"};

bool Is(const char* word, const char* name) {
    return std::strcmp(word, name) == 0;
}

bool ReadVector(char** cursor, float* out) {
    const float* value = ReadVec3f(cursor);
    if (!value) return false;
    std::memcpy(out, value, 3 * sizeof(float));
    return true;
}

// Turns a direction of the node into a world-space unit direction.
void WorldDirection(const Matrix4& transform, const float* direction, float* out) {
    float d[4] = {direction[0], direction[1], direction[2], 0};
    TransformVector4(transform, d);
    NormalizeVector(d);
    std::memcpy(out, d, 3 * sizeof(float));
}

void FillSlot(LightSlot& slot, LightKind kind, const LightFields& f, const Matrix4& transform) {
    std::memset(&slot, 0, sizeof slot);
    slot.on = f.on;
    slot.kind = kind;
    slot.intensity = f.intensity;
    std::memcpy(slot.color, f.color, sizeof f.color);
    slot.color[3] = 1;
    if (kind == LIGHT_DIRECTIONAL) {
        WorldDirection(transform, f.direction, slot.position);
        slot.position[3] = 0;
        return;
    }
    float p[4] = {f.location[0], f.location[1], f.location[2], 1};
    TransformVector4(transform, p);
    std::memcpy(slot.position, p, sizeof p);
    if (kind == LIGHT_SPOT) {
        WorldDirection(transform, f.direction, slot.spotDirection);
        // OpenGL takes a cone of at most 90 degrees from the axis; a wider one lights
        // the half-space in front of the light.
        const float cutoff = float(f.cutOffAngle * kRadiansToDegrees);
        slot.spotCutoff = cutoff > 0 ? (cutoff < 90 ? cutoff : 90) : 0;
        const float rate = f.dropOffRate > 0 ? (f.dropOffRate < 1 ? f.dropOffRate : 1) : 0;
        slot.spotExponent = rate * kMaxSpotExponent;
    }
}

int ReadLight(SceneContext* context, const LightNode& node) {
    char** cursor = &context->textCursor;
    LightFields fields;
    bool opened = false;
    bool aimed = node.kind != LIGHT_POINT;        // has a direction
    bool placed = node.kind != LIGHT_DIRECTIONAL; // has a location
    for (;;) {
        const char* word = ReadToken(cursor);
        if (!word) return 1;
        if (Is(word, "on")) {
            int value = ReadBool(cursor);
            if (value < 0) return 1;
            fields.on = value;
        } else if (Is(word, "intensity")) {
            fields.intensity = ReadFloat(cursor);
            if (IsNoValue(fields.intensity)) return 1;
        } else if (Is(word, "color")) {
            if (!ReadVector(cursor, fields.color)) return 1;
        } else if (aimed && Is(word, "direction")) {
            if (!ReadVector(cursor, fields.direction)) return 1;
        } else if (placed && Is(word, "location")) {
            if (!ReadVector(cursor, fields.location)) return 1;
        } else if (node.kind == LIGHT_SPOT && Is(word, "dropOffRate")) {
            fields.dropOffRate = ReadFloat(cursor);
            if (IsNoValue(fields.dropOffRate)) return 1;
        } else if (node.kind == LIGHT_SPOT && Is(word, "cutOffAngle")) {
            fields.cutOffAngle = ReadFloat(cursor);
            if (IsNoValue(fields.cutOffAngle)) return 1;
        } else if (word[0] == '{' && word[1] == 0) {
            opened = true;
        } else if (word[0] == '}' && word[1] == 0) {
            break;
        } else {
            ReportUnknownField(node.name, word);
        }
    }
    if (!opened) {
        ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
        return 0;
    }
    // A node written with all its defaults is a light all the same: VRML's defaults
    // are a white light of full intensity. Every light node is kept; the first seven
    // take the light table's slots, which the lighting page edits.
    const int32_t index = SceneLightCount(context);
    LightSlot light;
    FillSlot(light, node.kind, fields, context->currentState->transform);
    if (index < kSceneLightSlots)
        context->lights[index + 1] = light;
    else if (!AddMoreLight(context, light))
        return 0;
    ++context->lastLightId;
    // The light lights what follows it in its scope: the set in force with it added,
    // the oldest left out when the set is full.
    VRMLState* state = context->currentState;
    LightSet set = {};
    if (state->lightSet) set = context->lightSets[state->lightSet - 1];
    if (set.count == kObjectLights) {
        std::memmove(set.lights, set.lights + 1, (kObjectLights - 1) * sizeof set.lights[0]);
        --set.count;
    }
    set.lights[set.count++] = index;
    ++set.inScope;
    if (const int32_t number = AddLightSet(context, set)) state->lightSet = number;
    return 0;
}

} // namespace

int DirectionalLightHandler(SceneContext* context) {
    return ReadLight(context, kDirectional);
}

int PointLightHandler(SceneContext* context) {
    return ReadLight(context, kPoint);
}

int SpotLightHandler(SceneContext* context) {
    return ReadLight(context, kSpot);
}

int SceneLightCount(const SceneContext* context) {
    return context->lastLightId - kLightZero;
}
