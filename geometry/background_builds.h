// Background builds of face sets during a parse.
#pragma once

#include "geometry/face_walk.h"

namespace face_set {

// Whether a face set may be built in the background, as far as its faces and
// materials tell.
bool MayBuildInBackground(bool allTriangles, int32_t faceCount, MaterialSource materials);

// Hands the walk of a checked face set of three-cornered faces to a background thread,
// with copies of the lists it reads. False when it is built here after all.
bool BuildInBackground(const FaceWalk& w, const Tessellator* tessellator, const VRMLArrays* arrays,
                       int32_t faceCount);

} // namespace face_set
