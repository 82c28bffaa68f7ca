// Polygon tessellator: cuts every face of a shape into triangles by ear cutting in the
// coordinate plane onto which the face projects largest. A corner is cut when it turns
// the way the face winds (the sign of its area in that plane) and no other vertex of the
// face lies in the triangle it would cut off. Each triangle's records come in the order
// of the corners it cuts (the one before the cut corner, the corner, the one after), so
// that the face normal of its records in that order is the face's. The triangles of all
// faces collect in one growing array of vertex records, which becomes the shape's
// vertex array.
//
// Records are opaque runs of recordFloats floats: they are copied whole and only the
// position (three floats at positionOffset) is read.
//
// Per shape: CreateTessellator; per face BeginPolygon, AddVertex for each vertex,
// EndPolygon; take output and outputCount; DestroyTessellator.
#pragma once

#include <atomic>
#include <cstdint>

// A vertex of the face being cut: a circular, doubly linked ring. Spare nodes are kept
// for the next face, linked through prev.
struct RingNode {
    float* record; // recordFloats floats, held in the node's own block
    RingNode* next;
    RingNode* prev;
    int32_t reflexSlot; // a large face's: its place in the list of reflex corners, or -1
};

// Tessellator::projection: the plane of the turn tests.
enum : int32_t {
    PROJECTION_NONE = 0,
    PROJECTION_XY = 1, // z dropped
    PROJECTION_ZX = 2, // y dropped
    PROJECTION_YZ = 3, // x dropped
};

// Tessellator::turnCodes: which way the face winds, per projection. The chosen projection
// has the bit of its sign, the two others their zero bit.
enum : uint16_t {
    TURN_YZ_POSITIVE = 0x1,
    TURN_YZ_NEGATIVE = 0x2,
    TURN_YZ_ZERO = 0x4,
    TURN_ZX_POSITIVE = 0x8,
    TURN_ZX_NEGATIVE = 0x10,
    TURN_ZX_ZERO = 0x20,
    TURN_XY_POSITIVE = 0x40,
    TURN_XY_NEGATIVE = 0x80,
    TURN_XY_ZERO = 0x100,
};

struct Tessellator {
    // 1: triangles keep the face's vertex order (counter-clockwise or unknown ordering);
    // 0: the faces are clockwise and every triangle is emitted reversed.
    int32_t orientation;
    int32_t ringCount;  // vertices left in the current face
    int32_t projection; // PROJECTION_*, chosen per face of more than three vertices
    uint16_t turnCodes; // TURN_* bits of the current face
    int32_t recordFloats;
    int32_t positionOffset;
    RingNode* head; // the vertex added last, later the node after the last cut; null when empty
    RingNode* freeNodes;
    float* output; // outputCount records, tracked block; not freed by DestroyTessellator
    int32_t outputCount;
    uint32_t outputCapacity; // records
    // Looked at while a large face is cut: when it holds a value other than 0, EndPolygon
    // ends and gives 1 (the load's stop request). May be null.
    const std::atomic<int32_t>* stop;
    RingNode** reflex; // a large face's reflex corners (tracked block), reflexCapacity of them
    int32_t reflexCount;
    int32_t reflexCapacity;
};

// Faces of up to this many vertices are cut by testing every vertex against each corner;
// larger ones test only the corners that do not turn the way the face winds, which a
// vertex in a corner's triangle implies in a face that does not cross itself.
constexpr int32_t kPlainEarCorners = 64;

// Null when memory runs out. initialRecords is the starting room of output (0 allowed).
Tessellator* CreateTessellator(int32_t recordFloats, int32_t positionOffset, int32_t initialRecords,
                               int32_t orientation);
// Starts a face: the vertices of the previous one become spare nodes.
void BeginPolygon(Tessellator* t);
// Copies record (recordFloats floats) as the face's next vertex. 1 when record is null or
// memory runs out.
int AddVertex(Tessellator* t, const float* record);
// Cuts the face into triangles appended to output. 1 when the face has fewer than three
// vertices, memory ran out (output may then have been released: it is null with
// outputCount 0) or the stop request came. A face in which no corner can be cut any more keeps the
// triangles cut so far, drops the rest and still gives 0.
int EndPolygon(Tessellator* t);
// Room for one more triangle at the end of output, grown as EndPolygon grows it: the
// place of its three records, which the caller fills and then
// counts (outputCount += 3). Null when memory runs out (output is then released).
float* TriangleRoom(Tessellator* t);
// Frees the nodes and the tessellator, but not output, which by then belongs to the
// caller (who frees it with MemFree when the shape is abandoned).
void DestroyTessellator(Tessellator* t);
