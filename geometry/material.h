// The Material node: replaces the six material lists of the current traversal arrays
// (ambient, diffuse, specular, emissive, shininess, transparency). The transparency
// list holds opacities (1 - transparency), and is empty for an opaque material.
#pragma once

#include "vrml/scene_context.h"

int MaterialHandler(SceneContext* context);
