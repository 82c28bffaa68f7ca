// The camera's navigation: walking with mouse button 1, the trackball with button 2,
// zooming, the scene's views one after another and the whole scene in view. The main
// window records the drags in the context's MouseInput; the timer thread runs
// NavigationStep on every tick of its step timer, which walks the camera or spins the
// scene and asks for a repaint; the frame builds its view with BuildViewMatrix.
//
// A quaternion is four floats x, y, z, w. The trackball rotation of the scene, the
// increment of the last button-2 movement and the count of compositions since the last
// renormalization are module state, guarded so that the timer thread may spin the scene
// while the main thread drags and draws.
#pragma once

#include "core/math_types.h"
#include "vrml/scene_context.h"

// Narrowest and widest field of view the zoom commands allow, in degrees.
constexpr float kMinFieldOfView = 10.0f;
constexpr float kMaxFieldOfView = 179.0f;

// The camera fields of the context as one frame or command uses them, each read once
// (the timer thread writes them while frames are drawn). The orientation is of unit
// length.
struct CameraView {
    float fieldOfView;
    float nearPlane;
    float farPlane;
    float pitch;
    float heading;
    float roll;
    float position[3];
    float orientation[4];
    float spinCentre[3];
    int32_t orthographic;
    float orthoHeight;
};
CameraView ReadCameraView(const SceneContext* context);

// The world-to-eye transform of the camera and the trackball:
// eye = Rx(pitch) Ry(heading) Rz(roll) R(orientation)^-1 T(-position) S, where S turns the
// scene by the trackball rotation about spinCentre, along the axes of the orientation
// (which are the eye's until the view has been turned by walking). With no orientation
// and the spin centre at the origin this is Rx Ry Rz T(-position) R(trackball).
void BuildViewMatrix(const CameraView& camera, Matrix4& view);

// One tick of the navigation, safe to call from any thread: while motionActive is 1,
// navigation mode 1 walks and mode 4 spins; anything else does nothing. A tick covers
// `steps` steps (the time since the last tick in step periods), so the speed of walking
// and spinning does not depend on how regularly the ticks come.
void NavigationStep(SceneContext* context, float steps = 1.0f);
// Turns the heading by the horizontal drag and moves the camera along its line of sight
// by the vertical drag, a hundredth of the scene's size per pixel, each times steps,
// then moves the clipping planes with it.
void WalkStep(SceneContext* context, float steps = 1.0f);
// Turns the scene once more by the last trackball increment, its angle times steps.
void SpinStep(SceneContext* context, float steps = 1.0f);

// The zoom commands: the field of view narrows or widens by 2 degrees, kept within the
// limits above. Both ask for a repaint; the caller refreshes the projection.
void ZoomIn(SceneContext* context);
void ZoomOut(SceneContext* context);

// Moves the eye by right, up and forward along its own axes (world units), the clipping
// planes with it, and asks for a repaint.
void MoveEye(SceneContext* context, float right, float up, float forward);
// Turns the eye's heading and pitch by degrees (the pitch kept within 89 degrees of
// level) and asks for a repaint.
void TurnEye(SceneContext* context, float heading, float pitch);
// The distance from the eye to the view's centre (the point the trackball turns the
// scene about), at least a hundredth of the scene's size.
float CentreDistance(const SceneContext* context);
// The eye moves fraction of its distance to the view's centre along its line of sight
// (a negative fraction moves it back); an orthographic view's height shrinks by
// fraction instead. Asks for a repaint.
void MoveTowardsCentre(SceneContext* context, float fraction);
// World units a pixel spans at the depth of the view's centre, in a client height pixels
// high: how far a pan moves the eye for every pixel dragged.
float PanUnitsPerPixel(const SceneContext* context, int height);
// Turns the scene once by the rotation that drags trackball point p1 to p2 (the drag of
// the examine mode, which does not keep spinning).
void TurnSceneOnce(float p1x, float p1y, float p2x, float p2y);

// Shows view number `view` of the scene (vrml/scene_view.h: 0 the framed scene, n the
// n-th camera) with the trackball rotation reset, and asks for a repaint. Returns 0, or
// 1 when the scene has no such view. The caller refreshes the projection.
int ShowView(SceneContext* context, int32_t view);
// The view after the one shown: the next camera, the framed scene after the last one,
// and the first camera after the framed scene.
int32_t NextView(const SceneContext* context);
// Frames the whole scene looking the way the view looks now, the trackball's turn
// included (which is reset), and asks for a repaint. The caller refreshes the
// projection.
void ViewAll(SceneContext* context);

// The trackball point of a pointer position in a client of the given size: the centre is
// (0, 0) and the edges are at -1 and 1, y growing upwards.
void TrackballPoint(float point[2], float x, float yFromTop, float width, float height);
// Sets the trackball increment to the rotation that drags the trackball point p1 to p2.
// Called by the main window on every pointer movement with button 2.
void UpdateTrackball(float p1x, float p1y, float p2x, float p2y);
// sceneRotation = (0, 0, 0, 1); for every new scene.
void ResetTrackball();
// The rotation matrix of the scene's trackball rotation, for the frame.
void CurrentTrackballMatrix(Matrix4* out);
// The trackball rotation and compositions since the last renormalization, as they are.
void GetSceneRotation(float q[4]);
int TrackballComposeCount();

// q = the rotation that drags (p1x, p1y) to (p2x, p2y) on a ball of radius 0.5; equal
// points give (0, 0, 0, 1).
void TrackballDrag(float q[4], float p1x, float p1y, float p2x, float p2y);
// Height above (x, y) of the ball of radius r, continued beyond r / sqrt 2 by the
// hyperbolic sheet that meets it smoothly.
float SphereHeight(float r, float x, float y);
// q = rotation by angle radians about the axis, which is normalized in place (a zero axis
// gives NaN).
void AxisToQuaternion(float axis[3], float angle, float q[4]);
// dest = q2 q1, the Hamilton product; dest may be q1 or q2. Every composition counts, and
// the 98th since the last renormalization renormalizes dest.
void ComposeRotations(const float q1[4], const float q2[4], float dest[4]);
// Divides q by the sum of the squares of its components, not by its length: a length of
// 1 + e comes out as about 1 - e, so rounding drift cannot build up in one direction.
void NormalizeRotation(float q[4]);
// The column-major rotation matrix of q as the frame uses it: it turns the scene by the
// inverse of q, so a drag of p1 to p2 carries p1 onto p2.
void QuaternionToMatrix(Matrix4* out, const float q[4]);
