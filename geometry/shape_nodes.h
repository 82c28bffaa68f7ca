// Handlers of the shape nodes; each builds one geometry object from the traversal state.
#pragma once

#include "vrml/scene_context.h"

int CubeHandler(SceneContext* context);
int ConeHandler(SceneContext* context);
int CylinderHandler(SceneContext* context);
int SphereHandler(SceneContext* context);
int PointSetHandler(SceneContext* context);
int IndexedFaceSetHandler(SceneContext* context);

// Builds a geometry object from the current arrays and state into the newest object
// slot (see face_builder.cpp). 0 or 1.
int BuildFaceSet(SceneContext* context);
