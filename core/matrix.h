// Transforms composed on the processor the way OpenGL's matrix calls compose them:
// every operation post-multiplies the matrix it is given, so the transform applied
// last in the calls is the first one a point goes through. Angles are in degrees.
#pragma once

#include "core/math_types.h"

// Pi is taken as 3.1415926 throughout, and the conversion factors are derived from it,
// not from a more precise value.
constexpr double kPi = 3.1415926;
constexpr double kDegreesToRadians = 0.017453292222222222; // 3.1415926 / 180
constexpr double kRadiansToDegrees = 57.295780490442965;   // 180 / 3.1415926

inline constexpr Matrix4 kIdentityMatrix = {{
    1, 0, 0, 0, //
    0, 1, 0, 0, //
    0, 0, 1, 0, //
    0, 0, 0, 1, //
}};

// m = m * n; n may be m itself.
void MatrixMultiply(Matrix4& m, const Matrix4& n);
// m = m * T(x, y, z).
void MatrixTranslate(Matrix4& m, float x, float y, float z);
// m = m * diag(x, y, z, 1).
void MatrixScale(Matrix4& m, float x, float y, float z);
// The matrix of glRotatef: angle degrees counter-clockwise about the axis (x, y, z) seen
// from its tip. An axis of length exactly 0 gives the identity.
void RotationMatrix(Matrix4& out, float angle, float x, float y, float z);
// m = m * RotationMatrix(angle, x, y, z).
void MatrixRotate(Matrix4& m, float angle, float x, float y, float z);
