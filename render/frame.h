// One frame of the scene, and the projection and viewport that follow the size of the
// surface the frames are drawn into and the camera's field of view.
//
// The modelview matrix stays the identity for the scene's geometry: the frame builds
// the camera's view on the processor (ViewMatrix, geometry/draw_routines.h), and the
// draw routines and the light placement carry everything into eye space with it. Only
// text (render/text_nodes.h) is drawn with the view matrix loaded: its quads are in
// world space, and it makes its font's texture in the frame's context at its first draw.
//
// Everything here runs on the thread where the surface's GL context is current.
#pragma once

class GLContext;

// The surface the frames are drawn into and presented on: the headless renderer's
// context, or the window's. Not owned; null until set, and then DrawFrame and
// UpdateViewport fail.
void SetFrameSurface(GLContext* surface);
GLContext* FrameSurface();

// The colour every frame clears to, black until set; on the drawing thread.
void SetBackgroundColour(float red, float green, float blue);

// Draws and presents one frame, holding the frame lock throughout. With no scene shown
// (sceneReady 0) the surface is cleared to the background colour and presented, and no object is
// drawn. Otherwise: the projection is reloaded when the camera's (its kind, angle or
// height, clipping planes) or the aspect ratio differs from the one loaded last; then
// ViewMatrix is built by BuildViewMatrix (render/camera.h), the lights are placed and
// the draw order is drawn. Every frame drawn with a scene counts in frameCount.
// Returns 0, or 1 when there is no scene context or no surface.
int DrawFrame();

// Sets aspectRatio from the surface's size (a side of 0 counts as 1), the projection
// from the camera (a perspective of its field of view, or an orthographic view of its
// height, either for the surface's smaller side, within its clipping planes), and the
// viewport to the whole surface. Call it after a resize, a change of the view, and
// whenever the lighting is applied. Returns 0, or 1 when there is no scene context or
// no surface.
int UpdateViewport();
