// The box of points moved by a matrix from the blocks that can hold its extremes: the
// same, bit for bit, as moving every point in order.
#include "geometry/moved_box.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Every point moved, in order, the first of equal extremes kept.
void EveryPointBox(const Matrix4& m, const std::vector<std::array<float, 3>>& points, float* low,
                   float* high) {
    for (const std::array<float, 3>& p : points)
        for (int r = 0; r < 3; ++r) {
            const float q = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
            low[r] = std::min(low[r], q);
            high[r] = std::max(high[r], q);
        }
}

// A turn about an axis, one scale and a move, as instances are drawn with.
Matrix4 Placement(std::mt19937& random, float reach) {
    std::uniform_real_distribution<float> unit(-1, 1);
    float axis[3] = {unit(random), unit(random), unit(random)};
    const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (float& a : axis)
        a /= length;
    const float angle = 3.14159f * unit(random), scale = 0.1f + std::fabs(unit(random)) * 3;
    const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const float& x = axis[0];
    const float& y = axis[1];
    const float& z = axis[2];
    const float rows[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                              {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                              {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
    Matrix4 m{};
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col)
            m[4 * col + r] = scale * rows[r][col];
        m[12 + r] = reach * unit(random);
    }
    m[15] = 1;
    return m;
}

void ExpectSameBits(const float* a, const float* b, const char* what, int round) {
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(std::memcmp(&a[r], &b[r], sizeof(float)), 0)
            << what << " " << r << ": " << a[r] << " against " << b[r] << " in round " << round;
}

} // namespace

TEST(MovedBox, IsTheBoxOfEveryPointMovedBitForBit) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (int round = 0; round < 300; ++round) {
        // Clouds, height fields on a grid (many points level with the extremes), and
        // coordinates on a coarse grid with zeros (some with none above), so that ties and
        // signed zeros occur.
        std::vector<std::array<float, 3>> points;
        const int count = 1 + int(random() % 3000);
        const int kind = round % 4;
        for (int k = 0; k < count; ++k) {
            if (kind == 0)
                points.push_back({unit(random) * 5, unit(random) * 5, unit(random) * 5});
            else if (kind == 1)
                points.push_back(
                    {float(k % 40) * 0.1f, std::sin(float(k % 40)) * 0.3f, float(k / 40) * 0.1f});
            else if (kind == 2)
                points.push_back({std::round(unit(random) * 2), std::round(unit(random) * 2),
                                  std::round(unit(random) * 2) * 0.5f});
            else { // zeros of both signs, none below them (or none above)
                const float values[] = {0.0f, -0.0f, round % 8 == 3 ? 1.0f : -1.0f};
                points.push_back({values[random() % 3], -float(k % 60), -float(k / 60)});
            }
        }
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
        MovedPoints moved;
        MakeMovedPoints(points, &moved);
        for (int placement = 0; placement < 20; ++placement) {
            Matrix4 m = Placement(random, round % 2 ? 1000.0f : 2.0f);
            if (placement % 5 == 1) {
                // Scaled and moved only (the move of one axis may be -0 or +0).
                m = Matrix4{};
                m[0] = m[5] = m[10] = placement % 2 ? 1.0f : 0.37f;
                if (placement % 4 == 1) m[10] = -2; // mirrored
                m[12] = -points[0][0];
                m[13] = placement % 3 ? 1e-3f : -0.0f;
                m[14] = 7.5f;
                m[15] = 1;
            }
            if (placement % 5 == 0) {
                // A quarter turn and a move by -0: coordinates of exactly zero, of either
                // sign.
                m = Matrix4{};
                m[2] = 1;
                m[4] = -1;
                m[9] = -1;
                m[12] = m[13] = m[14] = -0.0f;
                m[15] = 1;
            }
            float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF},
                  high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
            float wantLow[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF},
                  wantHigh[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
            MovedBox(m, moved, low, high);
            EveryPointBox(m, points, wantLow, wantHigh);
            ExpectSameBits(low, wantLow, "low", round);
            ExpectSameBits(high, wantHigh, "high", round);
            if (HasFailure()) return;
        }
    }
}

TEST(MovedBox, PointsBeyondWhatTheBoundsHoldAreMovedOneByOne) {
    // Coordinates so large that moved ones overflow, and a matrix that is no number.
    const std::vector<std::array<float, 3>> points = {{-3e38f, 0, 1}, {0, 2, 3}, {3e38f, 1, 0}};
    MovedPoints moved;
    MakeMovedPoints(points, &moved);
    EXPECT_FALSE(moved.finite);
    Matrix4 m{};
    m[0] = m[5] = m[10] = 4;
    m[15] = 1;
    float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF},
          high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    MovedBox(m, moved, low, high);
    EXPECT_EQ(low[0], -HUGE_VALF);
    EXPECT_EQ(high[0], HUGE_VALF);
    EXPECT_EQ(high[1], 8);
}
