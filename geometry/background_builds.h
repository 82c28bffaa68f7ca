// Background builds of face sets during a parse.
#pragma once

#include "geometry/face_walk.h"

namespace face_set {

// Whether a face set may be built in the background, as far as its face count and
// materials tell.
bool MayBuildInBackground(int32_t faceCount, MaterialSource materials);

// Hands the walk of a checked face set to a background thread, with copies of the lists
// it reads. False when it is built here after all. A set of faces of three corners gives
// 3 * faceCount records; one with larger faces gives its records to the newest object
// and to the context's counts when the builds are waited for.
bool BuildInBackground(SceneContext* context, const FaceWalk& w, const Tessellator* tessellator,
                       const VRMLArrays* arrays, const FaceScan& scan);

} // namespace face_set
