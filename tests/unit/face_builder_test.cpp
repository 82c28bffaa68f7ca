#include "core/matrix.h"
#include "geometry/draw_routines.h"
#include "geometry/render_object.h"
#include "geometry/shape_nodes.h"
#include "support/node_fixture.h"
#include "vrml/scene_context.h"
#include "vrml/traversal_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// A parse's traversal state without the parse loop: the handler is called with the
// cursor on the node's body, as the loop would call it after the node name.
class FaceBuilder : public ShapeFixture {
  protected:
    // The unit square in z = 0, counter-clockwise seen from +z.
    void SetSquare() { SetFloats(ARRAY_COORDINATES, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 3); }

    int Run(std::string body) { return Read(IndexedFaceSetHandler, std::move(body)); }

    int Objects() const { return context->objectTop + 1; }
};

TEST_F(FaceBuilder, FacesSplitAtSeparatorsAndFailuresStopTheParse) {
    struct Case {
        const char* coordIndex;
        int result;
        int triangles; // -1: nothing built
        const char* message;
    };
    const Case cases[] = {
        {"[ 0 1 2 3 ]", 0, 2, nullptr}, // a last face without its -1 is still a face
        {"[ 0 1 2 -1 0 2 3 -1 ]", 0, 2, nullptr},
        {"[ 0 1 2 3 -1 2 3 0 ]", 0, 3, nullptr},
        {"[ 0 1 -1 ]", 1, -1, "Tesselation error 'IndexedFaceSet' (Line:0)."},
        {"[ 0 1 2 -1 -1 ]", 1, -1, "Tesselation error 'IndexedFaceSet' (Line:0)."},
        {"[ 0 1 4 -1 ]", 1, -1, "Index overflow 'IndexedFaceSet' (Line:0)."},
        {"[ 0 1 2 -2 3 ]", 1, -1, "Index overflow 'IndexedFaceSet' (Line:0)."},
        {"[ -1 ]", 1, -1, "Tesselation error 'IndexedFaceSet' (Line:0)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coordIndex);
        TearDown();
        SetUp();
        SetSquare();
        EXPECT_EQ(Run(std::string("{ coordIndex ") + c.coordIndex + " }"), c.result);
        if (c.triangles < 0) {
            EXPECT_EQ(Objects(), 0);
            EXPECT_EQ(context->polygonCount, 0);
        } else {
            ASSERT_EQ(Objects(), 1);
            EXPECT_EQ(context->drawOrder[0], 0);
            EXPECT_EQ(Built().vertexCount, 3 * c.triangles);
            EXPECT_EQ(context->polygonCount, c.triangles);
            EXPECT_EQ(context->vertexTotal, 3 * c.triangles);
        }
        ASSERT_EQ(messages.size(), c.message ? 1u : 0u) << Joined(messages);
        if (c.message) {
            EXPECT_EQ(messages[0], c.message);
        }
    }
}

TEST_F(FaceBuilder, NodeMessagesAndListsLeftForTheNextNode) {
    // Closed without being opened, and no coordinates: reported, nothing built, go on.
    EXPECT_EQ(Run("}"), 0);
    EXPECT_EQ(Run("{ coordIndex [ 0 1 2 ] }"), 0);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Unbalance brace (Line:0).");
    EXPECT_EQ(messages[1], "No points to build 'IndexedFaceSet' (Line:0).");
    EXPECT_EQ(Objects(), 0);

    SetSquare();
    messages.clear();
    EXPECT_EQ(Run("{ bogus\n coordIndex [ 0 1 2 3 ] }"), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Found <bogus> in a IndexedFaceSet NODE (Line:0).");
    // A face set's index lists are its own: a later node without coordIndex has no
    // faces, whatever the one before it had.
    EXPECT_EQ(context->currentArrays->slots[ARRAY_COORD_INDEX].count, 0);
    SetInts(ARRAY_COORD_INDEX, {0, 1, 2, 3, -1});
    EXPECT_EQ(Run("{ }"), 0);
    ASSERT_EQ(Objects(), 2);
    EXPECT_EQ(Built().vertexCount, 6);
    EXPECT_EQ(context->polygonCount, 4);
    messages.clear();
    EXPECT_EQ(Run("{ }"), 1);
    EXPECT_EQ(Objects(), 2);
    EXPECT_EQ(messages,
              std::vector<std::string>{"No triangles to build 'IndexedFaceSet' (Line:0)."});
    // An empty face list builds nothing and says so; the loop then goes on behind the
    // node (the handler's 1 ends only the node).
    messages.clear();
    SetInts(ARRAY_COORD_INDEX, {});
    EXPECT_EQ(Run("{ }"), 1);
    EXPECT_EQ(Objects(), 2);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "No triangles to build 'IndexedFaceSet' (Line:0).");
    // An empty list in the node is an empty value, not the end of the text: without
    // normal indices the normals follow the coordinate indices.
    messages.clear();
    EXPECT_EQ(Run("{ coordIndex [ 0 1 2 3 ] normalIndex [ ] }"), 0);
    EXPECT_EQ(Objects(), 3);
    EXPECT_TRUE(messages.empty());
}

TEST_F(FaceBuilder, RecordsAreInWorldSpace) {
    // Scale by 2, then move by (5, 0, 0): the square lands at x 5..7, y 0..2.
    MatrixTranslate(State()->transform, 5, 0, 0);
    MatrixScale(State()->transform, 2, 2, 2);
    SetSquare();
    SetFloats(ARRAY_NORMALS, {0, 0, 3}, 3);
    State()->normalBinding = BINDING_PER_FACE;
    ASSERT_EQ(Run("{ coordIndex [ 0 1 2 3 ] }"), 0);

    const GeometryBlock& g = Built();
    EXPECT_EQ(g.flags, GEOMETRY_DRAWABLE | GEOMETRY_NORMALS_PER_FACE | GEOMETRY_MATERIAL_OVERALL);
    EXPECT_EQ(g.creaseCos, -1.0f);
    EXPECT_EQ(g.draw, g.drawFlat);
    EXPECT_EQ(g.drawFlat, &DrawFlatOverall);
    EXPECT_EQ(g.drawSmooth, &DrawSmoothOverall);
    for (int i = 0; i < g.vertexCount; ++i) {
        const float* r = Record(i) + g.positionOffset;
        EXPECT_TRUE(r[0] == 5 || r[0] == 7) << r[0];
        EXPECT_TRUE(r[1] == 0 || r[1] == 2) << r[1];
        EXPECT_EQ(r[2], 0);
        // The file normal is scaled with the matrix but not moved, then made unit.
        EXPECT_FLOAT_EQ(r[SLOT_NORMAL + 2], 1.0f);
        EXPECT_EQ(r[SLOT_NORMAL], 0.0f);
    }
    for (int t = 0; t < Triangles(); ++t)
        EXPECT_FLOAT_EQ(FaceNormal(t)[2], 1.0f);
    // The box only widens from the origin.
    const RenderObject* object = context->objects[0];
    EXPECT_EQ(object->bboxMin[0], 0);
    EXPECT_EQ(object->bboxMax[0], 7);
    EXPECT_EQ(object->bboxMax[1], 2);
}

// Under the identity the records take the coordinates as they are, unless the
// transformation would change one: a -0 comes out as 0, and an infinity makes its
// point's other coordinates NaN, as under any other matrix. Each face references every
// point more than once, so the points are transformed once for all their references.
TEST_F(FaceBuilder, PointsUnderTheIdentityComeOutAsTheTransformationGivesThem) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float x; // of the first point
        float expected[3];
    } cases[] = {
        {"plain", 0.5f, {0.5f, 0, 0}},
        {"-0", -0.0f, {0, 0, 0}},
        {"infinity", inf, {inf, NAN, NAN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        SetFloats(ARRAY_COORDINATES, {c.x, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 3);
        ASSERT_EQ(Run("{ coordIndex [ 0 1 2 -1 0 2 3 -1 0 1 3 -1 1 2 3 -1 0 1 2 ] }"), 0);
        int found = 0;
        for (int i = 0; i < Built().vertexCount; ++i) {
            const float* p = Position(i);
            if (p[1] != 0 && !std::isnan(p[1])) continue; // not the first point
            if (p[0] != c.expected[0] && !(std::isinf(c.expected[0]) && std::isinf(p[0]))) continue;
            ++found;
            for (int k = 0; k < 3; ++k) {
                if (std::isnan(c.expected[k])) {
                    EXPECT_TRUE(std::isnan(p[k])) << i;
                } else {
                    EXPECT_EQ(std::signbit(p[k]), std::signbit(c.expected[k])) << i << " " << k;
                    EXPECT_EQ(p[k], c.expected[k]) << i << " " << k;
                }
            }
        }
        EXPECT_EQ(found, 4) << "the first point's records";
    }
}

TEST_F(FaceBuilder, ClockwiseFacesAreEmittedReversed) {
    const std::pair<int32_t, float> orderings[] = {
        {ORDERING_COUNTERCLOCKWISE, 1}, {ORDERING_UNKNOWN, 1}, {ORDERING_CLOCKWISE, -1}};
    for (auto [ordering, normalZ] : orderings) {
        SCOPED_TRACE(ordering);
        TearDown();
        SetUp();
        SetSquare();
        State()->vertexOrdering = ordering;
        ASSERT_EQ(Run("{ coordIndex [ 0 1 2 -1 ] }"), 0);
        EXPECT_FLOAT_EQ(FaceNormal(0)[2], normalZ);
    }
}

TEST_F(FaceBuilder, NormalsFallBackToGeneratedWhenTooFew) {
    SetSquare();
    SetFloats(ARRAY_NORMALS, {0, 0, 1, 0, 0, 1, 0, 0, 1}, 3); // three, for four entries
    State()->normalBinding = BINDING_PER_VERTEX;
    State()->creaseAngle = 0.75f;
    ASSERT_EQ(Run("{ coordIndex [ 0 1 2 3 ] }"), 0);
    const GeometryBlock& g = Built();
    EXPECT_TRUE(g.flags & GEOMETRY_NORMALS_GENERATED);
    EXPECT_FLOAT_EQ(g.creaseCos, std::cos(0.75f));
    for (int i = 0; i < g.vertexCount; ++i) {
        EXPECT_EQ(Position(i)[SLOT_NORMAL], 0.0f);
        EXPECT_EQ(Position(i)[SLOT_NORMAL + 2], 0.0f);
    }
}

// Two triangles apart, coordIndex [ 0 1 2 -1 5 3 4 -1 ]: the vertices in order are
// coordinates 0, 1, 2, 5, 3, 4, so a list taken in vertex order, by coordinate or
// through an index shows which one was used. A record's coordinate is known by its
// place.
class Bindings : public FaceBuilder {
  protected:
    static constexpr const char* kFaces = "coordIndex [ 0 1 2 -1 5 3 4 -1 ]";

    void SetTriangles() {
        SetFloats(ARRAY_COORDINATES, {0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 0, 0, 3, 0, 0, 3, 1, 0}, 3);
    }
    int CoordinateOf(int record) const {
        const float* p = Position(record);
        const int bottom[4] = {0, 1, 3, 4};
        return p[1] == 1 ? (p[0] == 1 ? 2 : 5) : bottom[int(p[0])];
    }
};

// Normal k of the file is (k / 10, 0, 1), made unit length.
TEST_F(Bindings, NormalBindingsTakeTheFilesNormals) {
    struct Case {
        const char* name;
        int32_t binding;
        int normals;
        const char* fields;
        std::vector<int> byCoordinate; // the normal of coordinates 0..5; empty: generated
    };
    const Case cases[] = {
        // A face set's default is per vertex, indexed; without a normalIndex the
        // coordinate indexes pick the normals.
        {"default", BINDING_DEFAULT, 6, "", {0, 1, 2, 3, 4, 5}},
        {"per vertex indexed, no index", BINDING_PER_VERTEX_INDEXED, 6, "", {0, 1, 2, 3, 4, 5}},
        {"per vertex indexed, VRML's default index",
         BINDING_PER_VERTEX_INDEXED,
         6,
         "normalIndex -1",
         {0, 1, 2, 3, 4, 5}},
        {"per vertex indexed",
         BINDING_PER_VERTEX_INDEXED,
         4,
         "normalIndex [ 3 2 1 -1 0 1 2 -1 ]",
         {3, 2, 1, 1, 2, 0}},
        {"default, too few normals", BINDING_DEFAULT, 5, "", {}},
        {"overall", BINDING_OVERALL, 3, "", {0, 0, 0, 0, 0, 0}},
        {"overall, no normals", BINDING_OVERALL, 0, "", {}},
        // In vertex order: a -1 takes no normal.
        {"per vertex", BINDING_PER_VERTEX, 6, "", {0, 1, 2, 4, 5, 3}},
        {"per vertex, too few normals", BINDING_PER_VERTEX, 5, "", {}},
        {"per face", BINDING_PER_FACE, 2, "", {0, 0, 0, 1, 1, 1}},
        {"per face indexed",
         BINDING_PER_FACE_INDEXED,
         2,
         "normalIndex [ 1 0 ]",
         {1, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SetTriangles();
        std::vector<float> normals;
        for (int k = 0; k < c.normals; ++k)
            normals.insert(normals.end(), {k / 10.0f, 0, 1});
        if (c.normals) SetFloats(ARRAY_NORMALS, normals, 3);
        State()->normalBinding = c.binding;
        ASSERT_EQ(Run(std::string("{ ") + kFaces + " " + c.fields + " }"), 0);
        const GeometryBlock& g = Built();
        ASSERT_EQ(g.vertexCount, 6);
        EXPECT_EQ(bool(g.flags & GEOMETRY_NORMALS_GENERATED), c.byCoordinate.empty());
        EXPECT_EQ(g.creaseCos == -1.0f, !c.byCoordinate.empty());
        for (int i = 0; i < 6; ++i) {
            const float* n = Position(i) + SLOT_NORMAL;
            const int coordinate = CoordinateOf(i);
            if (c.byCoordinate.empty()) {
                EXPECT_EQ(n[2], 0) << "coordinate " << coordinate;
                continue;
            }
            const float k = float(c.byCoordinate[coordinate]);
            const float length = std::sqrt(k * k / 100 + 1);
            EXPECT_FLOAT_EQ(n[0], k / 10 / length) << "coordinate " << coordinate;
            EXPECT_FLOAT_EQ(n[2], 1 / length) << "coordinate " << coordinate;
        }
    }
    // Too few normals for the coordinates the faces use: generated, even where there
    // would be one for each vertex.
    TearDown();
    SetUp();
    SetTriangles();
    SetFloats(ARRAY_NORMALS, {0, 0, 1, 0, 0, 1, 0, 0, 1}, 3);
    ASSERT_EQ(Run("{ coordIndex [ 5 3 4 -1 ] }"), 0);
    EXPECT_TRUE(Built().flags & GEOMETRY_NORMALS_GENERATED);
}

// Diffuse colour k of the file is (k, 0, 0).
TEST_F(Bindings, PerVertexMaterialsFollowTheVertices) {
    struct Case {
        const char* name;
        int32_t binding;
        int colours;
        const char* fields;
        std::vector<int> byCoordinate; // the colour of coordinates 0..5
    };
    const Case cases[] = {
        // In vertex order: the second triangle takes colours 3, 4, 5, a -1 taking none.
        {"per vertex", BINDING_PER_VERTEX, 6, "", {0, 1, 2, 4, 5, 3}},
        {"per vertex, colours repeat", BINDING_PER_VERTEX, 4, "", {0, 1, 2, 0, 1, 3}},
        // Without a materialIndex the coordinate indexes pick the colours.
        {"per vertex indexed, no index", BINDING_PER_VERTEX_INDEXED, 6, "", {0, 1, 2, 3, 4, 5}},
        {"per vertex indexed",
         BINDING_PER_VERTEX_INDEXED,
         4,
         "materialIndex [ 3 2 1 -1 0 1 2 -1 ]",
         {3, 2, 1, 1, 2, 0}},
        {"per vertex indexed, coordinates beyond the colours",
         BINDING_PER_VERTEX_INDEXED,
         5,
         "",
         {0, 1, 2, 4, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SetTriangles();
        std::vector<float> diffuse;
        for (int k = 0; k < c.colours; ++k)
            diffuse.insert(diffuse.end(), {float(k), 0, 0});
        SetFloats(ARRAY_DIFFUSE, diffuse, 3);
        State()->materialBinding = c.binding;
        ASSERT_EQ(Run(std::string("{ ") + kFaces + " " + c.fields + " }"), 0);
        const GeometryBlock& g = Built();
        ASSERT_EQ(g.vertexCount, 6);
        EXPECT_TRUE(g.flags & GEOMETRY_MATERIAL_PER_VERTEX);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Part(i, SLOT_DIFFUSE)[0], float(c.byCoordinate[CoordinateOf(i)]))
                << "coordinate " << CoordinateOf(i);
    }
}

TEST_F(FaceBuilder, RecordLayoutFollowsTheMaterialParts) {
    // One diffuse colour, untextured: the block holds it and the records, which need
    // no material key, end at the position (stride 6, position at 3).
    SetSquare();
    SetFloats(ARRAY_DIFFUSE, {0.5f, 0.25f, 0.125f}, 3);
    ASSERT_EQ(Run("{ coordIndex [ 0 1 2 ] }"), 0);
    EXPECT_EQ(Built().stride, 6);
    EXPECT_EQ(Built().positionOffset, 3);
    EXPECT_EQ(Built().materialFlags, MATERIAL_DIFFUSE);
    EXPECT_EQ(Built().diffuse[1], 0.25f);
    EXPECT_EQ(Built().diffuse[3], 1.0f);
    EXPECT_EQ(Built().blend, 0);

    // Two diffuse colours for four faces: the block's material rows hold them and the
    // records end at their key (stride 7); a colour for each of three vertices: the
    // records carry them, which takes less room (stride 13, no rows).
    TearDown();
    SetUp();
    SetSquare();
    SetFloats(ARRAY_DIFFUSE, {0.5f, 0.25f, 0.125f, 1, 1, 1}, 3);
    State()->materialBinding = BINDING_PER_FACE_INDEXED;
    ASSERT_EQ(Run("{ coordIndex [ 0 1 2 -1 0 2 3 -1 0 1 2 -1 0 2 3 ] "
                  "materialIndex [ 0 1 0 1 ] }"),
              0);
    EXPECT_EQ(Built().stride, 7);
    EXPECT_EQ(Built().materialRowCount, 2);
    EXPECT_EQ(Part(0, SLOT_DIFFUSE)[1], 0.25f);
    EXPECT_EQ(Part(9, SLOT_DIFFUSE)[1], 1.0f);
    // Only the diffuse colour changes: a key's row holds it alone.
    EXPECT_EQ(Built().materialRowFirst, SLOT_DIFFUSE);
    EXPECT_EQ(Built().materialRowFloats, 3);
    // Diffuse and emissive colours change, the ambient one and the specular one between
    // them do not: the rows hold the slots from diffuse to emissive, specular included;
    // the ambient colour every key shares lies in the first row.
    TearDown();
    SetUp();
    SetSquare();
    SetFloats(ARRAY_AMBIENT, {0.125f, 0.25f, 0.5f}, 3);
    SetFloats(ARRAY_DIFFUSE, {0.5f, 0.25f, 0.125f, 1, 1, 1}, 3);
    SetFloats(ARRAY_SPECULAR, {0.75f, 0.75f, 0.75f, 0.75f, 0.75f, 0.75f}, 3);
    SetFloats(ARRAY_EMISSIVE, {0, 0, 0, 0, 0.5f, 0}, 3);
    State()->materialBinding = BINDING_PER_FACE_INDEXED;
    ASSERT_EQ(Run("{ coordIndex [ 0 1 2 -1 0 2 3 -1 0 1 2 -1 0 2 3 ] "
                  "materialIndex [ 0 1 0 1 ] }"),
              0);
    ASSERT_NE(Built().materialRows, nullptr);
    EXPECT_EQ(Built().materialRowFirst, SLOT_DIFFUSE);
    EXPECT_EQ(Built().materialRowFloats, SLOT_EMISSIVE + 3 - SLOT_DIFFUSE);
    for (int i = 0; i < Built().vertexCount; ++i) {
        const int key = MaterialKey(Record(i), Built().positionOffset);
        EXPECT_EQ(Part(i, SLOT_AMBIENT), Built().materialRows + SLOT_AMBIENT);
        EXPECT_EQ(Part(i, SLOT_AMBIENT)[2], 0.5f);
        EXPECT_EQ(Part(i, SLOT_DIFFUSE)[0], key ? 1.0f : 0.5f) << i;
        EXPECT_EQ(Part(i, SLOT_SPECULAR)[1], 0.75f) << i;
        EXPECT_EQ(Part(i, SLOT_EMISSIVE)[1], key ? 0.5f : 0.0f) << i;
    }
    TearDown();
    SetUp();
    SetSquare();
    SetFloats(ARRAY_DIFFUSE, {0.5f, 0.25f, 0.125f, 1, 1, 1, 0, 0, 0}, 3);
    State()->materialBinding = BINDING_PER_VERTEX;
    ASSERT_EQ(Run("{ coordIndex [ 0 1 2 ] }"), 0);
    EXPECT_EQ(Built().stride, 13);
    EXPECT_EQ(Built().materialRows, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Part(i, SLOT_DIFFUSE), Position(i) + SLOT_DIFFUSE);

    // Every part and a texture, one material: stride 8, position at 5; the first
    // opacity is the block colours' alpha, and the object blends.
    TearDown();
    SetUp();
    SetSquare();
    SetFloats(ARRAY_AMBIENT, {0.1f, 0.1f, 0.1f}, 3);
    SetFloats(ARRAY_DIFFUSE, {0.2f, 0.2f, 0.2f}, 3);
    SetFloats(ARRAY_SPECULAR, {0.3f, 0.3f, 0.3f}, 3);
    SetFloats(ARRAY_EMISSIVE, {0.4f, 0.4f, 0.4f}, 3);
    SetFloats(ARRAY_SHININESS, {0.5f}, 1);
    SetFloats(ARRAY_TRANSPARENCY, {0.75f}, 1);
    SetFloats(ARRAY_TEXTURE_COORDINATES, {0, 0, 1, 0, 1, 1, 0, 1}, 2);
    State()->textureOn = 1;
    MatrixTranslate(State()->textureTransform, 0.5f, 0, 0);
    ASSERT_EQ(Run("{ coordIndex [ 0 1 2 3 ] }"), 0);
    const GeometryBlock& g = Built();
    EXPECT_EQ(g.stride, 8);
    EXPECT_EQ(g.positionOffset, 5);
    EXPECT_TRUE(g.flags & GEOMETRY_TEXTURED);
    EXPECT_EQ(g.materialFlags, 0x3Fu);
    EXPECT_EQ(g.blend, 1);
    EXPECT_EQ(g.ambient[3], 0.75f);
    EXPECT_EQ(g.emissive[0], 0.4f);
    EXPECT_EQ(g.shininess, 0.5f);
    for (int i = 0; i < g.vertexCount; ++i) {
        const float* r = Position(i);
        // Texture coordinate = the coordinate's own, moved by the texture transform.
        EXPECT_EQ(r[SLOT_TEXCOORD], r[0] + 0.5f);
        EXPECT_EQ(r[SLOT_TEXCOORD + 1], r[1]);
    }
}

TEST_F(FaceBuilder, TexturedOnlyWhenEveryVertexFindsItsCoordinate) {
    struct Case {
        std::vector<float> texCoords;
        const char* textureCoordIndex;
        bool textured;
    };
    const Case cases[] = {
        {{}, "", true},                  // no coordinates at all: the default ones
        {{0, 0, 1, 0, 1, 1}, "", false}, // coordinate 3 has none
        {{0, 0, 1, 0, 1, 1}, "[ 0 1 2 -1 0 2 1 -1 ]", true},
        {{0, 0, 1, 0, 1, 1}, "[ 0 1 2 -1 0 2 3 -1 ]", false}, // entry beyond the coordinates
        {{0, 0, 1, 0, 1, 1}, "[ 0 1 2 -1 0 2 1 ]", true},     // short only by the last -1
        {{0, 0, 1, 0, 1, 1}, "[ 0 1 2 -1 0 2 ]", false},      // a vertex without an entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textureCoordIndex);
        TearDown();
        SetUp();
        SetSquare();
        if (!c.texCoords.empty()) SetFloats(ARRAY_TEXTURE_COORDINATES, c.texCoords, 2);
        State()->textureOn = 1;
        std::string body = "{ coordIndex [ 0 1 2 -1 0 2 3 -1 ] ";
        if (*c.textureCoordIndex) body += std::string("textureCoordIndex ") + c.textureCoordIndex;
        ASSERT_EQ(Run(body + " }"), 0);
        EXPECT_EQ(bool(Built().flags & GEOMETRY_TEXTURED), c.textured);
        EXPECT_EQ(Built().positionOffset, c.textured ? 5 : 3);
    }
}

// Without texture coordinates, s runs from 0 to 1 along the longest side of the box of
// the points the faces use and t along the next longest, at the same scale.
TEST_F(FaceBuilder, TextureWithoutCoordinatesTakesTheDefaultMapping) {
    struct Case {
        const char* name;
        std::vector<float> points; // the last one is used by no face
        int s, t;                  // axes
        float low[3];
        float longest;
    };
    const Case cases[] = {
        {"x longest, then z", {1, 1, 1, 5, 1, 1, 5, 2, 3, 1, 2, 3, 90, 90, 90}, 0, 2, {1, 1, 1}, 4},
        {"y longest, then x", {0, 0, 0, 2, 0, 0, 2, 5, 0, 0, 5, 0, -9, 0, 0}, 1, 0, {0, 0, 0}, 5},
        {"x and y equal: x, then y",
         {0, 0, -1, 3, 0, -1, 3, 3, -1, 0, 3, -1, 0, 0, 50},
         0,
         1,
         {0, 0, -1},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SetFloats(ARRAY_COORDINATES, c.points, 3);
        State()->textureOn = 1;
        ASSERT_EQ(Run("{ coordIndex [ 0 1 2 3 -1 ] textureCoordIndex [ 7 7 7 7 -1 ] }"), 0);
        const GeometryBlock& g = Built();
        ASSERT_TRUE(g.flags & GEOMETRY_TEXTURED);
        ASSERT_EQ(g.vertexCount, 6);
        for (int i = 0; i < 6; ++i) {
            const float* r = Position(i);
            EXPECT_FLOAT_EQ(r[SLOT_TEXCOORD], (r[c.s] - c.low[c.s]) / c.longest) << i;
            EXPECT_FLOAT_EQ(r[SLOT_TEXCOORD + 1], (r[c.t] - c.low[c.t]) / c.longest) << i;
        }
    }
    // The texture transformation applies to them as to any.
    TearDown();
    SetUp();
    SetSquare();
    State()->textureOn = 1;
    MatrixScale(State()->textureTransform, 2, 3, 1);
    ASSERT_EQ(Run("{ coordIndex [ 0 1 2 3 ] }"), 0);
    for (int i = 0; i < Built().vertexCount; ++i) {
        EXPECT_EQ(Position(i)[SLOT_TEXCOORD], 2 * Position(i)[0]);
        EXPECT_EQ(Position(i)[SLOT_TEXCOORD + 1], 3 * Position(i)[1]);
    }
}

// A face set built in the background, while the parse goes on, gives the records it
// gives when built at once: normals picked by the coordinate indexes, and default
// texture coordinates, are the walk's own copies.
TEST_F(FaceBuilder, BackgroundBuildsGiveTheSameRecords) {
    std::vector<float> points, normals;
    std::string faces = "{ coordIndex [";
    for (int i = 0; i < 202; ++i) {
        points.insert(points.end(), {float(i / 2), float(i % 2), float(i % 7) * 0.1f});
        normals.insert(normals.end(), {float(i % 5), 1, float(i % 3)});
    }
    for (int f = 0; f < 200; ++f)
        for (int corner : {f, f + 1 + f % 2, f + 2 - f % 2, -1})
            faces.append(" ").append(std::to_string(corner));
    faces += " ] }";
    std::vector<float> records[2];
    for (int background = 0; background < 2; ++background) {
        TearDown();
        SetUp();
        SetFloats(ARRAY_COORDINATES, points, 3);
        SetFloats(ARRAY_NORMALS, normals, 3);
        State()->textureOn = 1;
        SetBackgroundBuilds(background == 1);
        ASSERT_EQ(Run(faces), 0);
        SetBackgroundBuilds(false);
        const GeometryBlock& g = Built();
        ASSERT_EQ(g.vertexCount, 600);
        EXPECT_TRUE(g.flags & GEOMETRY_TEXTURED);
        EXPECT_TRUE(g.flags & GEOMETRY_NORMALS_INDEXED);
        records[background].assign(g.vertices, g.vertices + size_t(g.vertexCount) * g.stride);
    }
    EXPECT_EQ(records[0], records[1]);
}

// Quads and polygons built in the background, in many face sets one after the other,
// give what each gives when built at once: the same records, boxes, counts and
// messages, the same objects in the same order. Among them: concave hexagons, faces
// that cross themselves and give no triangle (a set then gives fewer records than its
// faces could), a first face that gives none, a set that gives none at all, a face too
// large to be cut without memory of its own and one too small to be cut.
TEST_F(FaceBuilder, BackgroundBuildsOfPolygonsGiveTheSameObjects) {
    constexpr int kFaces = 80;
    // Faces of corners points each, every face on points of its own. A bowtie crosses
    // itself with no area and gives no triangle; a star is a concave hexagon.
    std::vector<float> points;
    auto quad = [&](int k, bool bowtie) {
        const float x = float(k), z = float(k % 5) * 0.2f;
        if (bowtie)
            points.insert(points.end(), {x, 0, 0, x + 1, 1, 0, x + 1, 0, 0, x, 1, 0});
        else
            points.insert(points.end(), {x, 0, z, x + 1, 0, 0.5f * z, x + 1, 1, z, x, 1, 0});
        return 4;
    };
    auto star = [&](int k) {
        for (int c = 0; c < 6; ++c) {
            const float angle = float(c) * 3.14159265f / 3, r = c % 2 ? 0.3f : 1.0f;
            points.insert(points.end(), {float(k) + r * std::cos(angle), r * std::sin(angle),
                                         0.1f * float(c % 3)});
        }
        return 6;
    };
    auto ring = [&](int k, int corners) {
        for (int c = 0; c < corners; ++c) {
            const float angle = float(c) * 6.2831853f / float(corners);
            points.insert(points.end(), {float(k) + std::cos(angle), std::sin(angle), 0});
        }
        return corners;
    };
    struct Case {
        const char* name;
        int materialBinding, normalBinding;
        bool textured;
        int (*shape)(int face); // kQuad, kBowtie, kStar, or the corners of a ring
    };
    constexpr int kQuad = -1, kBowtie = -2, kStar = -3;
    const Case cases[] = {
        {"triangles", BINDING_DEFAULT, BINDING_DEFAULT, false, [](int) { return 3; }},
        {"quads, per-face materials, textured", BINDING_PER_FACE_INDEXED, BINDING_DEFAULT, true,
         [](int) { return kQuad; }},
        {"quads and stars, normals per vertex", BINDING_DEFAULT, BINDING_PER_VERTEX, false,
         [](int f) { return f % 3 ? kQuad : kStar; }},
        {"quads, some crossing themselves", BINDING_PER_FACE, BINDING_DEFAULT, false,
         [](int f) { return f % 7 == 3 ? kBowtie : kQuad; }},
        {"the first face crossing itself", BINDING_DEFAULT, BINDING_DEFAULT, true,
         [](int f) { return f == 0 ? kBowtie : kQuad; }},
        {"every face crossing itself", BINDING_DEFAULT, BINDING_DEFAULT, false,
         [](int) { return kBowtie; }},
        {"one face of 70 corners", BINDING_DEFAULT, BINDING_DEFAULT, false,
         [](int f) { return f == 40 ? 70 : kQuad; }},
        {"one face of 2 corners", BINDING_DEFAULT, BINDING_DEFAULT, false,
         [](int f) { return f == 40 ? 2 : kQuad; }},
    };
    struct Outcome {
        std::vector<std::vector<float>> records, boxes;
        std::vector<int32_t> strides;
        int64_t polygons, vertices;
        std::vector<std::string> messages;
        bool operator==(const Outcome&) const = default;
    } outcome[2];
    for (int background = 0; background < 2; ++background) {
        Restart();
        // Scaled and moved by exact steps: the bowties keep no area in world space.
        MatrixScale(State()->transform, 2, 4, 0.5f);
        MatrixTranslate(State()->transform, 1, -2, 3);
        SetBackgroundBuilds(background == 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            points.clear();
            std::string faces = "{ coordIndex [";
            std::vector<float> normals, diffuse;
            int next = 0;
            for (int f = 0; f < kFaces; ++f) {
                const int shape = c.shape(f);
                const int corners = shape == kQuad     ? quad(f, false)
                                    : shape == kBowtie ? quad(f, true)
                                    : shape == kStar   ? star(f)
                                                       : ring(f, shape);
                for (int k = 0; k < corners; ++k)
                    faces.append(" ").append(std::to_string(next++));
                faces += " -1";
            }
            faces += " ]";
            if (c.materialBinding == BINDING_PER_FACE_INDEXED) {
                faces += " materialIndex [";
                for (int f = 0; f < kFaces; ++f)
                    faces.append(" ").append(std::to_string(f / 10));
                faces += " ]";
            }
            faces += " }";
            for (int i = 0; i < next; ++i)
                normals.insert(normals.end(), {float(i % 3), 1, float(i % 5)});
            for (int m = 0; m < kFaces; ++m)
                diffuse.insert(diffuse.end(), {float(m) / kFaces, 0.5f, 1 - float(m) / kFaces});
            SetFloats(ARRAY_COORDINATES, points, 3);
            SetFloats(ARRAY_NORMALS, normals, 3);
            SetFloats(ARRAY_DIFFUSE, diffuse, 3);
            State()->materialBinding = c.materialBinding;
            State()->normalBinding = c.normalBinding;
            State()->textureOn = c.textured;
            Run(faces);
        }
        SetBackgroundBuilds(false);
        Outcome& out = outcome[background];
        for (int32_t i = 0; i < Objects(); ++i) {
            const RenderObject* object = context->objects[i];
            const GeometryBlock& g = object->geometry;
            out.records.emplace_back(g.vertices, g.vertices + size_t(g.vertexCount) * g.stride);
            out.strides.push_back(g.stride);
            out.boxes.push_back({object->bboxMin[0], object->bboxMin[1], object->bboxMin[2],
                                 object->bboxMax[0], object->bboxMax[1], object->bboxMax[2]});
        }
        out.polygons = context->polygonCount;
        out.vertices = context->vertexTotal;
        out.messages = messages;
    }
    // What is compared holds what the cases are for: every set but two built, the 11
    // self-crossing faces among quads giving no triangles.
    ASSERT_EQ(outcome[0].records.size(), std::size(cases) - 2);
    EXPECT_EQ(outcome[0].messages,
              (std::vector<std::string>{"No triangles to build 'IndexedFaceSet' (Line:0).",
                                        "Tesselation error 'IndexedFaceSet' (Line:0)."}));
    EXPECT_EQ(outcome[0].records[3].size(), size_t(outcome[0].strides[3]) * 3 * 2 * (kFaces - 11));
    EXPECT_TRUE(outcome[0] == outcome[1]);
    for (size_t k = 0; k < outcome[0].records.size() && k < outcome[1].records.size(); ++k)
        EXPECT_EQ(outcome[0].records[k], outcome[1].records[k]) << "object " << k;
}

// Negative entries are face separators; anywhere else they would address no list entry.
TEST_F(FaceBuilder, NegativeIndexEntriesAreRejectedWhereTheyAddressAList) {
    struct Case {
        const char* name;
        int32_t normalBinding;
        int32_t materialBinding;
        const char* fields;
        bool built;
    };
    const Case cases[] = {
        {"separators in normalIndex", BINDING_PER_VERTEX_INDEXED, BINDING_DEFAULT,
         "normalIndex [ 0 1 0 -1 1 0 1 -1 ]", true},
        {"separators in materialIndex", BINDING_DEFAULT, BINDING_PER_VERTEX_INDEXED,
         "materialIndex [ 0 1 0 -1 1 0 1 -1 ]", true},
        {"separators in textureCoordIndex", BINDING_DEFAULT, BINDING_DEFAULT,
         "textureCoordIndex [ 0 1 2 -1 0 2 3 -1 ]", true},
        {"per-face normal -1", BINDING_PER_FACE_INDEXED, BINDING_DEFAULT, "normalIndex [ 1 -1 ]",
         false},
        {"per-vertex normal -1", BINDING_PER_VERTEX_INDEXED, BINDING_DEFAULT,
         "normalIndex [ 0 1 -1 -1 1 0 1 -1 ]", false},
        {"per-face material -1", BINDING_DEFAULT, BINDING_PER_FACE_INDEXED,
         "materialIndex [ -1 1 ]", false},
        {"texture -1 at a vertex", BINDING_DEFAULT, BINDING_DEFAULT,
         "textureCoordIndex [ 0 1 -1 -1 0 2 3 -1 ]", false},
        {"unused entry below -1", BINDING_DEFAULT, BINDING_DEFAULT, "normalIndex [ 0 -2 ]", false},
        {"material entry below -1", BINDING_DEFAULT, BINDING_DEFAULT, "materialIndex [ -7 ]",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SetSquare();
        SetFloats(ARRAY_NORMALS, {0, 0, 1, 0, 1, 0}, 3);
        SetFloats(ARRAY_DIFFUSE, {1, 0, 0, 0, 1, 0}, 3);
        SetFloats(ARRAY_TEXTURE_COORDINATES, {0, 0, 1, 0, 1, 1, 0, 1}, 2);
        State()->textureOn = 1;
        State()->normalBinding = c.normalBinding;
        State()->materialBinding = c.materialBinding;
        int result = Run(std::string("{ coordIndex [ 0 1 2 -1 0 2 3 -1 ] ") + c.fields + " }");
        EXPECT_EQ(result, c.built ? 0 : 1);
        EXPECT_EQ(Objects(), c.built ? 1 : 0);
        if (c.built) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], "Index overflow 'IndexedFaceSet' (Line:0).");
        }
    }
}

TEST_F(FaceBuilder, PerFaceMaterialsRepeatAndStayExtended) {
    // Five triangles in a row, three diffuse colours: faces 3 and 4 take colours 0 and 1.
    std::vector<float> points;
    for (int i = 0; i < 7; ++i)
        points.insert(points.end(), {float(i), float(i % 2), 0});
    SetFloats(ARRAY_COORDINATES, points, 3);
    SetFloats(ARRAY_DIFFUSE, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 3);
    SetFloats(ARRAY_SHININESS, {0.25f}, 1);
    State()->materialBinding = BINDING_PER_FACE;
    ASSERT_EQ(Run("{ coordIndex [ 0 1 2 -1 1 2 3 -1 2 3 4 -1 3 4 5 -1 4 5 6 -1 ] }"), 0);

    const GeometryBlock& g = Built();
    EXPECT_EQ(g.flags & 0xF00u, GEOMETRY_MATERIAL_PER_FACE);
    EXPECT_EQ(g.drawFlat, &DrawFlatPerFace);
    EXPECT_EQ(g.drawSmooth, &DrawSmoothPerFace);
    // Face f takes material f, whose colours repeat the list: f mod 3. A face is known
    // by the smallest x among its corners.
    ASSERT_EQ(g.vertexCount, 15);
    for (int t = 0; t < 5; ++t) {
        float smallest = 99;
        for (int k = 0; k < 3; ++k) {
            const float* r = Position(3 * t + k);
            smallest = std::min(smallest, r[0]);
            EXPECT_EQ(MaterialKey(Record(3 * t + k), g.positionOffset), t);
            EXPECT_EQ(Part(3 * t + k, SLOT_DIFFUSE)[t % 3], 1.0f);
            EXPECT_EQ(Part(3 * t + k, SLOT_SHININESS)[0], 0.25f);
        }
        EXPECT_EQ(smallest, float(t)) << "triangle " << t;
    }
    // The lists stay lengthened in the current arrays.
    EXPECT_EQ(context->currentArrays->slots[ARRAY_DIFFUSE].count, 5);
    EXPECT_EQ(context->currentArrays->slots[ARRAY_SHININESS].count, 5);
    EXPECT_EQ(ArrayFloats(context->currentArrays, ARRAY_DIFFUSE)[3 * 4 + 1], 1.0f);
}

TEST_F(FaceBuilder, MaterialBindingsThatFallBack) {
    struct Case {
        const char* name;
        int32_t binding;
        int diffuseColours;
        const char* materialIndex;
        uint32_t mode;
    };
    const Case cases[] = {
        {"per face, one material", BINDING_PER_FACE, 1, "", GEOMETRY_MATERIAL_OVERALL},
        {"per vertex, one material", BINDING_PER_VERTEX, 1, "", GEOMETRY_MATERIAL_OVERALL},
        {"per vertex indexed, all 0", BINDING_PER_VERTEX_INDEXED, 2, "[ 0 0 0 -1 0 0 0 -1 ]",
         GEOMETRY_MATERIAL_PER_VERTEX | GEOMETRY_MATERIAL_INDEXED},
        {"per face indexed, list too short", BINDING_PER_FACE_INDEXED, 2, "[ 1 ]",
         GEOMETRY_MATERIAL_PER_FACE},
        {"per face indexed, entry too large", BINDING_PER_FACE_INDEXED, 2, "[ 0 2 ]",
         GEOMETRY_MATERIAL_PER_FACE},
        {"per part indexed", BINDING_PER_PART_INDEXED, 2, "[ 1 0 ]",
         GEOMETRY_MATERIAL_PER_FACE | GEOMETRY_MATERIAL_INDEXED},
        {"per vertex", BINDING_PER_VERTEX, 2, "", GEOMETRY_MATERIAL_PER_VERTEX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SetSquare();
        std::vector<float> diffuse = {1, 0, 0, 0, 1, 0};
        diffuse.resize(3 * size_t(c.diffuseColours));
        SetFloats(ARRAY_DIFFUSE, diffuse, 3);
        State()->materialBinding = c.binding;
        std::string body = "{ coordIndex [ 0 1 2 -1 0 2 3 -1 ] ";
        if (*c.materialIndex) body += std::string("materialIndex ") + c.materialIndex;
        ASSERT_EQ(Run(body + " }"), 0);
        EXPECT_EQ(Built().flags & 0xF00u, c.mode);
        DrawRoutine flat = c.mode & GEOMETRY_MATERIAL_PER_VERTEX ? &DrawFlatPerVertex
                           : c.mode & GEOMETRY_MATERIAL_PER_FACE ? &DrawFlatPerFace
                                                                 : &DrawFlatOverall;
        EXPECT_EQ(Built().drawFlat, flat);
    }
}

// Material indexes come back exactly from the records of meshes of any size (a key that
// also packed the coordinate index lost them past 256 points).
TEST_F(FaceBuilder, MaterialKeyIsExactOnLargeMeshes) {
    constexpr int kPoints = 3000;
    std::vector<float> points;
    for (int i = 0; i < kPoints; ++i)
        points.insert(points.end(), {float(i), float(i % 2), 0});
    SetFloats(ARRAY_COORDINATES, points, 3);
    SetFloats(ARRAY_DIFFUSE, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 3);
    State()->materialBinding = BINDING_PER_VERTEX;
    std::string body = "{ coordIndex [";
    for (int c = kPoints - 300; c + 2 < kPoints; c += 3)
        body +=
            std::to_string(c) + " " + std::to_string(c + 1) + " " + std::to_string(c + 2) + " -1 ";
    ASSERT_EQ(Run(body + " ] }"), 0);

    // Vertex v (the -1 entries left out) takes material v, whose colour repeats the list:
    // v mod 3.
    const GeometryBlock& g = Built();
    ASSERT_EQ(g.vertexCount, 300);
    int previous = 0;
    for (int i = 0; i < g.vertexCount; ++i) {
        const float* r = Position(i);
        int c = int(r[0]);
        int entry = c - (kPoints - 300);
        int key = MaterialKey(Record(i), g.positionOffset);
        EXPECT_EQ(key, entry) << "coordinate " << c;
        EXPECT_EQ(Part(i, SLOT_DIFFUSE)[entry % 3], 1.0f) << "coordinate " << c;
        if (i % 3 == 0) {
            EXPECT_GE(key, previous); // triangles sorted by their first record's key
            previous = key;
        }
    }
}

// The triangles come out in exactly the order of a bubble sort by the material of
// their first record that swaps neighbours only when the second key is smaller:
// ascending, equal keys in their first order. With per-face materials the key is the
// face's; with per-vertex ones that of whichever corner the tessellator puts first.
TEST_F(FaceBuilder, SortMatchesBubbleSortOfTheFaces) {
    constexpr int kFaces = 200, kMaterials = 7;
    for (int32_t binding : {BINDING_PER_FACE_INDEXED, BINDING_PER_VERTEX_INDEXED}) {
        SCOPED_TRACE(binding);
        TearDown();
        SetUp();
        std::vector<float> points;
        for (int f = 0; f < kFaces; ++f)
            points.insert(points.end(), {float(f), 0, 0, float(f) + 0.5f, 0, 0, float(f), 1, 0});
        SetFloats(ARRAY_COORDINATES, points, 3);
        std::vector<float> colours;
        for (int m = 0; m < kMaterials; ++m)
            colours.insert(colours.end(), {float(m), 0, 0});
        SetFloats(ARRAY_DIFFUSE, colours, 3);
        State()->materialBinding = binding;

        // Face f has the corners 3f, 3f + 1, 3f + 2, all at x = f (and f + 0.5).
        std::mt19937 random(12345);
        std::string coordIndex = "[", materialIndex = "[";
        for (int f = 0; f < kFaces; ++f) {
            coordIndex += std::to_string(3 * f) + " " + std::to_string(3 * f + 1) + " " +
                          std::to_string(3 * f + 2) + " -1 ";
            for (int k = 0; k < (binding == BINDING_PER_FACE_INDEXED ? 1 : 4); ++k)
                materialIndex += std::to_string(random() % kMaterials) + " ";
        }
        ASSERT_EQ(Run("{ coordIndex " + coordIndex + " ] materialIndex " + materialIndex + " ] }"),
                  0);
        const GeometryBlock& g = Built();
        ASSERT_EQ(g.vertexCount, 3 * kFaces);

        // Each face's triangle key, as its records carry it, in face order.
        std::vector<std::pair<int, int>> faces(kFaces, {-1, -1}); // (key, face)
        for (int t = 0; t < kFaces; ++t) {
            int f = int(Position(3 * t)[0]);
            ASSERT_EQ(faces[f].second, -1) << "face " << f << " twice";
            faces[f] = {MaterialKey(Record(3 * t), g.positionOffset), f};
        }
        for (bool swapped = true; swapped;) {
            swapped = false;
            for (size_t i = 0; i + 1 < faces.size(); ++i)
                if (faces[i + 1].first < faces[i].first) {
                    std::swap(faces[i], faces[i + 1]);
                    swapped = true;
                }
        }
        for (int t = 0; t < kFaces; ++t) {
            SCOPED_TRACE(t);
            EXPECT_EQ(MaterialKey(Record(3 * t), g.positionOffset), faces[t].first);
            for (int k = 0; k < 3; ++k) {
                const float* r = Position(3 * t + k);
                EXPECT_EQ(int(r[0]), faces[t].second); // the three records stay together
                int key = MaterialKey(Record(3 * t + k), g.positionOffset);
                // and keep their own materials
                EXPECT_EQ(Part(3 * t + k, SLOT_DIFFUSE)[0], float(key));
            }
        }
    }
}

// A set of many faces that are not all triangles is cut on several threads at once: it
// gives exactly the records of its faces cut one by one, in slices too small to be cut
// in parts, laid end to end. The faces mix quads, triangles, concave quads and crossed
// quads, which give no triangle and so leave the parts fewer records than they
// had room for. With per-face materials, slice s takes material kSlices - 1 - s, so
// the set sorted by material holds the slices in the reverse order.
TEST_F(FaceBuilder, PolygonsCutInPartsGiveTheRecordsOfTheFaceByFaceWalk) {
    constexpr int kSlices = 5, kSliceFaces = 14000;
    std::vector<float> points;
    for (int f = 0; f < kSlices * kSliceFaces; ++f) {
        const float x = float(f % 400), y = float(f / 400), z = 0.001f * float(f % 7);
        switch (f % 4) {
        case 0: // a quad
            points.insert(points.end(), {x, y, z, x + 1, y, z, x + 1, y + 1, z, x, y + 1, z});
            break;
        case 1: // a triangle, its fourth point unused
            points.insert(points.end(), {x, y, z, x + 1, y, z, x, y + 1, z, 0, 0, 0});
            break;
        case 2: // crossed: no triangle
            points.insert(points.end(), {x, y, z, x + 1, y + 1, z, x + 1, y, z, x, y + 1, z});
            break;
        default: // an arrow head, concave at its third corner
            points.insert(points.end(),
                          {x, y, z, x + 1, y, z, x + 0.5f, y + 0.25f, z, x + 0.5f, y + 1, z});
            break;
        }
    }
    auto faces = [](int first, int count) {
        std::string text;
        for (int f = first; f < first + count; ++f) {
            const int c = 4 * f;
            for (int k = 0; k < (f % 4 == 1 ? 3 : 4); ++k)
                text += std::to_string(c + k) + " ";
            text += "-1 ";
        }
        return text;
    };
    auto keys = [](int slice, int count) {
        std::string text;
        for (int f = 0; f < count; ++f)
            text += std::to_string(kSlices - 1 - slice) + " ";
        return text;
    };
    for (bool perFace : {false, true}) {
        SCOPED_TRACE(perFace ? "per-face materials" : "one material");
        TearDown();
        SetUp();
        SetFloats(ARRAY_COORDINATES, points, 3);
        if (perFace) {
            SetFloats(ARRAY_DIFFUSE, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0}, 3);
            State()->materialBinding = BINDING_PER_FACE_INDEXED;
        }
        std::vector<float> expected;
        for (int n = 0; n < kSlices; ++n) {
            const int slice = perFace ? kSlices - 1 - n : n;
            std::string body = "{ coordIndex [ " + faces(slice * kSliceFaces, kSliceFaces) + "]";
            if (perFace) body += " materialIndex [ " + keys(slice, kSliceFaces) + "]";
            ASSERT_EQ(Run(body + " }"), 0);
            const GeometryBlock& g = Built();
            expected.insert(expected.end(), g.vertices,
                            g.vertices + size_t(g.vertexCount) * size_t(g.stride));
        }
        std::string body = "{ coordIndex [ " + faces(0, kSlices * kSliceFaces) + "]";
        if (perFace) {
            body += " materialIndex [ ";
            for (int slice = 0; slice < kSlices; ++slice)
                body += keys(slice, kSliceFaces);
            body += "]";
        }
        ASSERT_EQ(Run(body + " }"), 0);
        const GeometryBlock& g = Built();
        // Quads give two triangles, triangles one, crossed quads none.
        ASSERT_EQ(g.vertexCount, 3 * 5 * kSlices * kSliceFaces / 4);
        ASSERT_EQ(size_t(g.vertexCount) * size_t(g.stride), expected.size());
        EXPECT_EQ(std::memcmp(g.vertices, expected.data(), expected.size() * sizeof(float)), 0);
    }
}

} // namespace
