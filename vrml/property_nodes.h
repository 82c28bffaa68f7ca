// Property nodes: they change the current traversal state or arrays and draw nothing.
// Info, ShapeHints and Texture2Transform read fields in any order up to their closing
// brace; Coordinate3, Normal, TextureCoordinate2, MaterialBinding and NormalBinding
// expect exactly their brace, their one field and its value, and stop at the first
// word that does not fit, leaving the rest of the text to the parse loop.
#pragma once

#include "vrml/scene_context.h"

int InfoHandler(SceneContext* context);
int ShapeHintsHandler(SceneContext* context);
int Coordinate3Handler(SceneContext* context);
int NormalHandler(SceneContext* context);
int TextureCoordinate2Handler(SceneContext* context);
int MaterialBindingHandler(SceneContext* context);
int NormalBindingHandler(SceneContext* context);
int Texture2TransformHandler(SceneContext* context);
