// The keys and the mouse wheel of the picture, and the drags of the middle button and of
// the examine mode: each moves the camera at once (render/camera.h) and asks for a
// repaint.
//
// - the wheel and + / - move the eye a tenth of its distance towards the view's centre
//   and back (an orthographic view's height by a tenth);
// - Up and Down walk forward and back by a twentieth of the scene's size, Left and Right
//   turn by kTurnDegrees, Page Up and Page Down move the eye up and down;
// - a middle drag pans: the point under the pointer follows it, at the centre's depth;
// - in examine mode a left drag turns the scene about the view's centre.
#pragma once

#include "vrml/scene_context.h"

#include <Qt>

constexpr float kWheelFraction = 0.1f;
constexpr float kKeyWalkFraction = 0.05f; // of the scene's size
constexpr float kTurnDegrees = 3.0f;

// Handles a navigation key; false for any other key.
bool NavigationKey(SceneContext* context, int key, Qt::KeyboardModifiers modifiers);
// A wheel turn of angleDelta eighths of a degree (120 a notch); forward moves in.
void WheelZoom(SceneContext* context, int angleDelta);
// A middle drag of dx, dy pixels (right, down) in a client height pixels high.
void PanDrag(SceneContext* context, float dx, float dy, int height);
// An examine drag from (x0, y0) to (x1, y1), pixels from the top left of a client of the
// given size.
void ExamineDrag(float x0, float y0, float x1, float y1, int width, int height);
