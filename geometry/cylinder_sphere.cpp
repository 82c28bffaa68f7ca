// Cylinder and Sphere: like the Cone, each writes a face set of its own into pushed
// levels of the traversal state and arrays and builds it with the face builder.
#include "geometry/render_object.h"
#include "geometry/shape_builder.h"
#include "geometry/shape_nodes.h"
#include "core/matrix.h"
#include "core/resource_limits.h"
#include "vrml/traversal_state.h"

#include <cmath>

namespace {

// Points 0..n-1 are the top rim, n its centre, n + 1..2n the bottom rim and 2n + 1 its centre.
// Faces are written as sides, top, bottom; the texture indices and the materials must keep that
// order.
int BuildCylinder(SceneContext* context, uint32_t parts, int32_t n, float radius, float height) {
    VRMLArrays* arrays = context->currentArrays;
    VRMLState* state = context->currentState;
    const bool sides = parts & kPartSides, top = parts & kPartTop, bottom = parts & kPartBottom;
    // A side is a quad of 5 entries, a disc segment a triangle of 4: n = 3 with all parts gives 39
    // entries. The loops below must write exactly as many.
    const int64_t entries = int64_t(n) * (5 * int(sides) + 4 * int(top) + 4 * int(bottom));
    const double half = height / 2.0;

    float* coordinates;
    int32_t* coordIndex;
    if (AllocPair(&coordinates, 3 * (2 * int64_t(n) + 2), &coordIndex, entries)) return 1;
    for (int32_t i = 0; i < n; ++i) {
        double angle = kTwoPi * i / n;
        double x = radius * std::sin(angle), z = radius * std::cos(angle);
        SetFloat3(coordinates + 3 * i, x, half, z);
        SetFloat3(coordinates + 3 * (n + 1 + i), x, -half, z);
    }
    SetFloat3(coordinates + 3 * n, 0, half, 0);
    SetFloat3(coordinates + 3 * (2 * n + 1), 0, -half, 0);
    int32_t* face = coordIndex;
    // Each quad goes from the upper left down, across and up again, counterclockwise seen from
    // outside; next wraps to 0 at the last segment.
    for (int32_t i = 0; sides && i < n; ++i) {
        int32_t next = (i + 1) % n;
        face = PutFace(face, {i, n + 1 + i, n + 1 + next, next});
    }
    for (int32_t i = 0; top && i < n; ++i)
        face = PutFace(face, {n, i, (i + 1) % n});
    for (int32_t i = 0; bottom && i < n; ++i)
        face = PutFace(face, {n + 1 + i, 2 * n + 1, n + 1 + (i + 1) % n});
    ReplaceArray(arrays, ARRAY_COORDINATES, 2 * n + 2, coordinates);
    ReplaceArray(arrays, ARRAY_COORD_INDEX, int32_t(entries), coordIndex);

    if (state->textureOn) {
        float* texCoords;
        int32_t* texIndex;
        if (AllocPair(&texCoords, 2 * (3 * int64_t(n) + 3), &texIndex, entries)) return 1;
        // The rows are the other way up from the Cone's, because here the first row belongs to the
        // top rim.
        SetRoundTexCoords(texCoords, n, 1, 0);
        // The last side quad takes the image's right edge instead of wrapping; the top
        // disc runs against the vertex angles, the bottom one is turned by n / 2.
        const int32_t disc = 2 * n + 2, centre = 3 * n + 2;
        int32_t* entry = texIndex;
        for (int32_t i = 0; sides && i < n; ++i)
            entry = PutFace(entry, {i, n + 1 + i, n + 2 + i, i + 1});
        // Seen from above the rim points run counterclockwise but the image's rim clockwise, so
        // counting backwards keeps the picture from being mirrored. The first remainder matters at
        // i = 0, where disc + n would be the centre: for n = 4 the first face takes rim pairs 0
        // and 3.
        for (int32_t i = 0; top && i < n; ++i)
            entry = PutFace(entry, {centre, disc + (n - i) % n, disc + (n - i - 1) % n});
        for (int32_t k = 0; bottom && k < n; ++k) {
            int32_t j = (k + n / 2) % n;
            entry = PutFace(entry, {disc + j, centre, disc + (j + 1) % n});
        }
        ReplaceArray(arrays, ARRAY_TEXTURE_COORDINATES, 3 * n + 3, texCoords);
        ReplaceArray(arrays, ARRAY_TEXTURE_COORD_INDEX, int32_t(entries), texIndex);
    }

    // The top keeps its place in the list even when it is not built, so the bottom is always part
    // 2.
    if (BindPartMaterials(context, n, {sides, top, bottom})) return 1;
    // Turned about y before the current transformation applies, as the Cone.
    MatrixRotate(state->transform, 180.0f, 0.0f, 1.0f, 0.0f);
    return 0;
}

// Builds s slices from pole to pole, with t - 1 rings of points between the poles. It needs at
// least 2 stacks, or there would be no ring for the pole triangles to meet. The points start at
// the back (-z), so no turn about y is needed at the end.
int BuildSphere(SceneContext* context, float radius, int32_t slices, int32_t stacks) {
    VRMLArrays* arrays = context->currentArrays;
    const int32_t s = slices, t = stacks;
    const int64_t ringPoints = (int64_t(s) + 1) * (t - 1);
    // A slice has two pole triangles of 4 entries and t - 2 quads of 5, which makes 5t - 2. For s
    // = 4 and t = 3 that is 52 entries and 10 ring points, with the poles as points 10 and 11.
    const int64_t entries = int64_t(s) * (5 * int64_t(t) - 2);
    // Ring point of column i (0..s) at band j (1..t-1), and its texture coordinate.
    auto ring = [t](int32_t i, int32_t j) { return i * (t - 1) + (j - 1); };
    auto tex = [t](int32_t i, int32_t j) { return i * (t + 1) + j; };
    const int32_t north = int32_t(ringPoints), south = north + 1;

    float* coordinates;
    int32_t* coordIndex;
    if (AllocPair(&coordinates, 3 * (ringPoints + 2), &coordIndex, entries)) return 1;
    for (int32_t i = 0; i <= s; ++i) {
        // Column s closes the sphere on column 0, exactly.
        double angle = kTwoPi * (i % s) / s;
        // Band j counts down from the north pole; with t = 2 the single ring lies on the equator.
        for (int32_t j = 1; j < t; ++j) {
            double polar = kTwoPi / 2 * j / t;
            SetFloat3(coordinates + 3 * ring(i, j), -radius * std::sin(polar) * std::sin(angle),
                      radius * std::cos(polar), -radius * std::sin(polar) * std::cos(angle));
        }
    }
    SetFloat3(coordinates + 3 * north, 0, radius, 0);
    SetFloat3(coordinates + 3 * south, 0, -radius, 0);
    int32_t* face = coordIndex;
    // Each slice lies between columns k and k + 1, and k + 1 needs no wrapping because column s
    // exists. With t = 2 the inner loop writes nothing and the two triangles share the ring.
    for (int32_t k = 0; k < s; ++k) {
        face = PutFace(face, {north, ring(k, 1), ring(k + 1, 1)});
        for (int32_t j = 1; j <= t - 2; ++j)
            face = PutFace(face, {ring(k, j), ring(k, j + 1), ring(k + 1, j + 1), ring(k + 1, j)});
        face = PutFace(face, {ring(k, t - 1), south, ring(k + 1, t - 1)});
    }
    ReplaceArray(arrays, ARRAY_COORDINATES, int32_t(ringPoints + 2), coordinates);
    ReplaceArray(arrays, ARRAY_COORD_INDEX, int32_t(entries), coordIndex);
    // A sphere has no parts: the first material covers it, whatever the binding.
    context->currentState->materialBinding = BINDING_OVERALL;
    if (!context->currentState->textureOn) return 0;

    // The image wraps once about y from the back, its top edge at the north pole.
    const int64_t texCount = (int64_t(s) + 1) * (int64_t(t) + 1);
    float* texCoords;
    int32_t* texIndex;
    if (AllocPair(&texCoords, 2 * texCount, &texIndex, entries)) return 1;
    for (int32_t i = 0; i <= s; ++i)
        for (int32_t j = 0; j <= t; ++j)
            SetFloat2(texCoords + 2 * tex(i, j), double(i) / s, 1.0 - double(j) / t);
    int32_t* entry = texIndex;
    for (int32_t k = 0; k < s; ++k) {
        // Faces and corners follow the coordinate index above one for one, the pole corner taking
        // the slice's left column.
        entry = PutFace(entry, {tex(k, 0), tex(k, 1), tex(k + 1, 1)});
        for (int32_t j = 1; j <= t - 2; ++j)
            entry = PutFace(entry, {tex(k, j), tex(k, j + 1), tex(k + 1, j + 1), tex(k + 1, j)});
        entry = PutFace(entry, {tex(k, t - 1), tex(k, t), tex(k + 1, t - 1)});
    }
    ReplaceArray(arrays, ARRAY_TEXTURE_COORDINATES, int32_t(texCount), texCoords);
    ReplaceArray(arrays, ARRAY_TEXTURE_COORD_INDEX, int32_t(entries), texIndex);
    return 0;
}

} // namespace

// Passing true for top lets the parts field name TOP, which the Cone does not accept.
int CylinderHandler(SceneContext* context) {
    return RoundShapeHandler(context, "Cylinder", "radius", true,
                             context->settings.cylinderSegments, BuildCylinder);
}

int SphereHandler(SceneContext* context) {
    float radius = 1.0f;
    const char* const names[] = {"radius"};
    float* const values[] = {&radius};
    if (int end = ReadShapeFields(context, "Sphere", names, values, 1, nullptr, false, nullptr);
        end >= 0)
        return end;
    if (StartShape(context, true)) return 1;
    int32_t slices = context->settings.sphereSlices, stacks = context->settings.sphereStacks;
    // BuildSphere divides by both counts and needs a ring between the poles, so the settings are
    // brought into range before it is called.
    if (slices < 2) slices = 2;
    if (stacks < 2) stacks = 2;
    if (slices > kMaxRoundSegments) slices = kMaxRoundSegments;
    if (stacks > kMaxRoundSegments) stacks = kMaxRoundSegments;
    return FinishShape(context, BuildSphere(context, radius, slices, stacks), true);
}
