/*
 * Transforms, measures and combines short float vectors in storage the callers own. Each transform
 * copies its input to wide locals before writing, and the cross product goes through a temporary
 * array, which is what lets results overwrite their inputs. Both normalizers take their length
 * from VectorLength.
 */
#include "core/vector_math.h"

#include <cmath>

// Sums of products are formed in the widest floating type and rounded once when stored.
using Wide = long double;

void TransformVector4(const Matrix4& m, float v[4]) {
    Wide x = v[0], y = v[1], z = v[2], w = v[3];
    v[0] = float(x * m[0] + y * m[4] + z * m[8] + w * m[12]);
    v[1] = float(x * m[1] + y * m[5] + z * m[9] + w * m[13]);
    v[2] = float(x * m[2] + y * m[6] + z * m[10] + w * m[14]);
    v[3] = float(x * m[3] + y * m[7] + z * m[11] + w * m[15]);
}

void TransformPoint(const Matrix4& m, float p[3]) {
    Wide x = p[0], y = p[1], z = p[2];
    // m[12] is added whole, as if w were 1: a translation of (5, 0, 0) takes (1, 2, 3) to (6, 2,
    // 3).
    p[0] = float(x * m[0] + y * m[4] + z * m[8] + m[12]);
    p[1] = float(x * m[1] + y * m[5] + z * m[9] + m[13]);
    p[2] = float(x * m[2] + y * m[6] + z * m[10] + m[14]);
}

// Translation has no effect here. Under unequal scales a surface normal put through this generally
// does not stay perpendicular to its surface.
void TransformDirection(const Matrix4& m, float d[3]) {
    Wide x = d[0], y = d[1], z = d[2];
    d[0] = float(x * m[0] + y * m[4] + z * m[8]);
    d[1] = float(x * m[1] + y * m[5] + z * m[9]);
    d[2] = float(x * m[2] + y * m[6] + z * m[10]);
}

void TransformTexCoord(const Matrix4& m, float st[2]) {
    Wide s = st[0], t = st[1];
    st[0] = float(s * m[0] + t * m[4] + m[12]);
    st[1] = float(s * m[1] + t * m[5] + m[13]);
}

float VectorLength(const float v[3]) {
    Wide x = v[0], y = v[1], z = v[2];
    // A component of 1e30 has a square beyond float's range; the wide sum holds it, and the root
    // fits a float again.
    return float(std::sqrt(x * x + y * y + z * z));
}

float* NormalizeVector(float v[3]) {
    float length = VectorLength(v);
    // The test sees the length already rounded to float, so a vector within rounding of unit
    // length keeps its exact bits.
    if (length == 1.0f || length == 0.0f) return v;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
    return v;
}

void VecNormalize(float v[3]) {
    // One division and three multiplications: the last bits may differ from NormalizeVector's.
    VecScale(v, 1.0f / VectorLength(v));
}

// Each component depends only on the same component of a and b, so out may be either of them.
void VecAdd(const float a[3], const float b[3], float out[3]) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}

void VecSub(const float a[3], const float b[3], float out[3]) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

void VecScale(float v[3], float s) {
    v[0] *= s;
    v[1] *= s;
    v[2] *= s;
}

float VecDot(const float a[3], const float b[3]) {
    return float(Wide(a[0]) * b[0] + Wide(a[1]) * b[1] + Wide(a[2]) * b[2]);
}

void VecCross(const float a[3], const float b[3], float out[3]) {
    float cross[3] = {
        float(Wide(a[1]) * b[2] - Wide(a[2]) * b[1]),
        float(Wide(a[2]) * b[0] - Wide(a[0]) * b[2]),
        float(Wide(a[0]) * b[1] - Wide(a[1]) * b[0]),
    };
    // Copied only once all three are known, as each component needs two others of both inputs.
    VecCopy(cross, out);
}

void VecCopy(const float src[3], float dst[3]) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
}

void VecZero(float v[3]) {
    VecSet(v, 0, 0, 0);
}

void VecSet(float v[3], float x, float y, float z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
}
