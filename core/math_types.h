// The plain types of the program's geometry maths. Vectors are runs of contiguous
// 32-bit floats held by their callers: a 3-vector is x, y, z; a 4-vector x, y, z, w;
// a texture coordinate s, t. Operations on them are in core/vector_math.h and
// core/matrix.h.
#pragma once

// A 4 x 4 transform in OpenGL's column-major order: the element in row r and column c
// is m[4c + r], so m[12..14] is the translation and m[15] the homogeneous scale. The
// array can be handed to glLoadMatrixf and glMultMatrixf unchanged.
struct Matrix4 {
    float m[16];

    float& operator[](int i) { return m[i]; }
    const float& operator[](int i) const { return m[i]; }
};
static_assert(sizeof(Matrix4) == 16 * sizeof(float), "a Matrix4 is exactly sixteen floats");
