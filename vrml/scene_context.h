// The one process-wide record of the scene engine. Each subsystem owns a group of
// fields, named below; GetSceneContext() hands out the single instance.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kScenePathSize = 4096;
constexpr int kLightSlots = 9; // GL_LIGHT0..GL_LIGHT7 and the ambient light

enum : int16_t {
    FileTypeNone = 0,
    FileTypeV10 = 1,
    FileTypeV11 = 2,
    FileTypeV20 = 4,
};

struct RenderObject;
struct VRMLState;
struct VRMLArrays;

// The user's rendering and lighting preferences: exactly the 52 bytes of "profile.cfg".
struct SettingsRecord {
    float creaseAdjust;
    float ambientIntensity;
    float shininessAdjust;
    int32_t shadingQuality;
    int32_t pointQuality;
    int32_t polygonQuality;
    int32_t coneSegments;
    int32_t cylinderSegments;
    int32_t sphereSlices;
    int32_t sphereStacks;
    int32_t showLightBalls;
    int32_t smoothShading;
    int32_t texturesEnabled;
};
static_assert(sizeof(SettingsRecord) == 52, "the settings file is the record's 52 bytes");

// One light of the scene's light table.
struct LightSlot {
    int32_t on;
    int32_t kind; // 0 directional, 1 point, 2 spot
    float intensity;
    float color[4];
    float position[4];
    float spotDirection[3];
    float spotCutoff;
};

struct SceneContext {
    // Scene file reading and preparation.
    char scenePath[kScenePathSize];
    int16_t fileType;
    char* sceneText;
    char* textCursor;

    // The Scene Engine and the hand-over of a parsed scene to the main thread.
    std::atomic<int32_t> sceneReady;
    void* clientWindow;

    // Settings (loaded at set-up, saved at exit).
    SettingsRecord settings;

    // Scene bounds, computed at the end of a parse.
    float sceneBoxMin[3];
    float sceneBoxMax[3];
    float sceneExtent;

    // The current traversal records (tops of the state and arrays stacks).
    VRMLArrays* currentArrays;
    VRMLState* currentState;

    // Inlined files.
    int32_t inlineActive;
    int32_t savedLine;
    char inlineName[kScenePathSize];

    // The latest Info node's string (owned).
    char* infoString;

    // The object table. It grows with the scene: objects[0..objectTop] are occupied,
    // drawOrder[0..drawOrderTop] lists them in drawing order and the entry after the
    // last is -1. Both blocks come from the tracked allocator.
    int32_t objectTop;
    int32_t drawOrderTop;
    RenderObject** objects;
    int32_t* drawOrder;
    int32_t objectCapacity;    // slots in objects
    int32_t drawOrderCapacity; // entries in drawOrder
    int64_t polygonCount;
    int64_t vertexTotal;

    // The light table.
    LightSlot lights[kLightSlots];
    int32_t lastLightId;
    int32_t twoSidedLighting;

    // The frame.
    float aspectRatio;
    int32_t frameCount;

    // The camera.
    float fieldOfView;
    float nearPlane;
    float farPlane;
    float cameraPitch;
    float cameraHeading;
    float cameraRoll;
    float cameraPosition[3];
};

// The first call allocates the record zero-filled; a failed allocation returns null
// and is tried again on the next call.
SceneContext* GetSceneContext();
