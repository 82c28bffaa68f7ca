// Vector operations and matrix-times-vector transforms on caller-owned floats (see
// core/math_types.h for the layouts). Nothing allocates. Unless noted, every result
// component is computed from the inputs as they were on entry, so an output may share
// storage with an input.
#pragma once

#include "core/math_types.h"

// v = m * v with all four components. w = 0 transforms a direction, w = 1 a position.
void TransformVector4(const Matrix4& m, float v[4]);
// p = m * (p, 1) without a perspective divide; row 3 of m is not used.
void TransformPoint(const Matrix4& m, float p[3]);
// d = the upper-left 3 x 3 part of m times d: the x, y, z of TransformVector4 with w = 0.
void TransformDirection(const Matrix4& m, float d[3]);
// (s, t) = (s m0 + t m4 + m12, s m1 + t m5 + m13); no other element is used.
void TransformTexCoord(const Matrix4& m, float st[2]);

float VectorLength(const float v[3]);
// Divides v by its length unless that length is exactly 1 or exactly 0; returns v.
float* NormalizeVector(float v[3]);
// Multiplies v by 1 / length without any test (a zero vector becomes NaN).
void VecNormalize(float v[3]);
void VecAdd(const float a[3], const float b[3], float out[3]);
void VecSub(const float a[3], const float b[3], float out[3]); // out = a - b
void VecScale(float v[3], float s);
float VecDot(const float a[3], const float b[3]);
void VecCross(const float a[3], const float b[3], float out[3]); // out = a x b
void VecCopy(const float src[3], float dst[3]);
void VecZero(float v[3]);
void VecSet(float v[3], float x, float y, float z);
