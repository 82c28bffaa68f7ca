// Transform nodes: each post-multiplies the current modelling matrix (the transform
// of the current traversal state) at its closing brace, with the values of the fields
// read up to there.
#pragma once

#include "vrml/scene_context.h"

int MatrixTransformHandler(SceneContext* context);
int TranslationHandler(SceneContext* context);
int RotationHandler(SceneContext* context);
int ScaleHandler(SceneContext* context);
int TransformHandler(SceneContext* context);
