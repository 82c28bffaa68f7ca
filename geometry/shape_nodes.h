// Handlers of the shape nodes; each builds one geometry object from the traversal state.
#pragma once

#include "vrml/scene_context.h"

int CubeHandler(SceneContext* context);
int ConeHandler(SceneContext* context);
int CylinderHandler(SceneContext* context);
int SphereHandler(SceneContext* context);
int PointSetHandler(SceneContext* context);
int IndexedLineSetHandler(SceneContext* context);
int IndexedFaceSetHandler(SceneContext* context);

// Builds a geometry object from the current arrays and state into the newest object
// slot (see face_builder.cpp). 0 or 1.
int BuildFaceSet(SceneContext* context);

// While on, BuildFaceSet may leave the records of a face set (and its box) to be filled
// in the background; everything else is final at once, except the vertex count of a set
// of faces larger than triangles and its share of the context's polygonCount and
// vertexTotal, which are added when the builds are waited for. Turning it off waits for
// them. The parse turns it on with the clearing of the objects and off before it reads
// their boxes.
void SetBackgroundBuilds(bool on);
// Returns when every face set left to the background is complete and counted.
void WaitForBackgroundBuilds();
// Waits for the builds (as WaitForBackgroundBuilds) when some are not counted yet: for
// whoever reads the counts during the parse.
void WaitForBackgroundCounts();
