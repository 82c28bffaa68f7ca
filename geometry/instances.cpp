#include "geometry/instances.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "geometry/moved_box.h"
#include "geometry/render_object.h"
#include "geometry/shape_nodes.h"
#include "vrml/lexer.h"
#include "vrml/text_tables.h"
#include "vrml/traversal_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Bytes of arrays in force that a first copy keeps to compare later copies with; a copy
// under more is built every time.
constexpr uint64_t kMostKeptArrays = uint64_t(64) << 20;

constexpr int kSlotBytes[ARRAY_SLOTS] = {12, 12, 8, 12, 12, 12, 12, 4, 4, 4, 4, 4, 4};

enum class SourceState { Open, Ready, Unshared };

// What the first copy of a definition built, and what was in force when it began.
struct CopySource {
    uint32_t definition;
    SourceState state;
    uint32_t end;                  // where its words end in the scene text
    VRMLState attributes;          // with the fields that the builds do not read cleared
    ArraySlot arrays[ARRAY_SLOTS]; // the values copied (tracked blocks)
    Matrix4 inverse;               // of the transform in force
    int32_t firstObject;
    int32_t endObject;
    int32_t firstEntry; // its entries of the draw order, [firstEntry, endEntry)
    int32_t endEntry;
    int64_t polygons; // what it added to the counts
    int64_t vertices;
    // The records that would tell a copy did more than build geometry.
    int32_t errors, lights, lightSets, lods, anchors, cameras, inlines;
};

bool instancing = true;
std::vector<CopySource> sources;
std::vector<int32_t> open; // sources being built, innermost last
const TextTables* seenTables = nullptr;
int32_t nextCopy = 0;

void ClearUnread(VRMLState* s) {
    s->groupKind = 0;
    s->transform = Matrix4{};
    s->lod = s->lodChild = s->anchor = s->lightSet = 0;
}

void ReleaseArrays(CopySource* source) {
    for (ArraySlot& slot : source->arrays) {
        MemFree(slot.values);
        slot = ArraySlot{};
    }
}

// The inverse of an affine transform (its last row 0 0 0 1); false when it has none.
bool InvertAffine(const Matrix4& m, Matrix4* out) {
    if (m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1) return false;
    const double a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6],
                 i = m[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (!(std::fabs(det) > 1e-30)) return false;
    const double r[9] = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                         (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                         (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    Matrix4 inv{};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            inv[4 * col + row] = float(r[3 * row + col]);
    for (int row = 0; row < 3; ++row)
        inv[12 + row] =
            float(-(r[3 * row] * m[12] + r[3 * row + 1] * m[13] + r[3 * row + 2] * m[14]));
    inv[15] = 1;
    *out = inv;
    return true;
}

// A = B * C for column-major matrices.
Matrix4 Product(const Matrix4& b, const Matrix4& c) {
    Matrix4 a{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += double(b[4 * k + row]) * double(c[4 * col + k]);
            a[4 * col + row] = float(sum);
        }
    return a;
}

// Whether the transform keeps angles and handedness: its columns at right angles, of one
// length, turning the right way round, and its last row 0 0 0 1.
bool KeepsShapes(const Matrix4& m) {
    if (std::fabs(m[3]) > 1e-6f || std::fabs(m[7]) > 1e-6f || std::fabs(m[11]) > 1e-6f ||
        std::fabs(m[15] - 1) > 1e-6f)
        return false;
    double dot[3][3];
    for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q)
            dot[p][q] = double(m[4 * p]) * m[4 * q] + double(m[4 * p + 1]) * m[4 * q + 1] +
                        double(m[4 * p + 2]) * m[4 * q + 2];
    const double scale = dot[0][0];
    if (!(scale > 1e-12)) return false;
    constexpr double kTolerance = 1e-5;
    for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q)
            if (std::fabs(dot[p][q] - (p == q ? scale : 0)) > kTolerance * scale) return false;
    const double det = double(m[0]) * (double(m[5]) * m[10] - double(m[9]) * m[6]) -
                       double(m[4]) * (double(m[1]) * m[10] - double(m[9]) * m[2]) +
                       double(m[8]) * (double(m[1]) * m[6] - double(m[5]) * m[2]);
    return det > 0;
}

void CountRecords(const SceneContext* context, CopySource* s) {
    s->errors = ErrorListCount();
    s->lights = context->lastLightId;
    s->lightSets = context->lightSetCount;
    s->lods = context->lodCount;
    s->anchors = context->anchorCount;
    s->cameras = context->cameraCount;
    s->inlines = ScenePushCount();
}

// Begins keeping what the first copy of a definition builds; false when it cannot be
// kept (its arrays too large, or no memory), and the copy is then built as any other.
bool OpenSource(SceneContext* context, const UseCopy& copy) {
    CopySource s{};
    s.definition = copy.definition;
    s.state = SourceState::Unshared;
    s.end = copy.end;
    if (!InvertAffine(context->currentState->transform, &s.inverse)) {
        sources.push_back(s);
        return false;
    }
    uint64_t bytes = 0;
    const VRMLArrays* arrays = context->currentArrays;
    for (int i = 0; i < ARRAY_SLOTS; ++i)
        bytes += uint64_t(std::max(arrays->slots[i].count, 0)) * kSlotBytes[i];
    if (bytes > kMostKeptArrays) {
        sources.push_back(s);
        return false;
    }
    for (int i = 0; i < ARRAY_SLOTS; ++i) {
        const ArraySlot& slot = arrays->slots[i];
        const uint32_t size = uint32_t(std::max(slot.count, 0)) * uint32_t(kSlotBytes[i]);
        s.arrays[i].count = slot.count;
        if (!size || !slot.values) continue;
        s.arrays[i].values = MemAllocUncleared(0, size);
        if (!s.arrays[i].values) {
            ReleaseArrays(&s);
            sources.push_back(s);
            return false;
        }
        std::memcpy(s.arrays[i].values, slot.values, size);
    }
    s.attributes = *context->currentState;
    ClearUnread(&s.attributes);
    s.firstObject = context->objectTop + 1;
    s.firstEntry = context->drawOrderTop + 1;
    WaitForBackgroundCounts(); // the counts and the objects' vertex counts are final
    s.polygons = context->polygonCount;
    s.vertices = context->vertexTotal;
    CountRecords(context, &s);
    s.state = SourceState::Open;
    sources.push_back(s);
    open.push_back(int32_t(sources.size() - 1));
    return true;
}

// The first copy has ended: it is shared when it built geometry objects and nothing else.
void CloseSource(SceneContext* context, CopySource* s) {
    WaitForBackgroundCounts(); // the counts and the objects' vertex counts are final
    CopySource now{};
    CountRecords(context, &now);
    s->endObject = context->objectTop + 1;
    s->endEntry = context->drawOrderTop + 1;
    s->polygons = context->polygonCount - s->polygons;
    s->vertices = context->vertexTotal - s->vertices;
    bool shared = now.errors == s->errors && now.lights == s->lights &&
                  now.lightSets == s->lightSets && now.lods == s->lods &&
                  now.anchors == s->anchors && now.cameras == s->cameras &&
                  now.inlines == s->inlines && s->endObject > s->firstObject;
    for (int32_t i = s->firstObject; shared && i < s->endObject; ++i)
        shared = (context->objects[i]->type & OBJECT_GEOMETRY) != 0;
    for (int32_t e = s->firstEntry; shared && e < s->endEntry; ++e)
        shared = context->drawOrder[e] >= s->firstObject && context->drawOrder[e] < s->endObject;
    s->state = shared ? SourceState::Ready : SourceState::Unshared;
    if (!shared) ReleaseArrays(s);
}

bool Matches(const SceneContext* context, const CopySource& s) {
    VRMLState attributes = *context->currentState;
    ClearUnread(&attributes);
    if (std::memcmp(&attributes, &s.attributes, sizeof attributes) != 0) return false;
    const VRMLArrays* arrays = context->currentArrays;
    for (int i = 0; i < ARRAY_SLOTS; ++i) {
        const ArraySlot& slot = arrays->slots[i];
        const ArraySlot& kept = s.arrays[i];
        if (slot.count != kept.count) return false;
        const size_t size = size_t(std::max(slot.count, 0)) * size_t(kSlotBytes[i]);
        if (!size) continue;
        if (!slot.values || !kept.values || std::memcmp(slot.values, kept.values, size) != 0)
            return false;
    }
    return true;
}

// The copy's objects as instances of the first copy's, in the same draw order.
int MakeInstances(SceneContext* context, const CopySource& s, const Matrix4& relative) {
    for (int32_t e = s.firstEntry; e < s.endEntry; ++e) {
        const RenderObject* from = context->objects[context->drawOrder[e]];
        if (AllocateObject(context)) return -1;
        RenderObject* object = context->objects[context->objectTop];
        object->type = from->type;
        Matrix4 matrix = relative;
        int32_t source = context->drawOrder[e];
        if (from->instanceOf) {
            // An instance inside the first copy: the new one draws its source directly.
            Matrix4 inner;
            std::memcpy(inner.m, from->instanceMatrix, sizeof inner.m);
            matrix = Product(relative, inner);
            source = from->instanceOf - 1;
        }
        object->instanceOf = source + 1;
        std::memcpy(object->instanceMatrix, matrix.m, sizeof matrix.m);
        object->geometry = from->geometry;
        object->geometry.vertices = nullptr;
        object->geometry.materialRows = nullptr; // the source's, which it draws with
        object->geometry.materialRowCount = 0;
        object->geometry.creaseCos = -1.0f;
        if (from->defName) {
            const size_t bytes = std::strlen(from->defName) + 1;
            object->defName = static_cast<char*>(MemAlloc(0, uint32_t(bytes)));
            if (!object->defName) return -1;
            std::memcpy(object->defName, from->defName, bytes);
        }
        if (AppendToDrawOrder(context)) return -1;
    }
    context->polygonCount += s.polygons;
    context->vertexTotal += s.vertices;
    return 1;
}

bool SharedWord(const char* word) {
    static constexpr const char* kWords[] = {"Separator", "IndexedFaceSet", "IndexedLineSet",
                                             "PointSet",  "Cube",           "Sphere",
                                             "Cone",      "Cylinder"};
    for (const char* w : kWords)
        if (std::strcmp(word, w) == 0) return true;
    return false;
}

} // namespace

void SetInstancing(bool on) {
    instancing = on;
}

bool InstancingOn() {
    return instancing;
}

// Closes the first copies that end at or in front of offset.
static void CloseEnded(SceneContext* context, uint32_t offset) {
    while (!open.empty() && sources[size_t(open.back())].end <= offset) {
        CloseSource(context, &sources[size_t(open.back())]);
        open.pop_back();
    }
}

// The copy at offset of the scene text as instances of its first copy's objects, when
// its first word is one that is shared and all that is in force matches: 1. Otherwise 0,
// and a copy whose definition has no first copy kept yet becomes it.
static int ShareCopy(SceneContext* context, const UseCopy& copy, uint32_t wordOffset) {
    const char* word = context->sceneText + wordOffset;
    size_t length = 0;
    while (word[length] && word[length] != ' ' && word[length] != '\n' && word[length] != '{')
        ++length;
    char name[16] = {};
    if (length >= sizeof name) return 0;
    std::memcpy(name, word, length);
    if (!SharedWord(name)) return 0;
    CopySource* found = nullptr;
    for (CopySource& s : sources)
        if (s.definition == copy.definition) found = &s;
    if (!found) {
        OpenSource(context, copy);
        return 0;
    }
    if (found->state != SourceState::Ready || !Matches(context, *found)) return 0;
    const Matrix4 relative = Product(context->currentState->transform, found->inverse);
    if (!KeepsShapes(relative)) return 0;
    return MakeInstances(context, *found, relative);
}

int ReachLaterCopy(SceneContext* context, const LaterCopy& copy) {
    if (!instancing || context->inlineActive) return 0;
    CloseEnded(context, copy.offset);
    // A first copy kept here ends where the copy stands, when the parse goes on behind it.
    return ShareCopy(context, UseCopy{copy.offset, copy.offset, copy.definition}, copy.source);
}

int ReachUseCopy(SceneContext* context, uint32_t offset) {
    const TextTables* tables = context->textTables;
    if (!tables || tables->copyCount <= 0 || !instancing || context->inlineActive) return 0;
    CloseEnded(context, offset);
    if (tables != seenTables) {
        seenTables = tables;
        nextCopy =
            int32_t(std::lower_bound(tables->copies, tables->copies + tables->copyCount, offset,
                                     [](const UseCopy& c, uint32_t at) { return c.offset < at; }) -
                    tables->copies);
    }
    while (nextCopy < tables->copyCount && tables->copies[nextCopy].offset < offset)
        ++nextCopy;
    if (nextCopy >= tables->copyCount || tables->copies[nextCopy].offset != offset) return 0;
    const UseCopy copy = tables->copies[nextCopy];
    while (nextCopy < tables->copyCount && tables->copies[nextCopy].offset == offset)
        ++nextCopy;
    const int made = ShareCopy(context, copy, offset);
    if (made <= 0) return made;
    char* end = context->sceneText + copy.end;
    MovedCursor(context->textCursor, end);
    context->textCursor = end;
    return 1;
}

void FinishInstances(SceneContext* context) {
    while (!open.empty()) {
        CloseSource(context, &sources[size_t(open.back())]);
        open.pop_back();
    }
    WaitForBackgroundBuilds();
    // The distinct positions of each source, grouped once for the boxes of its instances.
    std::vector<MovedPoints> points;
    std::vector<int32_t> pointsOf(size_t(context->objectTop + 1), -1); // by source object
    std::vector<int32_t> boxed; // the instances with positions, whose boxes follow
    for (int32_t i = 0; i <= context->objectTop; ++i) {
        RenderObject* object = context->objects[i];
        if (!object || !object->instanceOf) continue;
        const RenderObject* source = context->objects[object->instanceOf - 1];
        const bool blend = object->geometry.blend;
        object->geometry = source->geometry;
        object->geometry.vertices = nullptr;
        object->geometry.materialRows = nullptr; // the source's, which it draws with
        object->geometry.materialRowCount = 0;
        object->geometry.creaseCos = -1.0f;
        object->geometry.blend = blend || source->geometry.blend;
        int32_t& slot = pointsOf[size_t(object->instanceOf - 1)];
        if (slot < 0) {
            slot = int32_t(points.size());
            points.emplace_back();
        }
        MovedPoints& moved = points[size_t(slot)];
        const GeometryBlock& g = source->geometry;
        if (moved.points.empty() && g.vertices) {
            std::vector<std::array<float, 3>> distinct;
            distinct.reserve(size_t(g.vertexCount));
            for (int32_t v = 0; v < g.vertexCount; ++v) {
                const float* p = g.vertices + size_t(v) * size_t(g.stride) + g.positionOffset;
                distinct.push_back({p[0], p[1], p[2]});
            }
            std::sort(distinct.begin(), distinct.end());
            distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
            MakeMovedPoints(distinct, &moved);
        }
        if (!moved.points.empty()) boxed.push_back(i);
    }
    for (int32_t i : boxed) {
        RenderObject* object = context->objects[i];
        Matrix4 matrix;
        std::memcpy(matrix.m, object->instanceMatrix, sizeof matrix.m);
        float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
        float high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
        MovedBox(matrix, points[size_t(pointsOf[size_t(object->instanceOf - 1)])], low, high);
        std::memcpy(object->drawnBoxMin, low, sizeof low);
        std::memcpy(object->drawnBoxMax, high, sizeof high);
        object->drawnBoxSet = 1;
        // Its own box widens from the origin, as every object's.
        for (int r = 0; r < 3; ++r) {
            object->bboxMin[r] = std::min(0.0f, low[r]);
            object->bboxMax[r] = std::max(0.0f, high[r]);
        }
    }
    ClearInstanceSources();
}

void ClearInstanceSources() {
    for (CopySource& s : sources)
        ReleaseArrays(&s);
    sources.clear();
    open.clear();
    seenTables = nullptr;
    nextCopy = 0;
}
