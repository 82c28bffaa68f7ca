// What lies under the pointer: the nearest triangle of the scene shown along the line of
// sight through a pixel of the client, and the WWWAnchor of the object it belongs to.
#pragma once

#include "vrml/scene_context.h"

#include <cstdint>

// The line of sight through pixel (x, y) of a client width x height pixels (y from the
// top), in world space: where it starts and the way it goes (not of unit length).
struct PickRay {
    float origin[3];
    float direction[3];
};
PickRay RayThroughPixel(const SceneContext* context, float x, float y, int width, int height);

// The object whose triangle the ray meets first, drawn as the frame draws it (drawable
// geometry, the LOD children chosen), or -1 for none; anchor is then its anchor's number
// (0 for none). The caller holds the frame lock and a scene is shown.
int32_t PickObject(const SceneContext* context, const PickRay& ray, int32_t* anchor);

// The anchor under pixel (x, y), 0 for none; takes the frame lock itself and returns 0
// while no scene is shown.
int32_t AnchorAtPixel(const SceneContext* context, float x, float y, int width, int height);
