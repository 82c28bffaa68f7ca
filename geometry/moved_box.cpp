// The exact box of a set of points moved by a matrix, from the blocks that can hold its
// extremes.
#include "geometry/moved_box.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Blocks hold at most this many points; fewer blocks than kFewestBlocks are not worth
// the bounds, and every point is moved.
constexpr int32_t kBlockPoints = 64;
constexpr size_t kFewestBlocks = 4;

// A coordinate of the point moved by matrix, as every moved point's is made.
[[gnu::always_inline]] inline float Moved(const Matrix4& m, int r, const std::array<float, 3>& p) {
    return m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
}

// Splits order[begin, end) at the middle of its widest side until the blocks are small.
void Split(const std::vector<std::array<float, 3>>& points, std::vector<int32_t>& order,
           int32_t begin, int32_t end, MovedPoints* moved) {
    float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF},
          high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (int32_t k = begin; k < end; ++k)
        for (int r = 0; r < 3; ++r) {
            low[r] = std::min(low[r], points[size_t(order[size_t(k)])][r]);
            high[r] = std::max(high[r], points[size_t(order[size_t(k)])][r]);
        }
    if (end - begin <= kBlockPoints) {
        moved->blocks.push_back({begin, end});
        for (int r = 0; r < 3; ++r) {
            moved->middle[r].push_back((double(low[r]) + double(high[r])) / 2);
            moved->half[r].push_back((double(high[r]) - double(low[r])) / 2);
            moved->magnitude[r].push_back(std::max(std::fabs(low[r]), std::fabs(high[r])));
        }
        return;
    }
    int axis = 0;
    for (int r = 1; r < 3; ++r)
        if (high[r] - low[r] > high[axis] - low[axis]) axis = r;
    const int32_t middle = begin + (end - begin) / 2;
    std::nth_element(
        order.begin() + begin, order.begin() + middle, order.begin() + end,
        [&](int32_t a, int32_t b) { return points[size_t(a)][axis] < points[size_t(b)][axis]; });
    Split(points, order, begin, middle, moved);
    Split(points, order, middle, end, moved);
}

// Takes the block's points into the greatest (or the least) moved coordinate so far. The
// coordinates are moved first, each on its own (as every moved point's is made), and then
// compared.
void Take(const Matrix4& m, int r, bool greatest, const MovedPoints& moved,
          const MovedPoints::Block& block, float* best) {
    float q[kBlockPoints];
    const int32_t count = block.end - block.begin;
    const float* x = moved.axis[0].data() + block.begin;
    const float* y = moved.axis[1].data() + block.begin;
    const float* z = moved.axis[2].data() + block.begin;
    const float a = m[r], b = m[4 + r], c = m[8 + r], d = m[12 + r];
    for (int32_t k = 0; k < count; ++k)
        q[k] = a * x[k] + b * y[k] + c * z[k] + d;
    float extreme = *best;
    if (greatest) {
        for (int32_t k = 0; k < count; ++k)
            extreme = extreme < q[k] ? q[k] : extreme;
    } else {
        for (int32_t k = 0; k < count; ++k)
            extreme = q[k] < extreme ? q[k] : extreme;
    }
    *best = extreme;
}

// Of equal extremes only zeros differ (in their sign): the first point's stands. Every
// point whose coordinate is zero is in a block whose bound reaches zero.
float FirstZero(const Matrix4& m, int r, const MovedPoints& moved, const double* bound,
                bool greatest) {
    int32_t first = INT32_MAX;
    float zero = 0.0f;
    for (size_t b = 0; b < moved.blocks.size(); ++b) {
        if (greatest ? bound[b] < 0 : bound[b] > 0) continue;
        const MovedPoints::Block& block = moved.blocks[b];
        for (int32_t k = block.begin; k < block.end; ++k) {
            const float q = Moved(m, r, moved.points[size_t(k)]);
            if (q == 0 && moved.order[size_t(k)] < first) {
                first = moved.order[size_t(k)];
                zero = q;
            }
        }
    }
    return zero;
}

} // namespace

void MakeMovedPoints(const std::vector<std::array<float, 3>>& points, MovedPoints* moved) {
    *moved = MovedPoints{};
    // Coordinates so large that a moved one could overflow are moved one by one.
    for (const std::array<float, 3>& p : points)
        for (float c : p)
            moved->finite = moved->finite && std::fabs(c) < 1e18f;
    std::vector<int32_t> order(points.size());
    std::iota(order.begin(), order.end(), 0);
    if (moved->finite && !points.empty()) Split(points, order, 0, int32_t(points.size()), moved);
    moved->points.reserve(points.size());
    for (int32_t place : order) {
        moved->points.push_back(points[size_t(place)]);
        for (int r = 0; r < 3; ++r)
            moved->axis[r].push_back(points[size_t(place)][r]);
    }
    moved->order = std::move(order);
    for (size_t k = 0; k < moved->points.size(); ++k)
        for (int r = 0; r < 3; ++r) {
            if (moved->points[k][r] < moved->points[size_t(moved->lowest[r])][r])
                moved->lowest[r] = int32_t(k);
            if (moved->points[k][r] > moved->points[size_t(moved->highest[r])][r])
                moved->highest[r] = int32_t(k);
        }
}

void MovedBox(const Matrix4& m, const MovedPoints& moved, float* boxMin, float* boxMax) {
    bool bounded = moved.finite && moved.blocks.size() >= kFewestBlocks;
    for (int i = 0; i < 16; ++i)
        bounded = bounded && std::isfinite(m[i]) && std::fabs(m[i]) < 1e15f;
    if (!bounded) {
        // Every point, in the order given.
        std::vector<int32_t> byPlace(moved.points.size());
        for (size_t k = 0; k < moved.points.size(); ++k)
            byPlace[size_t(moved.order[k])] = int32_t(k);
        for (int32_t k : byPlace)
            for (int r = 0; r < 3; ++r) {
                const float q = Moved(m, r, moved.points[size_t(k)]);
                boxMin[r] = std::min(boxMin[r], q);
                boxMax[r] = std::max(boxMax[r], q);
            }
        return;
    }
    // For each block and side, the bound of the exact values of its points (from the
    // middle and half width of its box, in double, where the products of floats are exact
    // and the rest is off by far less than the margin) widened by more than the rounding of
    // a float evaluation can move a value: at most six roundings of a result no larger than
    // the sum of the terms' magnitudes, and what underflow loses.
    const size_t count = moved.blocks.size();
    constexpr size_t kOnStack = 256;
    double upperOnStack[kOnStack], lowerOnStack[kOnStack];
    std::vector<double> upperBlock, lowerBlock;
    double* upper = upperOnStack;
    double* lower = lowerOnStack;
    if (count > kOnStack) {
        upperBlock.resize(count);
        lowerBlock.resize(count);
        upper = upperBlock.data();
        lower = lowerBlock.data();
    }
    for (int r = 0; r < 3; ++r) {
        const double a[3] = {m[r], m[4 + r], m[8 + r]};
        const double d = m[12 + r];
        if (a[r] > 0 && a[(r + 1) % 3] == 0 && a[(r + 2) % 3] == 0 && d != 0) {
            // Scaled and moved along its own axis alone: the other terms add only zeros, a
            // move that is no zero takes the sign of zero away (a zero result is +0), and
            // the rest rounds in the order of the coordinate. The points with the least and
            // the greatest coordinate give the box.
            boxMin[r] = std::min(boxMin[r], Moved(m, r, moved.points[size_t(moved.lowest[r])]));
            boxMax[r] = std::max(boxMax[r], Moved(m, r, moved.points[size_t(moved.highest[r])]));
            continue;
        }
        const double* middle[3] = {moved.middle[0].data(), moved.middle[1].data(),
                                   moved.middle[2].data()};
        const double* half[3] = {moved.half[0].data(), moved.half[1].data(), moved.half[2].data()};
        const double* magnitude[3] = {moved.magnitude[0].data(), moved.magnitude[1].data(),
                                      moved.magnitude[2].data()};
        const double size[3] = {std::fabs(a[0]), std::fabs(a[1]), std::fabs(a[2])};
        for (size_t b = 0; b < count; ++b) {
            const double centre =
                a[0] * middle[0][b] + a[1] * middle[1][b] + a[2] * middle[2][b] + d;
            const double reach = size[0] * half[0][b] + size[1] * half[1][b] + size[2] * half[2][b];
            const double margin = (size[0] * magnitude[0][b] + size[1] * magnitude[1][b] +
                                   size[2] * magnitude[2][b] + std::fabs(d)) *
                                      0x1p-20 +
                                  0x1p-120;
            upper[b] = centre + reach + margin;
            lower[b] = centre - reach - margin;
        }
        size_t top = 0, bottom = 0;
        for (size_t b = 1; b < count; ++b) {
            if (upper[b] > upper[top]) top = b;
            if (lower[b] < lower[bottom]) bottom = b;
        }
        // The most promising block first; then every block that may reach beyond it.
        float most = -HUGE_VALF, least = HUGE_VALF;
        Take(m, r, true, moved, moved.blocks[top], &most);
        Take(m, r, false, moved, moved.blocks[bottom], &least);
        for (size_t b = 0; b < count; ++b) {
            if (b != top && !(upper[b] < double(most)))
                Take(m, r, true, moved, moved.blocks[b], &most);
            if (b != bottom && !(lower[b] > double(least)))
                Take(m, r, false, moved, moved.blocks[b], &least);
        }
        if (most == 0) most = FirstZero(m, r, moved, upper, true);
        if (least == 0) least = FirstZero(m, r, moved, lower, false);
        boxMin[r] = std::min(boxMin[r], least);
        boxMax[r] = std::max(boxMax[r], most);
    }
}
