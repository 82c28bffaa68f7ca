// What a scene keeps of the nodes that are not drawn as objects of their own: its
// anchors (WWWAnchor), its levels of detail (LOD), its cameras and its lights, each list
// in file order in the scene context. The parse appends to them; ClearObjects releases them with
// the objects. Objects name the anchor and the LOD child they belong to (RenderObject).
#pragma once

#include "core/math_types.h"
#include "vrml/scene_context.h"

#include <cstdint>

enum : int32_t { ANCHOR_MAP_NONE = 0, ANCHOR_MAP_POINT = 1 };

struct AnchorRecord {
    char* name;        // the link (a URL or "#viewpoint"), owned; never null
    char* description; // owned; never null
    int32_t map;       // ANCHOR_MAP_NONE or ANCHOR_MAP_POINT
    int32_t parent;    // number of the anchor that holds this one, 0 for none
};

// An LOD draws one of its children: child k when the distance from the eye to center is
// at least range[k - 1] and below range[k], the last child beyond the last range (and
// for every range that has no child of its own), the first child when range is empty.
struct LODRecord {
    float center[3]; // world space
    float* ranges;   // owned; null when rangeCount is 0
    int32_t rangeCount;
    int32_t childCount;
    int32_t parent;      // number of the LOD whose child holds this one, 0 for none
    int32_t parentChild; // which child of the parent
    // Set by each frame (ChooseLODChildren): the child drawn, -1 for none, and whether
    // the LOD itself is drawn, which every enclosing LOD's choice decides.
    int32_t chosen;
    int32_t shown;
};

enum : int32_t { CAMERA_PERSPECTIVE = 1, CAMERA_ORTHOGRAPHIC = 2 };

// A camera as the file places it, carried into world space by the transform in force
// where the node stands. The view looks along -z of the orientation, y up.
struct CameraRecord {
    int32_t kind;
    float position[3];    // world space
    float orientation[4]; // world space: axis x, y, z and angle in radians (SFRotation)
    float focalDistance;  // world units
    float heightAngle;    // radians; perspective cameras
    float height;         // world units; orthographic cameras
    char* defName;        // owned; null when the node had no DEF name
    int32_t line;         // where the node begins
    uint32_t offset;      // byte offset in its text of the node, or of the Switch it came from
    int32_t setAside;     // 1: a child of a Switch that did not choose it (a viewpoint)
};

// The scene lights that light an object: the last kObjectLights light nodes met in its
// scope, oldest first, as indexes into the scene's lights (SceneLight), and how many
// lights are in that scope in all (more than count when some were left out).
struct LightSet {
    int32_t count;
    int32_t inScope;
    int32_t lights[kObjectLights];
};

// Appends a record, taking over its owned blocks (also when it fails). Result: the
// record's number (its index + 1), or 0 when there is no memory (reported).
int32_t AddAnchor(SceneContext* context, const AnchorRecord& anchor);
int32_t AddLOD(SceneContext* context, const LODRecord& lod);
int32_t AddCamera(SceneContext* context, const CameraRecord& camera);
int32_t AddLightSet(SceneContext* context, const LightSet& set);
// A scene light after the seventh (the first seven are the light table's slots 1 to 7).
int32_t AddMoreLight(SceneContext* context, const LightSlot& light);

// Releases the lists and everything their records own.
void ReleaseSceneRecords(SceneContext* context);
// Releases the light sets and the lights after the seventh alone (a new parse's start).
void ReleaseLightRecords(SceneContext* context);

// Scene light `index` in file order, 0 the first: the light table's slot index + 1 for
// the first seven, so that the lighting page's sliders reach the objects they light.
inline const LightSlot& SceneLight(const SceneContext* context, int32_t index) {
    return index < kObjectLights ? context->lights[index + 1]
                                 : context->moreLights[index - kObjectLights];
}

// The child an LOD draws at the distance, -1 when it has none.
int32_t LODChildAt(const LODRecord& lod, float distance);

// Chooses the child of every LOD for the eye of the view (the world-to-eye transform of
// the frame), and which LODs are drawn at all.
void ChooseLODChildren(const SceneContext* context, const Matrix4& view);

// Whether an object of child `child` of LOD number `lod` (0: in no LOD) is drawn, by the
// choices of the last ChooseLODChildren.
inline bool LODChildShown(const SceneContext* context, int32_t lod, int32_t child) {
    if (lod == 0) return true;
    const LODRecord& record = context->lods[lod - 1];
    return record.shown && record.chosen == child;
}
