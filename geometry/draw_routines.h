// The routines that draw a geometry object: every position and normal is taken into
// eye space with ViewMatrix in software and handed to OpenGL, whose modelview matrix
// is the identity while geometry is drawn.
#pragma once

#include "geometry/render_object.h"

void DrawFlatOverall(GeometryBlock* block);
void DrawSmoothOverall(GeometryBlock* block);
void DrawFlatPerFace(GeometryBlock* block);
void DrawSmoothPerFace(GeometryBlock* block);
void DrawFlatPerVertex(GeometryBlock* block);
void DrawSmoothPerVertex(GeometryBlock* block);
void DrawTextured(GeometryBlock* block);
void DrawPoints(GeometryBlock* block);
