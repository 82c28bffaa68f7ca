// The one process-wide record of the scene engine. Each subsystem owns a group of
// fields, named below; GetSceneContext() hands out the single instance.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kScenePathSize = 4096;
constexpr int kLightSlots = 9; // GL_LIGHT0..GL_LIGHT7 and the ambient light
constexpr int kObjectLights = 7; // scene lights that light one object, at most

enum : int16_t {
    FileTypeNone = 0,
    FileTypeV10 = 1,
    FileTypeV11 = 2,
    FileTypeV20 = 4,
};

struct LightSet;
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
    float spotCutoff;   // degrees from the axis, 0..90
    float spotExponent; // OpenGL's spot exponent, 0..128
};

// What the main window gathers from the mouse for the navigation. The main thread
// writes it and the timer thread reads it (and writes stepSize and redrawPending), so
// every field is an atomic; relaxed loads and stores are enough.
struct MouseInput {
    std::atomic<int32_t> button2Down;    // 1 while button 2 is held
    std::atomic<int32_t> button1Down;    // 1 while a button-1 drag is in progress
    std::atomic<int32_t> chordDown;      // both buttons went down together
    std::atomic<int32_t> motionActive;   // the pointer moved during the drag: steps run
    std::atomic<int32_t> redrawPending;  // a repaint is wanted
    std::atomic<float> dragLastX;        // client coordinates of the last button-1 event,
    std::atomic<float> dragLastY;        // origin at the bottom left
    std::atomic<float> turnInput;        // pixels right since button 1 went down
    std::atomic<float> forwardInput;     // pixels up since button 1 went down
    std::atomic<float> stepSize;         // forward step factor of the last walk step
    std::atomic<int16_t> navigationMode; // 1 walk, 2 button 1 with Ctrl, 4 trackball
    // Width of the client area in pixels, kept by the main window at every resize; the
    // walk step turns by a fraction of the field of view per pixel of it.
    std::atomic<int32_t> clientWidth;
};

// How far a load has come, in thousandths: reading the file fills 0 to
// kLoadProgressRead, its preparation ends at kLoadProgressPrepared, and the parse of
// the scene's own text (not of its inlines) fills the rest up to kLoadProgressDone.
constexpr int32_t kLoadProgressRead = 150;
constexpr int32_t kLoadProgressPrepared = 200;
constexpr int32_t kLoadProgressDone = 1000;

struct SceneContext {
    // Scene file reading and preparation.
    char scenePath[kScenePathSize];
    int16_t fileType;
    char* sceneText;
    char* textCursor;
    // What the preparation kept beside sceneText (vrml/text_tables.h); owned, released
    // and replaced with the text, saved and restored with it around an inline.
    struct TextTables* textTables;

    // The load under way. The thread that loads writes loadProgress (thousandths, only
    // ever raised; whoever starts a load sets it to 0) and others read it. loadCancel
    // asks the load to end: the reading gives up once the file has been read (or
    // prepared), the parse loop at its next node, and a parse that ended so shows no
    // scene.
    std::atomic<int32_t> loadProgress;
    std::atomic<int32_t> loadCancel;

    // The Scene Engine and the hand-over of a parsed scene to the main thread.
    std::atomic<int32_t> sceneReady;
    void* clientWindow;

    // Settings (loaded at set-up, saved at exit).
    SettingsRecord settings;

    // Scene bounds, computed at the end of a parse.
    float sceneBoxMin[3];
    float sceneBoxMax[3];
    std::atomic<float> sceneExtent; // read by the navigation on the timer thread
    // What the view frames, walks through and clips: the sphere about the box of what the
    // scene draws (its objects' own extent, without the origin that the box above always
    // holds) and that box's largest side, not truncated. Radius and size are 0 for an
    // empty scene. Set at the end of a parse; the navigation reads them on the timer
    // thread.
    std::atomic<float> sceneCentre[3];
    std::atomic<float> sceneRadius;
    std::atomic<float> sceneSize;

    // The current traversal records (tops of the state and arrays stacks).
    VRMLArrays* currentArrays;
    VRMLState* currentState;

    // Inlined files.
    int32_t inlineActive;
    int32_t savedLine;
    char inlineName[kScenePathSize];

    // Where the type word of the leaf node being handled begins in sceneText: objects
    // take their DEF name from it.
    uint32_t leafNodeOffset;
    // Set by a leaf node's handler that has read the node through its closing brace and
    // then handed back the text in front of it (vrml/text_release.h): the node ends here,
    // and its text must not be read again. Null otherwise.
    const char* leafNodeEnd;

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
    // The texture object whose list the draw order calls last, plus 1; 0 for none.
    int32_t boundTexture;
    int64_t polygonCount;
    int64_t vertexTotal;

    // The scene's anchors, levels of detail and cameras, each in file order
    // (vrml/scene_records.h); released with the objects.
    struct AnchorRecord* anchors;
    int32_t anchorCount;
    int32_t anchorCapacity;
    struct LODRecord* lods;
    int32_t lodCount;
    int32_t lodCapacity;
    struct CameraRecord* cameras;
    int32_t cameraCount;
    int32_t cameraCapacity;

    // The light table: the headlight (0), the file's first seven scene lights (1 to 7),
    // which the lighting page edits, and the ambient light (8). lastLightId - GL_LIGHT0
    // counts every light node of the scene; those after the seventh are moreLights, in
    // file order (vrml/scene_records.h: SceneLight).
    LightSlot lights[kLightSlots];
    int32_t lastLightId;
    int32_t twoSidedLighting;
    LightSlot* moreLights;
    int32_t moreLightCount;
    int32_t moreLightCapacity;
    // The sets of scene lights in scope that objects are lit by: set n is
    // lightSets[n - 1], set 0 has none. Each light node makes one; released with the
    // objects.
    LightSet* lightSets;
    int32_t lightSetCount;
    int32_t lightSetCapacity;

    // The frame. frameCount counts the frames drawn with a scene.
    float aspectRatio;
    std::atomic<int32_t> frameCount;

    // The camera. The navigation steps of the timer thread write it while frames read
    // it, so each field is an atomic (relaxed: a frame may see a step half applied).
    // fieldOfView is the angle of the window's smaller side (vertical in a window wider
    // than high).
    std::atomic<float> fieldOfView;
    std::atomic<float> nearPlane;
    std::atomic<float> farPlane;
    std::atomic<float> cameraPitch;
    std::atomic<float> cameraHeading;
    std::atomic<float> cameraRoll;
    std::atomic<float> cameraPosition[3];
    // The view's own axes in world space (x right, y up, looking along -z), as a
    // quaternion x, y, z, w; pitch, heading and roll turn the view further from there.
    std::atomic<float> cameraOrientation[4];
    // The point the trackball turns the scene about: the framed scene's centre or a
    // camera's focal point.
    std::atomic<float> spinCentre[3];
    // 1 for an orthographic projection, whose view volume is orthoHeight high at a
    // fieldOfView of 45 degrees (zooming scales it as it scales a perspective view).
    std::atomic<int32_t> orthographic;
    std::atomic<float> orthoHeight;
    // The view placed last: 0 the framed scene, n the scene's n-th camera.
    std::atomic<int32_t> viewNumber;

    MouseInput mouseInput;

    // The background normal smoothing (render/normal_smoothing.h): the thread of the
    // last pass started, 1 while a pass runs, and the request that it end.
    struct SmoothingThread* smoothThread;
    std::atomic<int32_t> smoothRunning;
    std::atomic<int32_t> smoothStop;
};

// The first call allocates the record zero-filled; a failed allocation returns null
// and is tried again on the next call.
SceneContext* GetSceneContext();

// Raises the load's progress to permille; a lower value (an inline's file being read
// during the parse) leaves it as it is. Any thread: the parts of a file read at once
// raise it together.
inline void RaiseLoadProgress(SceneContext* context, int32_t permille) {
    int32_t now = context->loadProgress.load(std::memory_order_relaxed);
    while (permille > now &&
           !context->loadProgress.compare_exchange_weak(now, permille, std::memory_order_relaxed)) {
    }
}

// The progress of reading a scene file, done of total bytes: it runs up to
// kLoadProgressRead as the file comes in.
inline void RaiseReadProgress(SceneContext* context, uint64_t done, uint64_t total) {
    if (total == 0) return;
    const uint64_t part = done < total ? done : total;
    RaiseLoadProgress(context, int32_t(part * uint64_t(kLoadProgressRead) / total));
}

// True when the load under way has been asked to end.
inline bool LoadCancelled(const SceneContext* context) {
    return context->loadCancel.load(std::memory_order_relaxed) != 0;
}
