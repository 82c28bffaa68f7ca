/*
 * Builds and composes column-major 4 x 4 transforms, changing the caller's matrix in place.
 * Translation and scaling update just the columns that their product would alter, while a rotation
 * is first built as a whole matrix and then sent through the general product. Nothing is kept
 * between calls.
 */
#include "core/matrix.h"

#include <cmath>

// Sums of products are formed in the widest floating type and rounded once when stored.
using Wide = long double;

void MatrixMultiply(Matrix4& m, const Matrix4& n) {
    Matrix4 product;
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) {
            const float* column = &n.m[4 * k];
            Wide sum = Wide(m[r]) * column[0] + Wide(m[4 + r]) * column[1] +
                       Wide(m[8 + r]) * column[2] + Wide(m[12 + r]) * column[3];
            product[4 * k + r] = float(sum);
        }
    }
    // The product is built apart because every row of m is read again for each column, and n may
    // be m itself.
    m = product;
}

void MatrixTranslate(Matrix4& m, float x, float y, float z) {
    for (int r = 0; r < 4; ++r) {
        // With m[0] = 2, m[12] = 5 and a move of x = 3 alone, m[12] becomes 5 + 3 * 2 = 11: the
        // move is scaled by what m already holds.
        Wide sum = Wide(m[12 + r]) + Wide(x) * m[r] + Wide(y) * m[4 + r] + Wide(z) * m[8 + r];
        m[12 + r] = float(sum);
    }
}

void MatrixScale(Matrix4& m, float x, float y, float z) {
    for (int r = 0; r < 4; ++r) {
        m[r] *= x;
        m[4 + r] *= y;
        m[8 + r] *= z;
    }
}

void RotationMatrix(Matrix4& out, float angle, float x, float y, float z) {
    double radians = angle * kDegreesToRadians;
    double s = std::sin(radians);
    double c = std::cos(radians);
    double length = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    // The squares are summed in double, where even the smallest float's square is not lost, so a
    // tiny axis still counts as a direction.
    if (length == 0.0) {
        out = kIdentityMatrix;
        return;
    }
    // The unit axis is rounded to float like the arguments it replaces; the entries are
    // formed in double.
    double ux = float(x / length);
    double uy = float(y / length);
    double uz = float(z / length);
    double t = 1.0 - c;

    // For 90 degrees about z, c is about 0 and s about 1: out[1] is about 1 and out[4] about -1,
    // which turns x towards y.
    out[0] = float(ux * ux * t + c);
    out[1] = float(ux * uy * t + uz * s);
    out[2] = float(ux * uz * t - uy * s);
    out[3] = 0;
    out[4] = float(ux * uy * t - uz * s);
    out[5] = float(uy * uy * t + c);
    out[6] = float(uy * uz * t + ux * s);
    out[7] = 0;
    out[8] = float(ux * uz * t + uy * s);
    out[9] = float(uy * uz * t - ux * s);
    out[10] = float(uz * uz * t + c);
    out[11] = 0;
    out[12] = 0;
    out[13] = 0;
    out[14] = 0;
    out[15] = 1;
}

void MatrixRotate(Matrix4& m, float angle, float x, float y, float z) {
    Matrix4 rotation;
    RotationMatrix(rotation, angle, x, y, z);
    MatrixMultiply(m, rotation);
}
