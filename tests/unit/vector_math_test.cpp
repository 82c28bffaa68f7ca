#include "core/matrix.h"
#include "core/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Rows 1 2 3 4 / 5 6 7 8 / 9 10 11 12 / 13 14 15 16, stored column by column: no element
// is 0 or 1, so any element read from the wrong place, or read when it should not be,
// shows in the result.
const Matrix4 kCounting = {{1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}};

} // namespace

TEST(VectorMath, TransformsUseTheirPartOfTheMatrix) {
    float v[4] = {1, 2, 3, 4};
    TransformVector4(kCounting, v);
    EXPECT_EQ(v[0], 30);
    EXPECT_EQ(v[1], 70);
    EXPECT_EQ(v[2], 110);
    EXPECT_EQ(v[3], 150);

    // A direction (w = 0) is not moved by the translation.
    float d[4] = {1, 2, 3, 0};
    TransformVector4(kCounting, d);
    EXPECT_EQ(d[0], 14);
    EXPECT_EQ(d[1], 38);
    EXPECT_EQ(d[2], 62);
    EXPECT_EQ(d[3], 86);

    // A point gets the translation but no perspective: row 3 is never read.
    float p[3] = {1, 2, 3};
    TransformPoint(kCounting, p);
    EXPECT_EQ(p[0], 18);
    EXPECT_EQ(p[1], 46);
    EXPECT_EQ(p[2], 74);

    float n[3] = {1, 2, 3};
    TransformDirection(kCounting, n);
    EXPECT_EQ(n[0], 14);
    EXPECT_EQ(n[1], 38);
    EXPECT_EQ(n[2], 62);

    // A texture coordinate uses elements 0, 1, 4, 5, 12 and 13 only.
    float st[2] = {1, 2};
    TransformTexCoord(kCounting, st);
    EXPECT_EQ(st[0], 9);
    EXPECT_EQ(st[1], 25);

    Matrix4 shift = kIdentityMatrix;
    shift[12] = 0.5f;
    float unchanged[2] = {0.25f, 0.75f};
    TransformTexCoord(kIdentityMatrix, unchanged);
    EXPECT_EQ(unchanged[0], 0.25f);
    EXPECT_EQ(unchanged[1], 0.75f);
    TransformTexCoord(shift, unchanged);
    EXPECT_EQ(unchanged[0], 0.75f);
    EXPECT_EQ(unchanged[1], 0.75f);
}

TEST(VectorMath, SumsOfProductsAreRoundedOnlyWhenStored) {
    // 2^24 + 1 - 2^24 is 0 when summed in float; 2^60 + 1 - 2^60 is 0 when summed in
    // double. Both sums must come out as 1.
    struct Case {
        const char* name;
        float big;
    } cases[] = {{"beyond float", 4096.0f}, {"beyond double", 1073741824.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float a[3] = {c.big, 1, -c.big};
        const float b[3] = {c.big, 1, c.big};
        EXPECT_EQ(VecDot(a, b), 1);

        Matrix4 m = kIdentityMatrix;
        m[0] = c.big;
        m[4] = 1;
        m[8] = -c.big;
        float p[3] = {c.big, 1, c.big};
        TransformPoint(m, p);
        EXPECT_EQ(p[0], 1);
        float v[4] = {c.big, 1, c.big, 0};
        TransformVector4(m, v);
        EXPECT_EQ(v[0], 1);
    }

    // 4097 * 4097 - 4096 * 4098 is 1, but both products round to 16785408 in float.
    const float x[3] = {4097, 4096, 0};
    const float y[3] = {4098, 4097, 0};
    float cross[3];
    VecCross(x, y, cross);
    EXPECT_EQ(cross[2], 1);
}

TEST(VectorMath, NormalizeLeavesUnitAndZeroVectorsAlone) {
    float zero[3] = {0, 0, 0};
    EXPECT_EQ(NormalizeVector(zero), zero);
    EXPECT_EQ(zero[0], 0);
    EXPECT_EQ(zero[1], 0);
    EXPECT_EQ(zero[2], 0);

    float unit[3] = {0, 0, 1};
    NormalizeVector(unit);
    EXPECT_EQ(unit[2], 1);

    float v[3] = {3, 0, 4};
    NormalizeVector(v);
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    EXPECT_EQ(v[1], 0);
    EXPECT_FLOAT_EQ(v[2], 0.8f);
    EXPECT_FLOAT_EQ(VectorLength(v), 1);

    // The trackball's variant does not look at the length first.
    float w[3] = {0, 3, 4};
    VecNormalize(w);
    EXPECT_FLOAT_EQ(w[1], 0.6f);
    EXPECT_FLOAT_EQ(w[2], 0.8f);
    float none[3] = {0, 0, 0};
    VecNormalize(none);
    EXPECT_TRUE(std::isnan(none[0]));
}

TEST(VectorMath, OutputsMayShareStorageWithInputs) {
    const float a[3] = {1, 2, 3};
    const float b[3] = {4, 5, 6};
    float expected[3];
    VecCross(a, b, expected);
    EXPECT_EQ(expected[0], -3);
    EXPECT_EQ(expected[1], 6);
    EXPECT_EQ(expected[2], -3);

    float first[3], second[3];
    VecCopy(a, first);
    VecCross(first, b, first);
    VecCopy(b, second);
    VecCross(a, second, second);
    EXPECT_EQ(std::memcmp(first, expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(second, expected, sizeof expected), 0);

    float v[3];
    VecCopy(a, v);
    VecSub(v, b, v);
    EXPECT_EQ(v[0], -3);
    EXPECT_EQ(v[1], -3);
    EXPECT_EQ(v[2], -3);
    VecAdd(v, v, v);
    VecScale(v, -0.5f);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(VecDot(v, a), 18);

    // Each component of a transformed point is made from the point as it was.
    Matrix4 swap = {{0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    float p[3] = {1, 2, 3};
    TransformPoint(swap, p);
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[1], 1);
    float q[4] = {1, 2, 3, 1};
    TransformVector4(swap, q);
    EXPECT_EQ(q[0], 2);
    EXPECT_EQ(q[1], 1);
}
