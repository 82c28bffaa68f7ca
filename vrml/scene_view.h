// The views a scene offers: each of its cameras (vrml/scene_records.h), and the whole
// scene framed. Placing a view sets the camera fields of the context: the eye, its
// orientation and projection, the point the trackball turns the scene about, and the
// clipping planes, which hold the scene's sphere however the trackball has turned it.
//
// Views are numbered 0 for the framed scene and 1 to cameraCount for the cameras in
// file order. Rotations are quaternions x, y, z, w; R(q) turns a vector by q.
#pragma once

#include "vrml/scene_context.h"

#include <cstdint>

constexpr int32_t kFramedView = 0;
// VRML's default heightAngle, 0.785398 radians, in degrees: the angle of the framed
// scene, and the one at which an orthographic view is as high as its height says.
constexpr float kDefaultFieldOfView = 45.0f;
// The widest angle of a perspective view, in degrees.
constexpr float kWidestFieldOfView = 179.0f;

// Sets sceneCentre, sceneRadius and sceneSize from the box of what the scene draws. A
// box whose minimum lies above its maximum on some axis holds nothing: the origin,
// radius and size 0.
void SetSceneSphere(SceneContext* context, const float boxMin[3], const float boxMax[3]);

// Places view number `view`: 0 frames the scene looking along -z, n puts the eye where
// the n-th camera stands, with its orientation, its angle (perspective) or height
// (orthographic), turning about its focal point (focalDistance along its line of sight).
// pitch, heading and roll become 0 and viewNumber the view. Returns 0, or 1 when there
// is no such view (nothing changes then).
int PlaceView(SceneContext* context, int32_t view);

// The first view of a new scene: its first camera, or the framed scene without one.
void PlaceFirstView(SceneContext* context);

// Frames the scene's sphere with the view looking along the orientation: the eye backs
// away from the sphere's centre, which the trackball turns about, until the sphere just
// fits the window's smaller side. The projection's kind and angle stay; an orthographic
// view takes the sphere's diameter as its height. pitch, heading and roll become 0 and
// viewNumber 0.
void FrameScene(SceneContext* context, const float orientation[4]);

// The clipping planes for an eye at position (in the camera's frame, where the trackball
// turns the scene about spinCentre): in front of and behind the sphere about spinCentre
// that holds the scene's sphere in every turn, with a near plane at least a 2000th of
// the far one when the eye is inside.
void ClippingPlanes(const SceneContext* context, const float position[3], float* nearPlane,
                    float* farPlane);

// The radius the view frames: sceneRadius, or 1 for a scene that holds no extent (empty,
// or a single point), so that such a scene still has a view.
float FramedRadius(const SceneContext* context);

// out = a b: R(out) = R(a) R(b). out may be a or b.
void MultiplyRotations(const float a[4], const float b[4], float out[4]);
// q = the rotation by angle radians about the axis; an axis of length 0 gives none.
void RotationQuaternion(float x, float y, float z, float angle, float q[4]);
// v = R(q) v; q need not be of unit length (a zero q turns nothing).
void RotateVector(const float q[4], float v[3]);
