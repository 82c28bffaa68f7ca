// The routines that draw a geometry object: every position and normal is taken into
// eye space with ViewMatrix in software and handed to OpenGL, whose modelview matrix
// is the identity while geometry is drawn.
#pragma once

#include "geometry/render_object.h"
#include "vrml/math_types.h"

// World-to-eye transform of the frame being drawn; the frame rebuilds it before it
// draws. Starts as the identity.
extern Matrix4 ViewMatrix;

void DrawFlatOverall(GeometryBlock* block);
void DrawSmoothOverall(GeometryBlock* block);
void DrawFlatPerFace(GeometryBlock* block);
void DrawSmoothPerFace(GeometryBlock* block);
void DrawFlatPerVertex(GeometryBlock* block);
void DrawSmoothPerVertex(GeometryBlock* block);
void DrawTextured(GeometryBlock* block);
void DrawPoints(GeometryBlock* block);
