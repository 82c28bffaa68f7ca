// The draw routines on a real headless context: what they put on the screen, the state
// they leave, and the OpenGL calls they make where a picture cannot tell (when the
// material changes, culling at the edge, what each triangle is sent with).
//
// The triangle routines send vertex arrays. The recorder turns each glDrawArrays into
// the calls that would send its vertices one by one, so the checks here read what
// reaches OpenGL per vertex: its position, the normal and texture coordinate current
// when it is sent, and the material in force. A plain immediate-mode copy of the
// routines, one call per vertex, is kept below as the reference: the pictures of both,
// and the triangles each sends, are compared on random meshes, small and large.
#define GL_CALL_RECORDER_IMPLEMENTATION
#include "gl/gl_call_recorder.h"

#include "geometry/draw_routines.h"
#include "platform/headless_gl.h"
#include "core/matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Colour = std::array<int, 3>;
using Vec3 = std::array<float, 3>;

const Colour kBackground = {0, 0, 255};
const Colour kRed = {255, 0, 0};
const Colour kGreen = {0, 255, 0};

constexpr int kWidth = 64;
constexpr int kHeight = 48;

constexpr uint32_t kAllParts = MATERIAL_AMBIENT | MATERIAL_DIFFUSE | MATERIAL_SPECULAR |
                               MATERIAL_SHININESS | MATERIAL_EMISSIVE;

// Eye = world rotated 90 degrees about y, then moved by (8, 4, -5): (x, y, z) goes to
// (z + 8, y + 4, -x - 5), and a normal (nx, ny, nz) to (nz, ny, -nx).
const Matrix4 kTurnAboutY = {{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 8, 4, -5, 1}};
// Eye = world rotated 90 degrees about z, then moved by (10, 20, 30): (x, y, z) goes to
// (10 - y, 20 + x, 30 + z).
const Matrix4 kTurnAboutZ = {{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1}};
const Matrix4 kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// The material a record of the given key carries: every slot a value of its own, so
// that a part read from the wrong slot or the wrong record shows. The integer part of
// a colour value is the key; shininess stays inside OpenGL's range.
float MaterialValue(int key, int slot) {
    return slot == SLOT_SHININESS ? key / 1000.0f : float(key) + 0.01f * float(slot);
}

struct Record {
    Vec3 position;
    Vec3 normal = {0, 0, 1};
    int key = 0;
    std::array<float, 2> texCoord = {0, 0};
};

// The corners of a triangle at a whose face normal (as the records' positions give it)
// is the unit vector n: its edges run along a unit vector u across n, then along n x u.
// With n[0] or n[1] zero and a whole, the corners and so the face normal are exact.
std::array<Vec3, 3> FacingCorners(Vec3 n, Vec3 a) {
    Vec3 u = {0, 1, 0};
    if (n[1] != 0) {
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1]);
        u = n[0] == 0 ? Vec3{1, 0, 0} : Vec3{-n[1] / length, n[0] / length, 0};
    }
    const Vec3 v = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2],
                    n[0] * u[1] - n[1] * u[0]};
    const Vec3 b = {a[0] + u[0], a[1] + u[1], a[2] + u[2]};
    return {a, b, Vec3{b[0] + v[0], b[1] + v[1], b[2] + v[2]}};
}

// The face normal the routines give triangle t of the records.
Vec3 FaceNormalOf(const GeometryBlock* b, int t) {
    Vec3 n;
    TriangleFaceNormal(b->vertices + size_t(t) * 3 * size_t(b->stride) + b->positionOffset,
                       size_t(b->stride), n.data());
    return n;
}

// Triangle records with room for every material part, and the block that draws them.
struct Mesh {
    explicit Mesh(bool textured = false)
        : p(textured ? 5 : 3), stride(p + SLOT_EMISSIVE + 3), textured(textured) {}

    void Add(const Record& r) {
        std::vector<float> record(stride, 0.0f);
        float* q = record.data() + p;
        for (int j = 0; j < 3; ++j) {
            q[SLOT_NORMAL + j] = r.normal[j];
            q[SLOT_POSITION + j] = r.position[j];
        }
        if (textured) {
            q[SLOT_TEXCOORD] = r.texCoord[0];
            q[SLOT_TEXCOORD + 1] = r.texCoord[1];
        }
        q[SLOT_MATERIAL] = float(r.key);
        for (int slot = SLOT_AMBIENT; slot <= SLOT_EMISSIVE + 2; ++slot)
            q[slot] = MaterialValue(r.key, slot);
        floats.insert(floats.end(), record.begin(), record.end());
    }

    // A triangle whose records carry the given keys, facing the given way; each record
    // has a vertex normal of its own.
    void AddTriangle(std::array<int, 3> keys, Vec3 faceNormal = {0, 0, 1}) {
        const float x = float(floats.size() / stride);
        const std::array<Vec3, 3> corners = FacingCorners(faceNormal, {x, 0, 0});
        for (int k = 0; k < 3; ++k)
            Add({corners[k], {0, 0.25f * float(k), 1}, keys[k]});
    }

    GeometryBlock* Block(uint32_t materialFlags = 0) {
        block.flags = GEOMETRY_DRAWABLE | (textured ? uint32_t(GEOMETRY_TEXTURED) : 0u);
        block.vertexCount = int32_t(floats.size() / stride);
        block.positionOffset = p;
        block.stride = stride;
        block.materialFlags = materialFlags;
        block.vertices = floats.empty() ? nullptr : floats.data();
        return &block;
    }

    int p;
    int stride;
    bool textured;
    std::vector<float> floats;
    GeometryBlock block{};
};

struct Routine {
    const char* name;
    DrawRoutine draw;
    bool overall;
    bool flat;
};

const Routine kTriangleRoutines[] = {
    {"DrawFlatOverall", DrawFlatOverall, true, true},
    {"DrawSmoothOverall", DrawSmoothOverall, true, false},
    {"DrawFlatPerFace", DrawFlatPerFace, false, true},
    {"DrawSmoothPerFace", DrawSmoothPerFace, false, false},
    {"DrawFlatPerVertex", DrawFlatPerVertex, false, true},
    {"DrawSmoothPerVertex", DrawSmoothPerVertex, false, false},
};

// A routine under test, and whether it draws textured records.
struct Subject {
    const char* name;
    DrawRoutine draw;
    bool textured;
};

// The triangle routines and the textured one.
std::vector<Subject> TriangleSubjects() {
    std::vector<Subject> routines;
    for (const Routine& r : kTriangleRoutines)
        routines.push_back({r.name, r.draw, false});
    routines.push_back({"DrawTextured", DrawTextured, true});
    return routines;
}

std::vector<GLCall> Recorded(DrawRoutine draw, GeometryBlock* block) {
    StartGLRecording();
    draw(block);
    return StopGLRecording();
}

// What reaches OpenGL, in order: every vertex with the normal and texture coordinate
// current when it is sent, every material call, and every other call by its
// description. glBegin and glEnd only group the vertices (each group must hold whole
// triangles); normals and texture coordinates are state, seen through the vertices and
// through the state that the calls leave, the last item.
struct Effect {
    enum Kind { Vertex, Material, Other, End } kind;
    std::string what;
    std::vector<float> values; // vertex: position, normal, texture coordinate

    const float* Position() const { return values.data(); }
    const float* Normal() const { return values.data() + 3; }
    const float* TexCoord() const { return values.data() + 6; }
};

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

std::string Join(const std::vector<float>& values);

std::vector<Effect> Effects(const std::vector<GLCall>& calls) {
    std::vector<Effect> effects;
    float normal[3] = {0, 0, 1};
    float texCoord[2] = {0, 0};
    int inGroup = -1; // vertices since glBegin; -1 outside
    for (const GLCall& call : OneByOne(calls)) {
        if (call.name == "glBegin") {
            EXPECT_EQ(inGroup, -1) << "glBegin inside glBegin";
            EXPECT_EQ(call.enums[0], unsigned(GL_TRIANGLES));
            inGroup = 0;
        } else if (call.name == "glEnd") {
            EXPECT_EQ(inGroup % 3, 0) << "a group of vertices that is not whole triangles";
            inGroup = -1;
        } else if (call.name == "glNormal3fv") {
            std::memcpy(normal, call.values.data(), sizeof normal);
        } else if (call.name == "glTexCoord2fv") {
            std::memcpy(texCoord, call.values.data(), sizeof texCoord);
        } else if (call.name == "glVertex3fv") {
            EXPECT_GE(inGroup, 0) << "a vertex outside glBegin and glEnd";
            ++inGroup;
            effects.push_back({Effect::Vertex,
                               "",
                               {call.values[0], call.values[1], call.values[2], normal[0],
                                normal[1], normal[2], texCoord[0], texCoord[1]}});
        } else if (call.name == "glMaterialfv" || call.name == "glMaterialf") {
            effects.push_back({Effect::Material, Describe(call), call.values});
        } else {
            effects.push_back({Effect::Other, Describe(call), call.values});
        }
    }
    EXPECT_EQ(inGroup, -1) << "no glEnd";
    effects.push_back({Effect::End,
                       "current normal and texture coordinate",
                       {normal[0], normal[1], normal[2], texCoord[0], texCoord[1]}});
    return effects;
}

std::vector<Effect> Vertices(const std::vector<GLCall>& calls) {
    std::vector<Effect> vertices;
    for (const Effect& e : Effects(calls))
        if (e.kind == Effect::Vertex) vertices.push_back(e);
    return vertices;
}

// What the triangles are sent with, whatever the order of the calls: per corner its
// position, normal and texture coordinate, then every material part in force (its call
// and values), all as bit patterns; the triangles sorted. The last entry is the current
// normal and texture coordinate that the calls leave.
using Drawn = std::vector<std::vector<uint32_t>>;

Drawn DrawnTriangles(const std::vector<GLCall>& calls) {
    std::map<std::string, std::vector<float>> material;
    Drawn triangles;
    std::vector<uint32_t> triangle;
    auto add = [&triangle](const std::vector<float>& values) {
        for (float v : values) {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            triangle.push_back(bits);
        }
    };
    int corner = 0;
    const std::vector<Effect> effects = Effects(calls);
    for (const Effect& e : effects) {
        if (e.kind == Effect::Material) material[e.what] = e.values;
        if (e.kind != Effect::Vertex) continue;
        add(e.values);
        for (const auto& [what, values] : material) {
            triangle.insert(triangle.end(), what.begin(), what.end());
            add(values);
        }
        if (++corner % 3 == 0) triangles.push_back(std::exchange(triangle, {}));
    }
    std::sort(triangles.begin(), triangles.end());
    add(effects.back().values);
    triangles.push_back(triangle);
    return triangles;
}

// The material calls and vertices in a short form: material parts as a letter and the
// key they came from (a ambient, d diffuse, s specular, h shininess: OpenGL's exponent
// over 128, e emission), then
// per vertex v, with n before it where a triangle starts and wherever the normal is
// not the one of the vertex before.
std::string Stream(const std::vector<GLCall>& calls) {
    std::string text;
    auto add = [&text](const std::string& token) {
        if (!text.empty()) text += ' ';
        text += token;
    };
    int vertex = 0;
    std::vector<float> lastNormal;
    for (const Effect& e : Effects(calls)) {
        if (e.kind == Effect::Material) {
            const std::string& what = e.what;
            if (what.find("GL_SHININESS") != std::string::npos) {
                add(std::string("h").append(
                    std::to_string(std::lround(e.values[0] / 128.0f * 1000.0f))));
            } else {
                const char letter = what.find("GL_AMBIENT") != std::string::npos    ? 'a'
                                    : what.find("GL_DIFFUSE") != std::string::npos  ? 'd'
                                    : what.find("GL_SPECULAR") != std::string::npos ? 's'
                                                                                    : 'e';
                add(std::string(1, letter).append(std::to_string(int(e.values[0]))));
            }
        } else if (e.kind == Effect::Vertex) {
            const std::vector<float> normal(e.Normal(), e.Normal() + 3);
            if (vertex % 3 == 0 || !SameBits(normal, lastNormal)) add("n");
            add("v");
            lastNormal = normal;
            ++vertex;
        }
    }
    return text;
}

std::vector<GLCall> Named(const std::vector<GLCall>& calls, const std::string& name) {
    std::vector<GLCall> found;
    for (const GLCall& call : calls)
        if (call.name == name) found.push_back(call);
    return found;
}

std::string Join(const std::vector<float>& values) {
    std::string text;
    for (float v : values) {
        if (!text.empty()) text += ' ';
        text += std::to_string(v);
    }
    return text;
}

::testing::AssertionResult SameValues(const GLCall& call, std::vector<float> expected) {
    bool same = call.values.size() == expected.size();
    for (size_t i = 0; same && i < expected.size(); ++i)
        same = std::fabs(call.values[i] - expected[i]) <= 1e-5f;
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << Describe(call) << " got " << Join(call.values) << ", expected " << Join(expected);
}

template <size_t n>
::testing::AssertionResult Near(const float* actual, std::array<float, n> expected) {
    for (size_t i = 0; i < n; ++i)
        if (!(std::fabs(actual[i] - expected[i]) <= 1e-5f))
            return ::testing::AssertionFailure()
                   << "got " << Join(std::vector<float>(actual, actual + n)) << ", expected "
                   << Join(std::vector<float>(expected.begin(), expected.end()));
    return ::testing::AssertionSuccess();
}

// The pixel in column x of row y of OpenGL's window coordinates (row 0 at the bottom).
Colour At(const RGBImage& image, int x, int y) {
    const size_t i = (static_cast<size_t>(image.height - 1 - y) * image.width + x) * 3;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

::testing::AssertionResult Near(const Colour& actual, const Colour& expected) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(actual[c] - expected[c]) > 1)
            return ::testing::AssertionFailure()
                   << "(" << actual[0] << "," << actual[1] << "," << actual[2] << ") instead of ("
                   << expected[0] << "," << expected[1] << "," << expected[2] << ")";
    return ::testing::AssertionSuccess();
}

void SetRGBA(float* target, float r, float g, float b, float a = 1.0f) {
    target[0] = r;
    target[1] = g;
    target[2] = b;
    target[3] = a;
}

// One unit of eye space is one pixel: eye (x, y) lands in pixel (x, y).
class DrawRoutines : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string reason;
        context = HeadlessGLContext::Create(kWidth, kHeight, &reason);
        ASSERT_NE(context, nullptr) << reason;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0.0, kWidth, 0.0, kHeight, -100.0, 100.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ViewMatrix = kIdentity;
    }

    void TearDown() override { ViewMatrix = kIdentity; }

    // Light 0 shines along -z of eye space with a white diffuse part and nothing else.
    static void LightFromTheViewer() {
        const GLfloat none[] = {0, 0, 0, 1};
        const GLfloat white[] = {1, 1, 1, 1};
        const GLfloat towardViewer[] = {0, 0, 1, 0};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
        glLightfv(GL_LIGHT0, GL_AMBIENT, none);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glLightfv(GL_LIGHT0, GL_SPECULAR, none);
        glLightfv(GL_LIGHT0, GL_POSITION, towardViewer);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
    }

    RGBImage Read() {
        RGBImage image;
        EXPECT_EQ(context->Present(), 0);
        EXPECT_EQ(context->ReadPixels(image), 0);
        return image;
    }

    std::unique_ptr<HeadlessGLContext> context;
};

// --- Pictures ---------------------------------------------------------------------

TEST_F(DrawRoutines, OverallMaterialLitWhereTheViewMatrixPutsTheTriangles) {
    LightFromTheViewer();
    ViewMatrix = kTurnAboutY;
    // Both triangles lie in the world plane x = 0 and face -x, which the view turns
    // toward the viewer: lit fully only if positions and normals go through the view.
    Mesh red;
    red.Add({{0, 0, 0}});
    red.Add({{0, 0, 20}});
    red.Add({{0, 20, 0}});
    GeometryBlock* redBlock = red.Block(MATERIAL_DIFFUSE);
    SetRGBA(redBlock->diffuse, 1, 0, 0);
    Mesh green;
    for (Vec3 corner : {Vec3{0, 0, 30}, Vec3{0, 0, 50}, Vec3{0, 20, 50}})
        green.Add({corner, {-1, 0, 0}}); // smooth: the vertex normals count (it faces +x)
    GeometryBlock* greenBlock = green.Block(MATERIAL_DIFFUSE);
    SetRGBA(greenBlock->diffuse, 0, 1, 0);

    DrawFlatOverall(redBlock);
    DrawSmoothOverall(greenBlock);
    const RGBImage image = Read();

    EXPECT_TRUE(Near(At(image, 12, 8), kRed));    // eye triangle (8,4) (28,4) (8,24)
    EXPECT_TRUE(Near(At(image, 54, 10), kGreen)); // eye triangle (38,4) (58,4) (58,24)
    EXPECT_TRUE(Near(At(image, 25, 20), kBackground));
    EXPECT_TRUE(Near(At(image, 40, 20), kBackground));
    EXPECT_TRUE(Near(At(image, 4, 2), kBackground));
    EXPECT_TRUE(Near(At(image, 60, 40), kBackground));

    // The object's material is gone again afterwards: OpenGL's default diffuse.
    GLfloat diffuse[4] = {};
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    EXPECT_FLOAT_EQ(diffuse[0], 0.8f);
    EXPECT_FLOAT_EQ(diffuse[1], 0.8f);
    EXPECT_FLOAT_EQ(diffuse[3], 1.0f);
    glDisable(GL_LIGHTING);
}

TEST_F(DrawRoutines, CulledTriangleLeavesTheBackground) {
    struct Case {
        const char* what;
        bool away; // the corners reversed: facing +x, which the view turns away
        bool cull;
        bool drawn;
    };
    const Case cases[] = {
        {"facing the viewer, culling", false, true, true},
        {"facing away, culling", true, true, false},
        {"facing away, no culling", true, false, true},
    };
    LightFromTheViewer();
    ViewMatrix = kTurnAboutY;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        glClear(GL_COLOR_BUFFER_BIT);
        Mesh mesh;
        const Vec3 toward[3] = {{0, 0, 0}, {0, 0, 20}, {0, 20, 0}};
        for (int k = 0; k < 3; ++k)
            mesh.Add({toward[c.away ? (3 - k) % 3 : k]});
        // Emission only, so that the colour does not depend on the normal.
        GeometryBlock* block = mesh.Block(MATERIAL_DIFFUSE | MATERIAL_EMISSIVE);
        SetRGBA(block->diffuse, 0, 0, 0);
        SetRGBA(block->emissive, 0, 1, 0);
        block->cullBackFaces = c.cull;
        DrawFlatOverall(block);
        const RGBImage image = Read();
        EXPECT_TRUE(Near(At(image, 12, 8), c.drawn ? kGreen : kBackground));
        EXPECT_TRUE(Near(At(image, 40, 30), kBackground));
    }
    glDisable(GL_LIGHTING);
}

TEST_F(DrawRoutines, PointsShowTheirOwnColoursUnlit) {
    LightFromTheViewer(); // the routine must switch lighting off for the points
    ViewMatrix = kIdentity;
    ViewMatrix[12] = 5;
    ViewMatrix[13] = 3;
    const float records[] = {
        0.5f,  0.5f,  0, 1, 0, 0, // eye (5.5, 3.5): pixel (5, 3)
        10.5f, 0.5f,  0, 0, 1, 0, // pixel (15, 3)
        20.5f, 10.5f, 0, 1, 1, 1, // pixel (25, 13)
    };
    GeometryBlock block{};
    block.flags = GEOMETRY_DRAWABLE;
    block.vertexCount = 3;
    block.stride = 6;
    block.materialFlags = MATERIAL_DIFFUSE; // the records' colours win over it
    SetRGBA(block.diffuse, 1, 0, 1);
    block.vertices = const_cast<float*>(records);

    DrawPoints(&block);
    const RGBImage image = Read();

    EXPECT_TRUE(Near(At(image, 5, 3), kRed));
    EXPECT_TRUE(Near(At(image, 15, 3), kGreen));
    EXPECT_TRUE(Near(At(image, 25, 13), {255, 255, 255}));
    EXPECT_TRUE(Near(At(image, 10, 3), kBackground));
    EXPECT_TRUE(Near(At(image, 6, 3), kBackground));
    EXPECT_TRUE(Near(At(image, 5, 4), kBackground));
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING)) << "the enables were not restored";
    glDisable(GL_LIGHTING);
}

TEST_F(DrawRoutines, PointsWithoutColoursTakeTheDiffuseElseTheAmbient) {
    struct Case {
        uint32_t materialFlags;
        Colour expected;
    };
    const Case cases[] = {
        {MATERIAL_DIFFUSE, {0, 255, 255}},
        {MATERIAL_AMBIENT | MATERIAL_DIFFUSE, {0, 255, 255}},
        {MATERIAL_AMBIENT, {255, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.materialFlags);
        glClear(GL_COLOR_BUFFER_BIT);
        const float records[] = {3.5f, 3.5f, 0, 30.5f, 20.5f, 0};
        GeometryBlock block{};
        block.flags = GEOMETRY_DRAWABLE;
        block.vertexCount = 2;
        block.stride = 3;
        block.materialFlags = c.materialFlags;
        SetRGBA(block.ambient, 1, 1, 0);
        SetRGBA(block.diffuse, 0, 1, 1);
        block.vertices = const_cast<float*>(records);
        DrawPoints(&block);
        const RGBImage image = Read();
        EXPECT_TRUE(Near(At(image, 3, 3), c.expected));
        EXPECT_TRUE(Near(At(image, 30, 20), c.expected));
        EXPECT_TRUE(Near(At(image, 20, 10), kBackground));
    }
}

// --- Calls ------------------------------------------------------------------------

// The recorder sees the engine's calls: the arrays, their draw and what it stands for.
TEST_F(DrawRoutines, CallsAreInterposed) {
    Mesh mesh;
    mesh.AddTriangle({0, 0, 0});
    const std::vector<GLCall> calls = Recorded(DrawFlatOverall, mesh.Block());
    const std::vector<GLCall> draws = Named(calls, "glDrawArrays");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].enums, std::vector<unsigned>{GL_TRIANGLES});
    EXPECT_EQ(draws[0].values, (std::vector<float>{0, 3}));
    const std::vector<GLCall> vertices = Named(OneByOne(calls), "glVertex3fv");
    ASSERT_EQ(vertices.size(), 3u);
    for (const GLCall& call : vertices)
        EXPECT_TRUE(call.fromArrays);

    // Calls made one by one are seen as they are.
    GeometryBlock points{};
    const float records[] = {1, 2, 3};
    points.vertexCount = 1;
    points.stride = 3;
    points.vertices = const_cast<float*>(records);
    const std::vector<GLCall> point = Named(Recorded(DrawPoints, &points), "glVertex3fv");
    ASSERT_EQ(point.size(), 1u);
    EXPECT_FALSE(point[0].fromArrays);
    EXPECT_EQ(point[0].values, (std::vector<float>{1, 2, 3}));
}

// The state a draw may change, as it stands: the capabilities, the array enables, the
// attribute stacks and the material.
std::vector<float> DrawState() {
    std::vector<float> state;
    for (GLenum cap :
         {GL_BLEND, GL_TEXTURE_2D, GL_LIGHTING, GL_DEPTH_TEST, GL_CULL_FACE, GL_COLOR_MATERIAL,
          GL_NORMALIZE, GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY, GL_COLOR_ARRAY})
        state.push_back(glIsEnabled(cap) ? 1.0f : 0.0f);
    GLint depth[2] = {};
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth[0]);
    glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &depth[1]);
    state.insert(state.end(), {float(depth[0]), float(depth[1])});
    for (GLenum pname : {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION, GL_SHININESS}) {
        GLfloat values[4] = {};
        glGetMaterialfv(GL_FRONT, pname, values);
        state.insert(state.end(), values, values + (pname == GL_SHININESS ? 1 : 4));
    }
    return state;
}

// Every routine leaves the state as it found it, whatever it draws; an object with no
// records sends no vertex and sets up no array.
TEST_F(DrawRoutines, EveryRoutineLeavesTheStateAsItFoundIt) {
    std::vector<Subject> routines = TriangleSubjects();
    routines.push_back({"DrawPoints", DrawPoints, false});
    LightFromTheViewer();
    for (const Subject& routine : routines) {
        for (bool empty : {true, false}) {
            SCOPED_TRACE(std::string(routine.name) + (empty ? ", empty" : ", one triangle"));
            Mesh mesh(routine.textured);
            if (!empty) mesh.AddTriangle({5, 5, 5});
            GeometryBlock* block = mesh.Block(kAllParts | MATERIAL_TRANSPARENCY);
            // Points keep a record of their own: a position alone.
            GeometryBlock points{};
            float pointRecords[9] = {5, 5, 5, 6, 5, 5, 5, 6, 5};
            if (routine.draw == DrawPoints) {
                points.stride = 3;
                points.vertexCount = empty ? 0 : 3;
                points.vertices = pointRecords;
                points.materialFlags = MATERIAL_DIFFUSE | MATERIAL_TRANSPARENCY;
                block = &points;
            }
            block->blend = 1;
            SetRGBA(block->diffuse, 0.4f, 0.5f, 0.6f, 0.5f);
            const std::vector<float> before = DrawState();
            const std::vector<GLCall> calls = Recorded(routine.draw, block);
            EXPECT_EQ(DrawState(), before);
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
            if (empty) {
                for (const char* call : {"glVertex3fv", "glDrawArrays", "glVertexPointer"})
                    EXPECT_TRUE(Named(calls, call).empty()) << call;
            }
        }
    }
    glDisable(GL_LIGHTING);
}

TEST_F(DrawRoutines, PositionsAndNormalsGoThroughTheViewMatrix) {
    ViewMatrix = kTurnAboutZ;
    const Vec3 eyePositions[] = {{8, 21, 33}, {3, 21, 33}, {3, 17, 36}};
    const Vec3 eyeNormals[] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    const Vec3 eyeFaceNormal = {0, 0.6f, 0.8f};
    auto fill = [](Mesh& mesh) {
        const Vec3 normals[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        // Edges (0, 5, 0) and (-4, 0, 3): the face normal (0.6, 0, 0.8).
        const Vec3 corners[] = {{1, 2, 3}, {1, 7, 3}, {-3, 7, 6}};
        for (int k = 0; k < 3; ++k)
            mesh.Add({corners[k], normals[k], 0, {0.25f * k, 0.5f}});
    };

    struct Case {
        const char* name;
        DrawRoutine draw;
        bool flat;
        bool textured;
    };
    std::vector<Case> cases;
    for (const Routine& r : kTriangleRoutines)
        cases.push_back({r.name, r.draw, r.flat, false});
    cases.push_back({"DrawTextured", DrawTextured, true, true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh(c.textured);
        fill(mesh);
        GeometryBlock* block = mesh.Block();
        block->cullBackFaces = 1;
        const std::vector<GLCall> calls = Recorded(c.draw, block);
        const std::vector<Effect> vertices = Vertices(calls);
        ASSERT_EQ(vertices.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const Effect& v = vertices[k];
            EXPECT_TRUE(Near(v.Position(), eyePositions[k]));
            // Flat: every vertex has the face normal of the triangle.
            EXPECT_TRUE(Near(v.Normal(), c.flat ? eyeFaceNormal : eyeNormals[k]));
            if (c.textured) {
                EXPECT_TRUE(Near(v.TexCoord(), std::array<float, 2>{0.25f * k, 0.5f}));
            }
        }
        for (const char* matrixCall : {"glLoadMatrixf", "glMultMatrixf", "glPushMatrix"})
            EXPECT_TRUE(Named(calls, matrixCall).empty()) << matrixCall;
    }
}

// The facing value is the z of the triangle's face normal in eye space; the view here
// maps a world normal (nx, ny, nz) to eye z = -nx.
TEST_F(DrawRoutines, CullingTestsTheEyeFacingOfTheFaceNormal) {
    struct Case {
        const char* what;
        Vec3 faceNormal;
        bool cull;
        bool drawn;
    };
    const Case cases[] = {
        {"toward the viewer", {-1, 0, 0}, true, true},
        {"away", {1, 0, 0}, true, false},
        {"edge-on: exactly 0", {0, 0, 1}, true, true},
        {"edge-on from y: exactly 0", {0, 1, 0}, true, true},
        {"just below 0", {1e-7f, 0, 1}, true, false},
        {"toward in eye space, world z negative", {-0.7f, 0, -0.7f}, true, true},
        {"away in eye space, world z positive", {0.7f, 0, 0.7f}, true, false},
        {"away without culling", {1, 0, 0}, false, true},
    };
    std::vector<Subject> routines = TriangleSubjects();

    ViewMatrix = kTurnAboutY;
    for (const Subject& routine : routines) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(routine.name) + ", " + c.what);
            Mesh mesh(routine.textured);
            mesh.AddTriangle({0, 0, 0}, c.faceNormal);
            mesh.AddTriangle({0, 0, 0}, {-1, 0, 0}); // always drawn
            GeometryBlock* block = mesh.Block(MATERIAL_DIFFUSE);
            block->cullBackFaces = c.cull;
            const std::vector<GLCall> calls = Recorded(routine.draw, block);
            EXPECT_EQ(Named(calls, "glVertex3fv").size(), c.drawn ? 6u : 3u);
        }
    }
}

// In a perspective view the facing is taken toward the eye from the first record's eye
// position, here (5, 0, -10) (the face normals made unit, as the records give them): a
// face turned a little from the view axis but toward the eye is kept, one turned toward
// the axis but away from the eye is culled.
TEST_F(DrawRoutines, PerspectiveCullingTestsTheWayToTheEye) {
    struct Case {
        const char* what;
        Vec3 faceNormal;
        bool perspective;
        bool drawn;
    };
    const Case cases[] = {
        {"toward the eye, away from the axis", {-1, 0, -0.2f}, true, true},
        {"same face, parallel view", {-1, 0, -0.2f}, false, false},
        {"away from the eye, toward the axis", {1, 0, 0.2f}, true, false},
        {"same face, parallel view", {1, 0, 0.2f}, false, true},
        {"edge-on to the eye", {2, 0, 1}, true, true},
    };
    ViewMatrix = kIdentityMatrix;
    ViewMatrix[12] = 5;
    ViewMatrix[14] = -10;
    for (const Routine& r : kTriangleRoutines) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(r.name) + ", " + c.what);
            PerspectiveView = c.perspective;
            Mesh mesh;
            const float length =
                std::sqrt(c.faceNormal[0] * c.faceNormal[0] + c.faceNormal[2] * c.faceNormal[2]);
            mesh.AddTriangle({0, 0, 0}, {c.faceNormal[0] / length, 0, c.faceNormal[2] / length});
            mesh.AddTriangle({0, 0, 0}, {0, 0, 1}); // always drawn
            GeometryBlock* block = mesh.Block(MATERIAL_DIFFUSE);
            block->cullBackFaces = 1;
            const std::vector<GLCall> calls = Recorded(r.draw, block);
            EXPECT_EQ(Named(calls, "glVertex3fv").size(), c.drawn ? 6u : 3u);
        }
    }
    PerspectiveView = false;
}

// Keys are given per record, three to a triangle.
TEST_F(DrawRoutines, MaterialIsAppliedWhenTheKeyChanges) {
    struct Case {
        const char* what;
        DrawRoutine draw;
        std::vector<int> keys;
        const char* expected;
    };
    const Case cases[] = {
        {"per face: the same key on adjacent triangles is set once",
         DrawFlatPerFace,
         {5, 5, 5, 5, 5, 5, 7, 7, 7, 7, 7, 7, 5, 5, 5},
         "d5 n v v v n v v v d7 n v v v n v v v d5 n v v v"},
        {"per face, smooth",
         DrawSmoothPerFace,
         {5, 5, 5, 5, 5, 5, 7, 7, 7},
         "d5 n v n v n v n v n v n v d7 n v n v n v"},
        {"per face: only the first record's key counts",
         DrawFlatPerFace,
         {0, 9, 9, 0, 3, 3},
         "d0 n v v v n v v v"},
        {"per vertex: key 0 on the first record is applied",
         DrawFlatPerVertex,
         {0, 0, 0},
         "d0 n v v v"},
        {"per vertex, smooth: key 0 first",
         DrawSmoothPerVertex,
         {0, 0, 0, 0, 3, 3},
         "d0 n v n v n v n v d3 n v n v"},
        {"per vertex, flat: the normal follows the first record's material",
         DrawFlatPerVertex,
         {1, 2, 2, 2, 1, 2},
         "d1 n v d2 v v n v d1 v d2 v"},
        {"indexes above 256, per face",
         DrawFlatPerFace,
         {300, 300, 300, 301, 301, 301},
         "d300 n v v v d301 n v v v"},
        {"indexes above 256, per vertex",
         DrawSmoothPerVertex,
         {300, 301, 301, 301, 300, 300},
         "d300 n v d301 n v n v n v d300 n v n v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh mesh;
        for (size_t i = 0; i < c.keys.size(); i += 3)
            mesh.AddTriangle({c.keys[i], c.keys[i + 1], c.keys[i + 2]});
        EXPECT_EQ(Stream(Recorded(c.draw, mesh.Block(MATERIAL_DIFFUSE))), c.expected);
    }
}

// Material indexes of a large mesh: 2000 triangles, the first half with material 300,
// the rest with 301, each with its own coordinates.
TEST_F(DrawRoutines, MaterialIndexesAbove256OfALargeMeshAreToldApart) {
    for (DrawRoutine draw :
         {DrawFlatPerFace, DrawSmoothPerFace, DrawFlatPerVertex, DrawSmoothPerVertex}) {
        Mesh mesh;
        for (int t = 0; t < 2000; ++t) {
            const int key = t < 1000 ? 300 : 301;
            mesh.AddTriangle({key, key, key});
        }
        const std::vector<GLCall> diffuse =
            Named(Recorded(draw, mesh.Block(MATERIAL_DIFFUSE)), "glMaterialfv");
        ASSERT_EQ(diffuse.size(), 2u);
        EXPECT_TRUE(SameValues(diffuse[0], {MaterialValue(300, SLOT_DIFFUSE),
                                            MaterialValue(300, SLOT_DIFFUSE + 1),
                                            MaterialValue(300, SLOT_DIFFUSE + 2), 1.0f}));
        EXPECT_TRUE(SameValues(diffuse[1], {MaterialValue(301, SLOT_DIFFUSE),
                                            MaterialValue(301, SLOT_DIFFUSE + 1),
                                            MaterialValue(301, SLOT_DIFFUSE + 2), 1.0f}));
    }
}

// The material parts of the stream (its tokens other than n and v), sorted.
std::string PartsApplied(const std::string& stream) {
    std::vector<std::string> parts;
    std::istringstream in(stream);
    for (std::string token; in >> token;)
        if (token != "n" && token != "v") parts.push_back(token);
    std::sort(parts.begin(), parts.end());
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : " ") + part;
    return text;
}

TEST_F(DrawRoutines, KeyChangeAppliesTheFlaggedParts) {
    struct Case {
        uint32_t parts;
        const char* expected; // sorted
    };
    const Case cases[] = {
        {kAllParts, "a5 d5 e5 h5 s5"},
        {MATERIAL_DIFFUSE | MATERIAL_EMISSIVE, "d5 e5"},
        {MATERIAL_AMBIENT | MATERIAL_SHININESS, "a5 h5"},
        {MATERIAL_SPECULAR, "s5"},
        {MATERIAL_TRANSPARENCY, ""},
    };
    for (DrawRoutine draw : {DrawFlatPerFace, DrawFlatPerVertex}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.parts);
            Mesh mesh;
            mesh.AddTriangle({5, 5, 5});
            EXPECT_EQ(PartsApplied(Stream(Recorded(draw, mesh.Block(c.parts)))), c.expected);
        }
    }

    // Each part from its own slots, with alpha 1 for the colours.
    Mesh mesh;
    mesh.AddTriangle({5, 5, 5});
    const std::vector<GLCall> calls = Recorded(DrawSmoothPerFace, mesh.Block(kAllParts));
    const std::map<unsigned, int> slots = {{GL_AMBIENT, SLOT_AMBIENT},
                                           {GL_DIFFUSE, SLOT_DIFFUSE},
                                           {GL_SPECULAR, SLOT_SPECULAR},
                                           {GL_EMISSION, SLOT_EMISSIVE}};
    const std::vector<GLCall> colours = Named(calls, "glMaterialfv");
    ASSERT_EQ(colours.size(), 4u);
    std::set<unsigned> seen;
    for (const GLCall& colour : colours) {
        EXPECT_EQ(colour.enums[0], unsigned(GL_FRONT_AND_BACK));
        ASSERT_EQ(slots.count(colour.enums[1]), 1u) << Describe(colour);
        seen.insert(colour.enums[1]);
        const int slot = slots.at(colour.enums[1]);
        EXPECT_TRUE(SameValues(colour, {MaterialValue(5, slot), MaterialValue(5, slot + 1),
                                        MaterialValue(5, slot + 2), 1.0f}));
    }
    EXPECT_EQ(seen.size(), 4u);
    const std::vector<GLCall> shininess = Named(calls, "glMaterialf");
    ASSERT_EQ(shininess.size(), 1u);
    EXPECT_EQ(shininess[0].enums[0], unsigned(GL_FRONT_AND_BACK));
    EXPECT_TRUE(SameValues(shininess[0], {128.0f * MaterialValue(5, SLOT_SHININESS)}));
}

// A shininess of 0..1 is OpenGL's exponent 0..128, scaled by the shininess setting and
// kept inside what OpenGL takes; the block's and the records' alike.
TEST_F(DrawRoutines, ShininessBecomesTheExponentOfTheSetting) {
    struct Case {
        float shininess, adjust, exponent;
    };
    const Case cases[] = {
        {0.2f, 0.0f, 25.6f},  {0.2f, 0.8f, 25.6f}, // the setting's default: the scene's own
        {0.5f, -0.3f, 44.8f}, {1.0f, -1.0f, 0.0f}, {1.5f, 0.0f, 128.0f},
        {-0.1f, 0.0f, 0.0f},  {0.5f, -2.0f, 0.0f}, {std::nanf(""), 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.shininess) + " " + std::to_string(c.adjust));
        SetShininessAdjust(c.adjust);
        EXPECT_NEAR(ShininessExponent(c.shininess), c.exponent, 1e-4f);
        Mesh mesh;
        mesh.AddTriangle({5, 5, 5});
        GeometryBlock* block = mesh.Block(MATERIAL_SHININESS);
        block->shininess = c.shininess;
        const std::vector<GLCall> overall = Named(Recorded(DrawFlatOverall, block), "glMaterialf");
        ASSERT_EQ(overall.size(), 1u);
        EXPECT_NEAR(overall[0].values[0], c.exponent, 1e-4f);
        mesh.floats[size_t(mesh.p) + SLOT_SHININESS] = c.shininess;
        const std::vector<GLCall> perFace = Named(Recorded(DrawFlatPerFace, block), "glMaterialf");
        ASSERT_EQ(perFace.size(), 1u);
        EXPECT_NEAR(perFace[0].values[0], c.exponent, 1e-4f);
    }
    SetShininessAdjust(0.0f);
}

TEST_F(DrawRoutines, OverallMaterialComesFromTheBlockBeforeTheTriangles) {
    for (DrawRoutine draw : {DrawFlatOverall, DrawSmoothOverall}) {
        Mesh mesh;
        mesh.AddTriangle({5, 5, 5}); // the records' materials are not used
        mesh.AddTriangle({6, 6, 6});
        GeometryBlock* block = mesh.Block(kAllParts);
        SetRGBA(block->ambient, 0.1f, 0.2f, 0.3f, 0.5f);
        SetRGBA(block->diffuse, 0.4f, 0.5f, 0.6f, 0.5f);
        SetRGBA(block->specular, 0.7f, 0.8f, 0.9f, 0.5f);
        SetRGBA(block->emissive, 0.3f, 0.2f, 0.1f, 0.5f);
        block->shininess = 0.25f;
        const std::vector<GLCall> calls = OneByOne(Recorded(draw, block));
        // Each part set once, from the block, before the first vertex.
        const std::map<std::string, std::vector<float>> expected = {
            {"glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT)", {0.1f, 0.2f, 0.3f, 0.5f}},
            {"glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE)", {0.4f, 0.5f, 0.6f, 0.5f}},
            {"glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR)", {0.7f, 0.8f, 0.9f, 0.5f}},
            {"glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION)", {0.3f, 0.2f, 0.1f, 0.5f}},
            {"glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS)", {32.0f}}, // 128 x 0.25
        };
        std::map<std::string, int> set;
        bool vertexSent = false;
        for (const GLCall& call : calls) {
            vertexSent = vertexSent || call.name == "glVertex3fv";
            if (call.name != "glMaterialfv" && call.name != "glMaterialf") continue;
            const std::string what = Describe(call);
            EXPECT_FALSE(vertexSent) << what << " after the first vertex";
            ++set[what];
            ASSERT_EQ(expected.count(what), 1u) << what;
            EXPECT_TRUE(SameValues(call, expected.at(what)));
        }
        EXPECT_TRUE(vertexSent);
        EXPECT_EQ(set.size(), expected.size());
        for (const auto& [what, count] : set)
            EXPECT_EQ(count, 1) << what;
    }
}

// --- The same as one call per vertex ----------------------------------------------

// The routines as plain immediate mode: glBegin, then per triangle the cull test and per
// record the key test, the normal and the position, one call each; glEnd.
namespace reference {

enum class Keys { Overall, PerFace, PerVertex };

void SendPosition(const Matrix4& m, const float* v) {
    float eye[3] = {
        m[0] * v[0] + m[4] * v[1] + m[8] * v[2] + m[12],
        m[1] * v[0] + m[5] * v[1] + m[9] * v[2] + m[13],
        m[2] * v[0] + m[6] * v[1] + m[10] * v[2] + m[14],
    };
    glVertex3fv(eye);
}

void SendNormal(const Matrix4& m, const float* n) {
    float eye[3] = {
        m[0] * n[0] + m[4] * n[1] + m[8] * n[2],
        m[1] * n[0] + m[5] * n[1] + m[9] * n[2],
        m[2] * n[0] + m[6] * n[1] + m[10] * n[2],
    };
    glNormal3fv(eye);
}

void Colour(GLenum pname, const float* rgb) {
    const float rgba[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, pname, rgba);
}

void KeyTest(const GeometryBlock* b, const float* record, int* lastKey) {
    const int key = int(record[b->positionOffset + SLOT_MATERIAL]);
    if (key == *lastKey) return;
    const float* q = record + b->positionOffset;
    if (b->materialFlags & MATERIAL_AMBIENT) Colour(GL_AMBIENT, q + SLOT_AMBIENT);
    if (b->materialFlags & MATERIAL_DIFFUSE) Colour(GL_DIFFUSE, q + SLOT_DIFFUSE);
    if (b->materialFlags & MATERIAL_SPECULAR) Colour(GL_SPECULAR, q + SLOT_SPECULAR);
    if (b->materialFlags & MATERIAL_SHININESS)
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, ShininessExponent(q[SLOT_SHININESS]));
    if (b->materialFlags & MATERIAL_EMISSIVE) Colour(GL_EMISSION, q + SLOT_EMISSIVE);
    *lastKey = key;
}

bool Culled(const GeometryBlock* b, const float* record) {
    float n[3];
    TriangleFaceNormal(record + b->positionOffset, size_t(b->stride), n);
    const Matrix4& m = ViewMatrix;
    if (!b->cullBackFaces) return false;
    if (!PerspectiveView) return m[2] * n[0] + m[6] * n[1] + m[10] * n[2] < 0.0f;
    const float* v = record + b->positionOffset;
    float e[3], ne[3];
    for (int i = 0; i < 3; ++i) {
        e[i] = m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2] + m[12 + i];
        ne[i] = m[i] * n[0] + m[4 + i] * n[1] + m[8 + i] * n[2];
    }
    return -(ne[0] * e[0] + ne[1] * e[1] + ne[2] * e[2]) < 0.0f;
}

// The block's one material and its blending, around what an overall routine sends.
void BeginOverall(const GeometryBlock* b) {
    if (b->materialFlags) {
        glPushAttrib(GL_LIGHTING_BIT);
        if (b->materialFlags & MATERIAL_AMBIENT)
            glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, b->ambient);
        if (b->materialFlags & MATERIAL_DIFFUSE)
            glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, b->diffuse);
        if (b->materialFlags & MATERIAL_SPECULAR)
            glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, b->specular);
        if (b->materialFlags & MATERIAL_EMISSIVE)
            glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, b->emissive);
        if (b->materialFlags & MATERIAL_SHININESS)
            glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, ShininessExponent(b->shininess));
    }
    if (b->blend) glEnable(GL_BLEND);
}

void EndOverall(const GeometryBlock* b) {
    if (b->blend) glDisable(GL_BLEND);
    if (b->materialFlags) glPopAttrib();
}

template <Keys keys, bool flat> void Draw(GeometryBlock* b) {
    const Matrix4 m = ViewMatrix;
    const int p = b->positionOffset;
    if (keys == Keys::Overall) {
        BeginOverall(b);
    } else {
        if (b->blend) glEnable(GL_BLEND);
        if (b->materialFlags) glPushAttrib(GL_LIGHTING_BIT);
    }
    int lastKey = -1;
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < b->vertexCount; i += 3) {
        const float* first = b->vertices + size_t(i) * b->stride;
        if (Culled(b, first)) continue;
        if (keys == Keys::PerFace) KeyTest(b, first, &lastKey);
        for (int k = 0; k < 3; ++k) {
            const float* record = first + k * b->stride;
            if (keys == Keys::PerVertex) KeyTest(b, record, &lastKey);
            if (!flat)
                SendNormal(m, record + p + SLOT_NORMAL);
            else if (k == 0)
                SendNormal(m, FaceNormalOf(b, i / 3).data());
            SendPosition(m, record + p);
        }
    }
    glEnd();
    EndOverall(b);
}

// Lit with the block's materials, which the texture modulates; flat.
template <Keys keys> void DrawTextured(GeometryBlock* b) {
    const Matrix4 m = ViewMatrix;
    const int p = b->positionOffset;
    if (keys == Keys::Overall) {
        BeginOverall(b);
    } else {
        if (b->blend) glEnable(GL_BLEND);
        if (b->materialFlags) glPushAttrib(GL_LIGHTING_BIT);
    }
    glEnable(GL_TEXTURE_2D);
    int lastKey = -1;
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < b->vertexCount; i += 3) {
        const float* first = b->vertices + size_t(i) * b->stride;
        if (Culled(b, first)) continue;
        if (keys == Keys::PerFace) KeyTest(b, first, &lastKey);
        for (int k = 0; k < 3; ++k) {
            const float* record = first + k * b->stride;
            if (keys == Keys::PerVertex) KeyTest(b, record, &lastKey);
            if (k == 0) SendNormal(m, FaceNormalOf(b, i / 3).data());
            glTexCoord2fv(record + p + SLOT_TEXCOORD);
            SendPosition(m, record + p);
        }
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
    EndOverall(b);
}

} // namespace reference

// DrawTextured on blocks whose records carry their materials, per face or per vertex.
void DrawTexturedPerFace(GeometryBlock* b) {
    b->flags |= GEOMETRY_MATERIAL_PER_FACE;
    DrawTextured(b);
}

void DrawTexturedPerVertex(GeometryBlock* b) {
    b->flags |= GEOMETRY_MATERIAL_PER_VERTEX;
    DrawTextured(b);
}

struct Pair {
    const char* name;
    DrawRoutine draw;
    DrawRoutine reference;
    bool textured;
    bool perRecord;
};

const Pair kPairs[] = {
    {"DrawFlatOverall", DrawFlatOverall, reference::Draw<reference::Keys::Overall, true>, false,
     false},
    {"DrawSmoothOverall", DrawSmoothOverall, reference::Draw<reference::Keys::Overall, false>,
     false, false},
    {"DrawFlatPerFace", DrawFlatPerFace, reference::Draw<reference::Keys::PerFace, true>, false,
     true},
    {"DrawSmoothPerFace", DrawSmoothPerFace, reference::Draw<reference::Keys::PerFace, false>,
     false, true},
    {"DrawFlatPerVertex", DrawFlatPerVertex, reference::Draw<reference::Keys::PerVertex, true>,
     false, true},
    {"DrawSmoothPerVertex", DrawSmoothPerVertex, reference::Draw<reference::Keys::PerVertex, false>,
     false, true},
    {"DrawTextured", DrawTextured, reference::DrawTextured<reference::Keys::Overall>, true,
     false},
    {"DrawTextured per face", DrawTexturedPerFace,
     reference::DrawTextured<reference::Keys::PerFace>, true, true},
    {"DrawTextured per vertex", DrawTexturedPerVertex,
     reference::DrawTextured<reference::Keys::PerVertex>, true, true},
};

// Deterministic numbers for the random meshes, the same on every machine.
struct Numbers {
    std::mt19937 engine;
    explicit Numbers(uint32_t seed) : engine(seed) {}
    float Uniform(float low, float high) {
        return low + (high - low) * float(engine() >> 8) * (1.0f / 16777216.0f);
    }
    bool Chance(float p) { return Uniform(0, 1) < p; }
    uint32_t Below(uint32_t n) { return engine() % n; }
};

Vec3 Direction(Numbers& r) {
    Vec3 v = {r.Uniform(-1, 1), r.Uniform(-1, 1), r.Uniform(-1, 1)};
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length < 1e-3f) return {0, 0, 1};
    return {v[0] / length, v[1] / length, v[2] / length};
}

// Triangles in and around a 64 x 48 picture, with runs of materials that change now and
// then, in a per-vertex mesh sometimes within a triangle; some face away (culled when
// the block asks), a few are edge-on.
Mesh RandomMesh(uint32_t seed, int triangles, bool textured, bool mixed) {
    Numbers r(seed);
    Mesh mesh(textured);
    int key = int(r.Below(4));
    for (int t = 0; t < triangles; ++t) {
        if (r.Chance(0.15f)) key = int(r.Below(6));
        // Edge-on under the identity view: all three corners at one x.
        const bool edgeOn = r.Chance(0.05f);
        const Vec3 centre = {r.Uniform(-4, 68), r.Uniform(-4, 52), r.Uniform(-40, 40)};
        for (int k = 0; k < 3; ++k) {
            Record record;
            const float x = r.Uniform(-6, 6);
            record.position = {centre[0] + (edgeOn ? 0.0f : x), centre[1] + r.Uniform(-6, 6),
                               centre[2] + r.Uniform(-6, 6)};
            record.normal = Direction(r);
            record.key = mixed && r.Chance(0.1f) ? int(r.Below(6)) : key;
            record.texCoord = {r.Uniform(0, 1), r.Uniform(0, 1)};
            mesh.Add(record);
        }
    }
    return mesh;
}

// A view that turns and moves the mesh a little, so that no product is trivial.
Matrix4 RandomView(uint32_t seed) {
    Numbers r(seed);
    const float a = r.Uniform(-0.3f, 0.3f), b = r.Uniform(-0.3f, 0.3f);
    const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    // Ry(b) Rx(a), then a move.
    return {{cb, 0, -sb, 0, sb * sa, ca, cb * sa, 0, sb * ca, -sa, cb * ca, 0, r.Uniform(-2, 2),
             r.Uniform(-2, 2), r.Uniform(-3, 3), 1}};
}

::testing::AssertionResult SameTriangles(const Drawn& actual, const Drawn& expected) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << actual.size() - 1 << " triangles instead of " << expected.size() - 1;
    for (size_t i = 0; i < actual.size(); ++i)
        if (actual[i] != expected[i])
            return ::testing::AssertionFailure()
                   << (i + 1 == actual.size() ? std::string("the state left")
                                              : "triangle " + std::to_string(i) + " in order")
                   << " differs";
    return ::testing::AssertionSuccess();
}

// Every routine against its one-call-per-vertex copy: the same triangles, each with the
// same positions, normals and texture coordinates, bit for bit, and the same material in
// force, in whatever order they go, and the same current normal and texture coordinate
// afterwards. Small meshes, and meshes large enough to be cut into chunks that several
// threads transform; drawn more than once, so that the chunks of one draw meet the
// leftovers of the last.
TEST_F(DrawRoutines, SameTrianglesAsOneCallPerVertex) {
    constexpr uint32_t kParts = MATERIAL_AMBIENT | MATERIAL_DIFFUSE | MATERIAL_SPECULAR |
                                MATERIAL_SHININESS | MATERIAL_EMISSIVE;
    const int sizes[] = {1, 2, 7, 300, 2048, 2049, 12000};
    uint32_t seed = 1;
    for (const Pair& pair : kPairs) {
        for (int triangles : sizes) {
            for (int variant = 0; variant < 4; ++variant, ++seed) {
                SCOPED_TRACE(std::string(pair.name) + ", " + std::to_string(triangles) +
                             " triangles, variant " + std::to_string(variant));
                Mesh mesh = RandomMesh(seed, triangles, pair.textured, pair.perRecord);
                const uint32_t parts[] = {kParts, MATERIAL_DIFFUSE,
                                          MATERIAL_DIFFUSE | MATERIAL_TRANSPARENCY, 0};
                GeometryBlock* block = mesh.Block(parts[variant]);
                block->cullBackFaces = variant % 2 == 0;
                block->blend = variant == 2;
                SetRGBA(block->ambient, 0.1f, 0.2f, 0.3f, 0.5f);
                SetRGBA(block->diffuse, 0.4f, 0.5f, 0.6f, 0.5f);
                SetRGBA(block->specular, 0.7f, 0.8f, 0.9f, 0.5f);
                SetRGBA(block->emissive, 0.3f, 0.2f, 0.1f, 0.5f);
                block->shininess = 0.25f;
                ViewMatrix = RandomView(seed);
                const Drawn expected = DrawnTriangles(Recorded(pair.reference, block));
                for (int round = 0; round < 2; ++round) {
                    const Drawn drawn = DrawnTriangles(Recorded(pair.draw, block));
                    ASSERT_TRUE(SameTriangles(drawn, expected)) << "round " << round;
                }
            }
        }
    }
}

// Objects of one material go as vertex arrays in runs, far fewer draws than triangles;
// objects with per-record materials go one call per vertex (see the top of the file).
TEST_F(DrawRoutines, OneMaterialGoesInRunsOfVertexArrays) {
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.name);
        Mesh mesh = RandomMesh(7, 20000, pair.textured, false);
        GeometryBlock* block = mesh.Block(MATERIAL_DIFFUSE);
        block->cullBackFaces = 1;
        const std::vector<GLCall> calls = Recorded(pair.draw, block);
        const size_t draws = Named(calls, "glDrawArrays").size();
        if (pair.perRecord) {
            EXPECT_EQ(draws, 0u);
        } else {
            EXPECT_GT(draws, 0u);
            EXPECT_LE(draws, 20000u / 1000);
        }
        size_t vertices = 0;
        for (const GLCall& call : calls) {
            if (call.name != "glVertex3fv") continue;
            ++vertices;
            ASSERT_EQ(call.fromArrays, !pair.perRecord);
        }
        EXPECT_GT(vertices, 0u);
    }
}

// The same pictures as one call per vertex, lit from the front and from behind (two-sided
// lighting, a local viewer, as the program lights its scenes), with depth: every pixel
// the same byte for byte.
TEST_F(DrawRoutines, SamePicturesAsOneCallPerVertex) {
    const GLfloat dim[] = {0.2f, 0.2f, 0.2f, 1};
    const GLfloat white[] = {1, 1, 1, 1};
    const GLfloat fromAbove[] = {0.3f, 0.5f, 1, 0};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, dim);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_SPECULAR, white);
    glLightfv(GL_LIGHT0, GL_POSITION, fromAbove);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const unsigned char checker[] = {255, 40, 40, 40, 255, 40, 40, 40, 255, 255, 255, 40};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, checker);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    uint32_t seed = 100;
    for (const Pair& pair : kPairs) {
        for (int triangles : {300, 5000}) {
            for (int variant = 0; variant < 2; ++variant, ++seed) {
                SCOPED_TRACE(std::string(pair.name) + ", " + std::to_string(triangles) +
                             " triangles, variant " + std::to_string(variant));
                Mesh mesh = RandomMesh(seed, triangles, pair.textured, pair.perRecord);
                GeometryBlock* block =
                    mesh.Block(variant ? MATERIAL_DIFFUSE | MATERIAL_TRANSPARENCY : kAllParts);
                for (size_t f = size_t(mesh.p) + SLOT_AMBIENT; f < mesh.floats.size();
                     f += size_t(mesh.stride)) {
                    // Colours in 0..1 and a shininess OpenGL takes.
                    for (int slot = 0; slot < SLOT_EMISSIVE + 3 - SLOT_AMBIENT; ++slot)
                        mesh.floats[f + size_t(slot)] =
                            std::fmod(mesh.floats[f + size_t(slot)] * 0.37f, 1.0f);
                    mesh.floats[f + SLOT_SHININESS - SLOT_AMBIENT] *= 100.0f;
                }
                block->cullBackFaces = variant == 0;
                block->blend = variant == 1;
                SetRGBA(block->ambient, 0.3f, 0.2f, 0.1f, 0.6f);
                SetRGBA(block->diffuse, 0.4f, 0.7f, 0.6f, 0.6f);
                SetRGBA(block->specular, 0.5f, 0.5f, 0.5f, 0.6f);
                SetRGBA(block->emissive, 0.0f, 0.1f, 0.2f, 0.6f);
                block->shininess = 0.3f;
                ViewMatrix = RandomView(seed);

                RGBImage pictures[2];
                DrawRoutine routines[2] = {pair.reference, pair.draw};
                for (int i = 0; i < 2; ++i) {
                    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                    routines[i](block);
                    pictures[i] = Read();
                }
                ASSERT_EQ(pictures[0].pixels.size(), pictures[1].pixels.size());
                size_t differing = 0, background = 0;
                for (size_t i = 0; i < pictures[0].pixels.size(); i += 3) {
                    differing +=
                        std::memcmp(&pictures[0].pixels[i], &pictures[1].pixels[i], 3) != 0;
                    background += pictures[0].pixels[i] == 0 && pictures[0].pixels[i + 1] == 0 &&
                                  pictures[0].pixels[i + 2] == 255;
                }
                EXPECT_EQ(differing, 0u);
                EXPECT_LT(background, size_t(kWidth * kHeight) * 3 / 4) << "little is drawn";
            }
        }
    }
    glDeleteTextures(1, &texture);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
}

// An object larger than the arrays' window goes in several windows: the same picture,
// every kept triangle sent once, and the same current normal afterwards.
TEST_F(DrawRoutines, HugeObjectsGoInWindowsWithTheSamePicture) {
    LightFromTheViewer();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    const int triangles = 600000; // two windows
    Numbers r(3);
    Mesh mesh;
    mesh.floats.reserve(size_t(triangles) * 3 * size_t(mesh.stride));
    for (int t = 0; t < triangles; ++t) {
        const Vec3 centre = {r.Uniform(0, 64), r.Uniform(0, 48), r.Uniform(-40, 40)};
        const int key = t / 150000;
        for (int k = 0; k < 3; ++k) {
            Record record;
            record.position = {centre[0] + r.Uniform(-1, 1), centre[1] + r.Uniform(-1, 1),
                               centre[2] + r.Uniform(-1, 1)};
            record.normal = Direction(r);
            record.key = key;
            mesh.Add(record);
        }
    }
    for (size_t f = size_t(mesh.p) + SLOT_DIFFUSE; f < mesh.floats.size(); f += size_t(mesh.stride))
        for (int c = 0; c < 3; ++c)
            mesh.floats[f + size_t(c)] = 0.2f + 0.2f * float(c) + 0.1f * mesh.floats[f + size_t(c)];
    GeometryBlock* block = mesh.Block(MATERIAL_DIFFUSE);
    block->cullBackFaces = 1;
    ViewMatrix = RandomView(5);
    size_t kept = 0;
    for (int t = 0; t < triangles; ++t) {
        const Vec3 n = FaceNormalOf(block, t);
        kept += !(ViewMatrix[2] * n[0] + ViewMatrix[6] * n[1] + ViewMatrix[10] * n[2] < 0.0f);
    }
    for (const Pair& pair : kPairs) {
        if (pair.textured) continue;
        SCOPED_TRACE(pair.name);
        RGBImage pictures[2];
        float normals[2][3];
        DrawRoutine routines[2] = {pair.reference, pair.draw};
        for (int i = 0; i < 2; ++i) {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glNormal3f(0, 0, 0);
            routines[i](block);
            glGetFloatv(GL_CURRENT_NORMAL, normals[i]);
            pictures[i] = Read();
        }
        EXPECT_TRUE(pictures[0].pixels == pictures[1].pixels);
        EXPECT_EQ(std::memcmp(normals[0], normals[1], sizeof normals[0]), 0);
        if (!pair.perRecord) {
            SetArraysWrittenOut(false);
            size_t sent = 0;
            for (const GLCall& call : Named(Recorded(pair.draw, block), "glDrawArrays"))
                sent += size_t(call.values[1]);
            SetArraysWrittenOut(true);
            EXPECT_EQ(sent, kept * 3);
        }
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
}

} // namespace
