// The routines that draw a geometry object: every position and normal is taken into
// eye space with ViewMatrix in software and handed to OpenGL, whose modelview matrix
// is the identity while geometry is drawn.
#pragma once

#include "geometry/render_object.h"
#include "core/math_types.h"

// World-to-eye transform of the frame being drawn; the frame rebuilds it before it
// draws. Starts as the identity.
extern Matrix4 ViewMatrix;
// Whether the frame's projection is a perspective one (the frame sets it with the
// view). Back faces are then those turned away from the eye, seen from where each
// face lies; in a parallel view those turned away from the view axis. Starts false.
extern bool PerspectiveView;

// A material's shininess (0..1) as OpenGL's specular exponent: 128 x shininess x the
// factor of the shininess setting, at most 128. The routines below hand every
// shininess to OpenGL through it.
float ShininessExponent(float shininess);

// Sets the factor from the settings' shininessAdjust, the change the options window
// writes: 0 keeps the scene's shininess, -0.3 is 30% less, -1 none. A value above 0
// (the slider cannot set one; it shows it as the scene's value, as it does the old
// default 0.8) keeps the scene's shininess too. The factor starts at 1.
void SetShininessAdjust(float adjust);

void DrawFlatOverall(GeometryBlock* block);
void DrawSmoothOverall(GeometryBlock* block);
void DrawFlatPerFace(GeometryBlock* block);
void DrawSmoothPerFace(GeometryBlock* block);
void DrawFlatPerVertex(GeometryBlock* block);
void DrawSmoothPerVertex(GeometryBlock* block);
void DrawTextured(GeometryBlock* block);
void DrawPoints(GeometryBlock* block);
// Line sets: records in pairs, one segment each. Lit lines carry the records of a face
// set (vertex normal, position, material key and colours; the face normal unused) and
// take their material from the block, or from the records when the block's flags say
// per vertex. Unlit lines carry a position and a colour and are drawn without lighting.
void DrawLitLines(GeometryBlock* block);
void DrawUnlitLines(GeometryBlock* block);
