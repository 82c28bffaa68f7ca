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
        MovedPoints::Block block{begin, end, {}, {}, {}};
        for (int r = 0; r < 3; ++r) {
            block.low[r] = low[r];
            block.high[r] = high[r];
            block.magnitude[r] = std::max(std::fabs(low[r]), std::fabs(high[r]));
        }
        moved->blocks.push_back(block);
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

// Takes the block's points into the greatest (or the least) moved coordinate so far.
void Take(const Matrix4& m, int r, bool greatest, const MovedPoints& moved,
          const MovedPoints::Block& block, float* best) {
    float extreme = *best;
    const std::array<float, 3>* points = moved.points.data();
    if (greatest) {
        for (int32_t k = block.begin; k < block.end; ++k) {
            const float q = Moved(m, r, points[k]);
            extreme = extreme < q ? q : extreme;
        }
    } else {
        for (int32_t k = block.begin; k < block.end; ++k) {
            const float q = Moved(m, r, points[k]);
            extreme = q < extreme ? q : extreme;
        }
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
    for (int32_t place : order)
        moved->points.push_back(points[size_t(place)]);
    moved->order = std::move(order);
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
    // corners of its box, in double, where the products of floats are exact) widened by
    // more than the rounding of a float evaluation can move a value: at most six roundings
    // of a result no larger than the sum of the terms' magnitudes, and what underflow loses.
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
        size_t top = 0, bottom = 0;
        for (size_t b = 0; b < count; ++b) {
            const MovedPoints::Block& block = moved.blocks[b];
            double high = d, low = d, size = std::fabs(d);
            for (int c = 0; c < 3; ++c) {
                high += a[c] * (a[c] >= 0 ? block.high[c] : block.low[c]);
                low += a[c] * (a[c] >= 0 ? block.low[c] : block.high[c]);
                size += std::fabs(a[c]) * block.magnitude[c];
            }
            const double margin = size * 0x1p-20 + 0x1p-120;
            upper[b] = high + margin;
            lower[b] = low - margin;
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
