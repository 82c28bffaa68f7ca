#include "core/matrix.h"
#include "core/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Builds a Matrix4 from its rows as written on paper.
Matrix4 FromRows(const float (&rows)[4][4]) {
    Matrix4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[4 * c + r] = rows[r][c];
    return m;
}

// Rows 1 2 3 4 / 5 6 7 8 / 9 10 11 12 / 13 14 15 16: no element is 0 or 1, so any
// element read from the wrong place or not read shows.
const Matrix4 kCounting = FromRows({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}});

void ExpectMatrixNear(const Matrix4& actual, const Matrix4& expected, float tolerance = 0) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance)
            << "element " << i << " (row " << i % 4 << ", column " << i / 4 << ")";
}

} // namespace

TEST(Matrix, ElementsAreStoredColumnByColumn) {
    Matrix4 m = kIdentityMatrix;
    MatrixTranslate(m, 1, 2, 3);
    EXPECT_EQ(m[12], 1);
    EXPECT_EQ(m[13], 2);
    EXPECT_EQ(m[14], 3);
    EXPECT_EQ(m[15], 1);

    // The image of the x axis under a quarter turn about z is the y axis: column 0 holds
    // (0, 1, 0), so element 1 (row 1, column 0) is +1 and element 4 (row 0, column 1) -1.
    RotationMatrix(m, 90, 0, 0, 1);
    EXPECT_NEAR(m[1], 1, 1e-7);
    EXPECT_NEAR(m[4], -1, 1e-7);
    EXPECT_NEAR(m[0], 0, 1e-7);
    EXPECT_NEAR(m[5], 0, 1e-7);
}

TEST(Matrix, OperationsPostMultiply) {
    // Translate then rotate: M = T * R, so a point is rotated first and moved after.
    Matrix4 translateFirst = kIdentityMatrix;
    MatrixTranslate(translateFirst, 1, 0, 0);
    MatrixRotate(translateFirst, 90, 0, 0, 1);
    float p[3] = {1, 0, 0};
    TransformPoint(translateFirst, p);
    EXPECT_NEAR(p[0], 1, 1e-6);
    EXPECT_NEAR(p[1], 1, 1e-6);
    EXPECT_NEAR(p[2], 0, 1e-6);

    // Rotate then translate: M = R * T, the point is moved first and then rotated.
    Matrix4 rotateFirst = kIdentityMatrix;
    MatrixRotate(rotateFirst, 90, 0, 0, 1);
    MatrixTranslate(rotateFirst, 1, 0, 0);
    float q[3] = {1, 0, 0};
    TransformPoint(rotateFirst, q);
    EXPECT_NEAR(q[0], 0, 1e-6);
    EXPECT_NEAR(q[1], 2, 1e-6);
    EXPECT_NEAR(q[2], 0, 1e-6);

    // A scale applied before a translation scales the translation.
    Matrix4 scaled = kIdentityMatrix;
    MatrixScale(scaled, 2, 2, 2);
    MatrixTranslate(scaled, 1, 0, 0);
    EXPECT_EQ(scaled[12], 2);
}

TEST(Matrix, MultiplyFormsTheProductAndMaySquareInPlace) {
    Matrix4 m = kCounting;
    MatrixMultiply(m, FromRows({{2, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 3, 0}, {1, 0, 0, 1}}));
    ExpectMatrixNear(m,
                     FromRows({{6, 2, 9, 9}, {18, 6, 21, 25}, {30, 10, 33, 41}, {42, 14, 45, 57}}));

    Matrix4 square = kCounting;
    MatrixMultiply(square, square);
    ExpectMatrixNear(square, FromRows({{90, 100, 110, 120},
                                       {202, 228, 254, 280},
                                       {314, 356, 398, 440},
                                       {426, 484, 542, 600}}));
}

TEST(Matrix, TranslateAndScaleChangeOnlyTheirColumns) {
    // Column 3 gains x times column 0 plus y times column 1 plus z times column 2, in all
    // four rows.
    Matrix4 m = kCounting;
    MatrixTranslate(m, 1, 2, 3);
    ExpectMatrixNear(m,
                     FromRows({{1, 2, 3, 18}, {5, 6, 7, 46}, {9, 10, 11, 74}, {13, 14, 15, 102}}));

    Matrix4 s = kCounting;
    MatrixScale(s, 2, 3, 4);
    ExpectMatrixNear(
        s, FromRows({{2, 6, 12, 4}, {10, 18, 28, 8}, {18, 30, 44, 12}, {26, 42, 60, 16}}));
}

TEST(Matrix, RotationFollowsGlRotate) {
    // A third of a turn about (1, 1, 1) takes x to y, y to z and z to x.
    Matrix4 third;
    RotationMatrix(third, 120, 1, 1, 1);
    ExpectMatrixNear(third, FromRows({{0, 0, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}}),
                     1e-6f);

    // The axis is normalised: its length does not matter.
    Matrix4 unitAxis, longAxis;
    RotationMatrix(unitAxis, 33, 0, 0, 1);
    RotationMatrix(longAxis, 33, 0, 0, 2);
    ExpectMatrixNear(longAxis, unitAxis);

    // A zero axis is no rotation at all.
    Matrix4 m = kCounting;
    MatrixRotate(m, 45, 0, 0, 0);
    EXPECT_EQ(std::memcmp(&m, &kCounting, sizeof m), 0);

    // Rotating post-multiplies: M * R.
    Matrix4 rotated = kCounting;
    MatrixRotate(rotated, 120, 1, 1, 1);
    ExpectMatrixNear(
        rotated, FromRows({{2, 3, 1, 4}, {6, 7, 5, 8}, {10, 11, 9, 12}, {14, 15, 13, 16}}), 1e-5f);
}

TEST(Matrix, AnglesAreDegreesWithPiTakenAs3_1415926) {
    // Half a turn reaches sin(3.1415926), which is 3.1415926 short of pi: about 5.36e-8
    // rather than the 1.2e-16 of a precise pi.
    Matrix4 half;
    RotationMatrix(half, 180, 0, 0, 1);
    EXPECT_NEAR(half[1], 5.3589793e-8, 1e-13);
    EXPECT_NEAR(half[4], -5.3589793e-8, 1e-13);

    // A VRML angle in radians, converted with the same pi, comes back as the same turn.
    Matrix4 fromRadians;
    RotationMatrix(fromRadians, float(1.5707963 * kRadiansToDegrees), 0, 1, 0);
    float x[3] = {1, 0, 0};
    TransformPoint(fromRadians, x);
    EXPECT_NEAR(x[0], 0, 1e-7);
    EXPECT_NEAR(x[2], -1, 1e-7);
}
