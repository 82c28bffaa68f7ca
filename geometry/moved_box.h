// The exact box of a set of points moved by a matrix, for the many instances of one
// shape: the points are grouped once into blocks of neighbours, and each matrix then
// moves only the points of the blocks that can hold an extreme. The box is the one that
// moving every point in order makes, bit for bit: a coordinate of a moved point is
// m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r] in float arithmetic, and of equal
// extremes the first point's stands (so a box side of -0 or +0 is the first one's).
#pragma once

#include "core/matrix.h"

#include <array>
#include <cstdint>
#include <vector>

struct MovedPoints {
    std::vector<std::array<float, 3>> points; // in blocks
    std::vector<float> axis[3];               // the same, a coordinate at a time
    std::vector<int32_t> order;               // each point's place in the order given
    struct Block {
        int32_t begin, end; // of points
    };
    std::vector<Block> blocks;
    // Of each block and coordinate: the middle and half the width of its box, and the
    // largest magnitude.
    std::vector<double> middle[3], half[3], magnitude[3];
    int32_t lowest[3] = {}, highest[3] = {}; // a point with the least, the greatest coordinate
    bool finite = true; // every coordinate is small enough to be moved within bounds
};

// Groups the points (in the order given, which ties follow).
void MakeMovedPoints(const std::vector<std::array<float, 3>>& points, MovedPoints* moved);

// Widens [boxMin, boxMax] by the points moved by matrix.
void MovedBox(const Matrix4& matrix, const MovedPoints& moved, float* boxMin, float* boxMax);
