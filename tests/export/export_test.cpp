// lumvane-render --export and --thumbnail, checked on what independent readers find in
// the files: a fixture with one object of every kind (tests/fixtures/export/scene.wrl)
// in each format, the scenes that are refused, and thumbnails.
#include "export/export_support.h"
#include "render/settings.h"
#include "vrml/scene_context.h"

#include <png.h>

#include <cmath>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
using exporting::LoadGLTF;

// Runs the render program with export or thumbnail arguments, then judges the exit code, the text
// on stderr and the files left in the test's folder. A test that reads a file back first asserts
// that the run returned 0, since the readers would otherwise fail for a less telling reason.
// Several runs within one test share the folder, so what a run wrote is found by comparing its
// file names before and after. Expected names, colours and positions are those of the fixture
// scene, and a change to that scene has to be matched here. The refusals and the thumbnail use
// small scenes written on the spot.
const std::string kScene = LUMVANE_FIXTURES "/export/scene.wrl";

class ExportTest : public support::RenderProgramTest {
  protected:
    // Hands the result back unchecked: the caller has to test the code before it opens the output.
    // A relative output name is looked up under the test's folder afterwards.
    support::ProgramResult Export(const std::string& out, const std::string& scene = kScene) {
        return Run({"--quiet", "--export", out, scene});
    }
    // The files of the folder, its hidden ones included.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        // The iterator does not descend, so a subfolder counts as one name. Comparing two such
        // sets shows files that came or went, but not a file that was overwritten.
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    void WriteScene(const std::string& name, const std::string& text) const {
        // The stream is a temporary that closes at the end of the statement, so the whole text is
        // in the file before the program is started on it.
        std::ofstream(folder / name) << text;
    }
};

// Takes the first node of that name, or null. The pointer leads into the model, which must outlive
// it.
const tinygltf::Node* NodeNamed(const tinygltf::Model& model, const std::string& name) {
    for (const tinygltf::Node& node : model.nodes)
        if (node.name == name) return &node;
    return nullptr;
}

const tinygltf::Primitive& PrimitiveOf(const tinygltf::Model& model, const std::string& name) {
    const tinygltf::Node* node = NodeNamed(model, name);
    // EXPECT does not stop the test, so a value must still be returned. A missing node falls back
    // to mesh 0, while a node without a mesh has index -1, which becomes a huge size_t and makes
    // at() throw. Either way the test fails without reading out of bounds.
    EXPECT_TRUE(node && node->mesh >= 0) << name;
    return model.meshes.at(size_t(node ? node->mesh : 0)).primitives.at(0);
}

const tinygltf::Material& MaterialOf(const tinygltf::Model& model, const std::string& name) {
    // A primitive without a material has index -1, and at() then throws instead of returning some
    // other object's material.
    return model.materials.at(size_t(PrimitiveOf(model, name).material));
}

// Widens to double so that a colour compares directly with the vectors written in the tests. The
// exact comparison works because components such as 0 and 1 have no rounding in either type.
std::vector<double> Colour(const float* rgb) {
    return {double(rgb[0]), double(rgb[1]), double(rgb[2])};
}

// Every format holds the same triangles, and lists on stderr what it leaves out.
TEST_F(ExportTest, EveryFormatHoldsTheSameTrianglesAndSaysWhatItLeftOut) {
    struct Case {
        const char* file;
        std::vector<std::string> written; // besides the file itself
        // Pieces of text that must occur in stderr. Further items reported there do not fail the
        // test.
        std::vector<std::string> leftOut;
    };
    const Case cases[] = {
        {"scene.glb", {}, {"1 text", "1 light"}},
        {"scene.gltf", {"scene.bin", "scene_texture0.png"}, {"1 text", "1 light"}},
        {"scene.obj",
         {"scene.mtl", "scene_texture0.png"},
         {"1 point set", "2 cameras", "1 text", "1 light"}},
        {"scene.stl",
         {},
         {"1 line set", "1 point set", "materials (", "the colours of 2 objects",
          "the textures of 1 object", "2 cameras", "the names of 6 objects", "1 text"}},
        {"scene.ply",
         {},
         {"1 line set", "1 point set", "diffuse colours are written as vertex colours",
          "the textures of 1 object", "2 cameras", "1 text"}},
    };
    // Filled by the first case, the .glb, and the measure for the later ones. A change to the
    // order of the cases changes which format is the reference.
    exporting::Triangles first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Taken anew for each format because earlier outputs may still be there. For example, the
        // .gltf and .obj cases both name scene_texture0.png: once it exists, the set can't show
        // whether the second export wrote it again.
        const std::set<std::string> before = Files();
        const support::ProgramResult result = Export(c.file);
        ASSERT_EQ(result.code, 0) << result.err;
        std::set<std::string> expected = before;
        expected.insert(c.file);
        expected.insert(c.written.begin(), c.written.end());
        EXPECT_EQ(Files(), expected) << "the files written, no temporary one left";
        for (const std::string& item : c.leftOut)
            EXPECT_NE(result.err.find(item), std::string::npos) << item << " in\n" << result.err;
        const exporting::Triangles read = exporting::ReadTriangles(folder / c.file);
        if (first.count == 0) first = read;
        // Cube 12, two faces each of the three face sets, the sphere's and the cone's.
        EXPECT_GT(read.count, 18);
        EXPECT_EQ(read.count, first.count);
        for (int i = 0; i < 3; ++i) {
            // The tolerance is absolute, unlike an exact count: coordinates may lose digits on
            // their way through a format, triangles may not.
            EXPECT_NEAR(read.boxMin[i], first.boxMin[i], 1e-4);
            EXPECT_NEAR(read.boxMax[i], first.boxMax[i], 1e-4);
        }
    }
    // Without the unchosen LOD child (the cone stands at x = 7) and with the cube's corners.
    EXPECT_FLOAT_EQ(first.boxMax[0], 7.0f);
    EXPECT_FLOAT_EQ(first.boxMin[1], -2.0f);
}

// glTF, binary and with its files beside it: valid, and holding the objects by their
// DEF names (of the LOD only the child the first view chooses), the materials, colours,
// the texture and the cameras.
TEST_F(ExportTest, GLTFHoldsNamesMaterialsColoursTexturesAndCameras) {
    for (const char* file : {"scene.glb", "scene.gltf"}) {
        SCOPED_TRACE(file);
        const support::ProgramResult result = Export(file);
        ASSERT_EQ(result.code, 0) << result.err;
        // Without the validator this macro skips and returns from the test, so none of the checks
        // below run and the second file is not tried. A validation error, in contrast, is recorded
        // and the checks go on.
        EXPECT_VALID_GLTF({folder / file}, folder);
        const tinygltf::Model model = LoadGLTF(folder / file);

        // The comparison is with the full set, so an unnamed node or an extra object fails it too.
        // Two nodes sharing one name would count once.
        std::set<std::string> names;
        for (const tinygltf::Node& node : model.nodes)
            names.insert(node.name);
        EXPECT_EQ(names,
                  (std::set<std::string>{"RedBox", "GlassSphere", "FaceColours", "CornerColours",
                                         "Picture", "Wire", "Dots", "NearChild", "Front", "Top"}));

        const tinygltf::Material& red = MaterialOf(model, "RedBox");
        EXPECT_EQ(red.pbrMetallicRoughness.baseColorFactor, (std::vector<double>{1, 0, 0, 1}));
        EXPECT_EQ(red.emissiveFactor, (std::vector<double>{0.25, 0, 0}));
        EXPECT_EQ(red.alphaMode, "OPAQUE");
        // Shinier than the default material (shininess 0.8 against 0.2): smoother.
        EXPECT_LT(red.pbrMetallicRoughness.roughnessFactor,
                  MaterialOf(model, "NearChild").pbrMetallicRoughness.roughnessFactor);
        const tinygltf::Material& glass = MaterialOf(model, "GlassSphere");
        EXPECT_EQ(glass.alphaMode, "BLEND");
        EXPECT_FLOAT_EQ(float(glass.pbrMetallicRoughness.baseColorFactor[3]), 0.5f);

        // Per face: the first triangle green, the second yellow; per vertex: each corner.
        const std::vector<float> faces = exporting::AccessorFloats(
            model, PrimitiveOf(model, "FaceColours").attributes.at("COLOR_0"));
        // Two triangles of three corners with three floats each make 18. The corners are not
        // shared between the triangles, which is what lets each face keep a colour of its own; the
        // count also shows that the colour has no alpha component.
        ASSERT_EQ(faces.size(), 18u);
        for (int v = 0; v < 6; ++v)
            EXPECT_EQ(Colour(&faces[size_t(v) * 3]),
                      v < 3 ? (std::vector<double>{0, 1, 0}) : (std::vector<double>{1, 1, 0}));
        const tinygltf::Primitive& corners = PrimitiveOf(model, "CornerColours");
        const std::vector<float> cornerColours =
            exporting::AccessorFloats(model, corners.attributes.at("COLOR_0"));
        const std::vector<float> cornerPositions =
            exporting::AccessorFloats(model, corners.attributes.at("POSITION"));
        // Looks each vertex up by its position, so the test does not depend on the order of the
        // vertices. The position (-2, -2, z) gives x = 1 and y = 0 and must be green; rounding
        // absorbs small errors in the coordinates.
        for (size_t v = 0; v < cornerPositions.size() / 3; ++v) {
            // Corner (x, y) of the square at (-3, -2) has colour (x=1,y=0) green, (1,1)
            // blue, (0,1) white, (0,0) red.
            const int x = int(std::lround(cornerPositions[v * 3] + 3));
            const int y = int(std::lround(cornerPositions[v * 3 + 1] + 2));
            const std::vector<double> expected = x == 0 && y == 0   ? std::vector<double>{1, 0, 0}
                                                 : x == 1 && y == 0 ? std::vector<double>{0, 1, 0}
                                                 : x == 1 && y == 1 ? std::vector<double>{0, 0, 1}
                                                                    : std::vector<double>{1, 1, 1};
            EXPECT_EQ(Colour(&cornerColours[v * 3]), expected) << "corner " << x << " " << y;
        }

        // The 2 x 2 texture, bottom row red and green: the picture's corner at the origin
        // samples red.
        const tinygltf::Primitive& picture = PrimitiveOf(model, "Picture");
        // The material names a texture and the texture names an image, so two lookups lead to the
        // pixels. The index is -1 when there is no base colour texture, hence the assertion before
        // it is used.
        const int texture = model.materials.at(size_t(picture.material))
                                .pbrMetallicRoughness.baseColorTexture.index;
        ASSERT_GE(texture, 0);
        const tinygltf::Image& image =
            model.images.at(size_t(model.textures.at(size_t(texture)).source));
        ASSERT_EQ(image.width, 2);
        ASSERT_EQ(image.height, 2);
        // The texel address below counts four bytes a texel and two texels a row, so the size and
        // the component count must hold first.
        ASSERT_EQ(image.component, 4);
        const std::vector<float> uv =
            exporting::AccessorFloats(model, picture.attributes.at("TEXCOORD_0"));
        const std::vector<float> at =
            exporting::AccessorFloats(model, picture.attributes.at("POSITION"));
        // Counts the vertices that were really sampled: without it, the loop would pass if no
        // vertex stood at the picture's corner. There may be more than one, as triangles can
        // repeat a corner.
        int origins = 0;
        for (size_t v = 0; v < at.size() / 3; ++v) {
            if (at[v * 3] != 0.0f || at[v * 3 + 1] != 3.0f) continue;
            ++origins;
            // Turns a texture coordinate into a texel; min keeps the coordinate 1.0 inside the
            // image. With uv (0, 1), x is 0 and y is min(1, 2) = 1, so the texel starts at byte (1
            // * 2 + 0) * 4 = 8, in the bottom row, since glTF counts v downwards from the top.
            const int x = std::min(1, int(uv[v * 2] * 2)), y = std::min(1, int(uv[v * 2 + 1] * 2));
            const unsigned char* texel = &image.image[size_t(y * 2 + x) * 4];
            EXPECT_EQ(std::vector<int>(texel, texel + 3), (std::vector<int>{255, 0, 0}));
        }
        EXPECT_GT(origins, 0);

        EXPECT_EQ(PrimitiveOf(model, "Wire").mode, TINYGLTF_MODE_LINE);
        const tinygltf::Primitive& dots = PrimitiveOf(model, "Dots");
        EXPECT_EQ(dots.mode, TINYGLTF_MODE_POINTS);
        EXPECT_EQ(model.accessors.at(size_t(dots.attributes.at("POSITION"))).count, 4u);
        // The unlit extension makes a viewer show the base colour as it is, without lighting.
        EXPECT_EQ(model.materials.at(size_t(dots.material)).extensions.count("KHR_materials_unlit"),
                  1u);

        const tinygltf::Node* front = NodeNamed(model, "Front");
        const tinygltf::Node* top = NodeNamed(model, "Top");
        // Both pointers and both camera indices are used below; a node without a camera has index
        // -1.
        ASSERT_TRUE(front && top && front->camera >= 0 && top->camera >= 0);
        EXPECT_EQ(front->translation, (std::vector<double>{0, 0, 12}));
        const tinygltf::Camera& perspective = model.cameras.at(size_t(front->camera));
        EXPECT_EQ(perspective.type, "perspective");
        // Radians: a quarter of pi, or 45 degrees from bottom to top.
        EXPECT_NEAR(perspective.perspective.yfov, 0.785398, 1e-6);
        const tinygltf::Camera& orthographic = model.cameras.at(size_t(top->camera));
        EXPECT_EQ(orthographic.type, "orthographic");
        // Half the height of the view, which is thus 10 units high.
        EXPECT_FLOAT_EQ(float(orthographic.orthographic.ymag), 5.0f);
        ASSERT_EQ(top->rotation.size(), 4u); // a quarter turn about -x
        // The quaternion is stored as x, y, z, w. Half of the 90 degrees gives a sine and cosine
        // of about 0.7071, and the minus sign makes a camera that looks along -z look down along
        // -y. The squares of x and w already add up to 1, so y and z need no check.
        EXPECT_NEAR(top->rotation[0], -std::sqrt(0.5), 1e-5);
        EXPECT_NEAR(top->rotation[3], std::sqrt(0.5), 1e-5);
    }
}

// The normals the viewer shows: smooth shading takes the smoothed normals (on a sphere,
// nearly the way from its centre), flat shading the face normals; the cube's faces meet
// beyond the crease angle and stay flat either way.
TEST_F(ExportTest, NormalsAreTheOnesTheShadingSettingShows) {
    for (const int smooth : {1, 0}) {
        SCOPED_TRACE(smooth ? "smooth" : "flat");
        // Starts from the defaults in each round, so the two profiles differ in the shading alone.
        // The setting reaches the program only through the saved file, named by --settings.
        ASSERT_EQ(SetDefaultSettings(), 0);
        GetSceneContext()->settings.smoothShading = smooth;
        ASSERT_EQ(SaveSettings((folder / "profile.cfg").c_str()), 0);
        const support::ProgramResult result = Run(
            {"--quiet", "--settings", (folder / "profile.cfg").string(), "--export", "scene.glb",
             kScene});
        ASSERT_EQ(result.code, 0) << result.err;
        const tinygltf::Model model = LoadGLTF(folder / "scene.glb");
        const tinygltf::Primitive& sphere = PrimitiveOf(model, "GlassSphere");
        const std::vector<float> p =
            exporting::AccessorFloats(model, sphere.attributes.at("POSITION"));
        const std::vector<float> n =
            exporting::AccessorFloats(model, sphere.attributes.at("NORMAL"));
        // One index v serves both arrays below, so they must be equally long.
        ASSERT_EQ(p.size(), n.size());
        int radial = 0, sameInFace = 0;
        for (size_t v = 0; v < p.size() / 3; ++v) {
            const float out[3] = {p[v * 3] - 3, p[v * 3 + 1], p[v * 3 + 2]}; // centre (3, 0, 0)
            const float length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
            const float dot =
                (out[0] * n[v * 3] + out[1] * n[v * 3 + 1] + out[2] * n[v * 3 + 2]) / length;
            // Counts normals that point away from the centre, within about 2.6 degrees (the cosine
            // is above 0.999).
            radial += dot > 0.999f;
            // The first corner of the triangle that v belongs to: for v = 7 it is 7 - 1 = 6. This
            // relies on every three vertices in a row forming one triangle.
            const size_t first = v - v % 3;
            sameInFace += std::equal(&n[v * 3], &n[v * 3] + 3, &n[first * 3]);
        }
        const int vertices = int(p.size() / 3);
        if (smooth) {
            EXPECT_GT(radial, vertices * 9 / 10);
            // The first corner of each triangle equals itself, so a third of the vertices is
            // counted even when all normals differ. The limit of one half therefore leaves little
            // room for faces with a single normal.
            EXPECT_LT(sameInFace, vertices / 2);
        } else {
            // In flat shading all three corners carry the face's normal, without exception.
            EXPECT_EQ(sameInFace, vertices);
            EXPECT_LT(radial, vertices / 10);
        }
        const tinygltf::Primitive& box = PrimitiveOf(model, "RedBox");
        const std::vector<float> boxNormals =
            exporting::AccessorFloats(model, box.attributes.at("NORMAL"));
        for (size_t v = 0; v < boxNormals.size() / 3; ++v) {
            const float* q = &boxNormals[v * 3];
            // For a normal of length 1 the absolute components add up to 1 only when it lies along
            // an axis: (0, -1, 0) gives 1, while (0.6, 0.8, 0) gives 1.4.
            EXPECT_FLOAT_EQ(std::fabs(q[0]) + std::fabs(q[1]) + std::fabs(q[2]), 1.0f) << v;
        }
    }
}

// OBJ as tinyobjloader reads it: groups by DEF name, the materials with the texture's
// file beside, the lines, and the vertex colours.
TEST_F(ExportTest, OBJHoldsGroupsMaterialsTexturesLinesAndColours) {
    const support::ProgramResult result = Export("scene.obj");
    ASSERT_EQ(result.code, 0) << result.err;
    tinyobj::ObjReader reader;
    ASSERT_TRUE(reader.ParseFromFile((folder / "scene.obj").string())) << reader.Error();
    const auto& shapes = reader.GetShapes();
    const auto& materials = reader.GetMaterials();
    const auto& attrib = reader.GetAttrib();
    // Returns a reference, as the spelled-out return type demands; a copy would leave callers with
    // pointers into a temporary. An unknown name is recorded as a failure and answered with the
    // first group, so that the test can go on.
    auto shape = [&](const std::string& name) -> const tinyobj::shape_t& {
        for (const tinyobj::shape_t& s : shapes)
            if (s.name == name) return s;
        ADD_FAILURE() << "no group " << name;
        return shapes.at(0);
    };
    auto material = [&](const std::string& name) -> const tinyobj::material_t& {
        // The material of the group's first face stands for the whole group. A face without a
        // material has id -1, for which at() throws.
        return materials.at(size_t(shape(name).mesh.material_ids.at(0)));
    };
    // Both calls return the same material, so the two pointers span one array of three floats.
    EXPECT_EQ(std::vector<float>(material("RedBox").diffuse, material("RedBox").diffuse + 3),
              (std::vector<float>{1, 0, 0}));
    EXPECT_FLOAT_EQ(material("RedBox").emission[0], 0.25f);
    EXPECT_FLOAT_EQ(material("GlassSphere").dissolve, 0.5f);
    const std::string texture = material("Picture").diffuse_texname;
    ASSERT_FALSE(texture.empty());
    std::ifstream png(folder / texture, std::ios::binary);
    // The array starts as zeros, so a missing or shorter file fails the comparison too. The first
    // byte of a PNG is not a letter; the three after it spell the name.
    char signature[4] = {};
    png.read(signature, 4);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG") << texture;
    // tinyobjloader drops a group of lines that another group follows: the lines are
    // counted in the text, the "l" statements of group Wire.
    std::ifstream obj(folder / "scene.obj");
    int wireLines = 0;
    bool inWire = false;
    for (std::string line; std::getline(obj, line);) {
        // Each group statement switches the state: "g Wire" turns counting on and the next "g "
        // line turns it off. A call of rfind with position 0 tests only the start of the line.
        if (line.rfind("g ", 0) == 0) inWire = line == "g Wire";
        if (inWire && line.rfind("l ", 0) == 0) ++wireLines;
    }
    EXPECT_EQ(wireLines, 3);
    // Per-face colours: the face set's first triangle is green; the red box is red.
    ASSERT_FALSE(attrib.colors.empty());
    auto colourOf = [&](const std::string& name, size_t corner) {
        // Colours lie in step with the vertices, three floats each, so a corner's vertex index
        // finds its colour: vertex 4 has floats 12 to 14.
        const size_t v = size_t(shape(name).mesh.indices.at(corner).vertex_index);
        return std::vector<float>(&attrib.colors[v * 3], &attrib.colors[v * 3] + 3);
    };
    EXPECT_EQ(colourOf("FaceColours", 0), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(colourOf("RedBox", 0), (std::vector<float>{1, 0, 0}));
}

// PLY as Assimp reads it: the vertex colours of the per-face colours and of the
// materials, which PLY does not keep as such.
TEST_F(ExportTest, PLYHoldsTheColours) {
    const support::ProgramResult result = Export("scene.ply");
    ASSERT_EQ(result.code, 0) << result.err;
    // The importer owns the scene it reads, so it has to live as long as the scene and its meshes
    // are used.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile((folder / "scene.ply").string(), 0);
    ASSERT_TRUE(scene) << importer.GetErrorString();
    // A set of whole colours makes the check independent of meshes and vertex order. Components
    // come as floats from 0 to 1 and are rounded back to bytes, so that 1.0 becomes 255.
    std::set<std::vector<int>> colours;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        ASSERT_TRUE(mesh->HasVertexColors(0));
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const aiColor4D& c = mesh->mColors[0][v];
            colours.insert({int(std::lround(c.r * 255)), int(std::lround(c.g * 255)),
                            int(std::lround(c.b * 255))});
        }
    }
    // These colours must be present, whichever object they come from; others may be there as well.
    for (const std::vector<int>& expected : std::vector<std::vector<int>>{
             {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255}, {255, 255, 255}})
        EXPECT_EQ(colours.count(expected), 1u)
            << expected[0] << " " << expected[1] << " " << expected[2];
}

// Only a scene with nothing the format holds is refused, and then nothing is written.
TEST_F(ExportTest, NothingToWriteIsRefusedAndLeavesNoFile) {
    WriteScene("lines.wrl", "#VRML V1.0 ascii\nSeparator { Coordinate3 { point [ 0 0 0, 1 0 0 ] }\n"
                            "IndexedLineSet { coordIndex [ 0, 1 ] } }\n");
    WriteScene("empty.wrl", "#VRML V1.0 ascii\nSeparator { }\n");
    WriteScene("text.wrl", "#VRML V1.0 ascii\nAsciiText { string \"only words\" }\n");
    struct Case {
        std::vector<std::string> args;
        // In the cases below, 1 stands for an export that could not be done and 2 for a command
        // line that is not accepted.
        int code;
        const char* message;
        const char* notWritten; // a file that must not appear, or null
    };
    const Case cases[] = {
        {{"--export", "lines.stl", "lines.wrl"}, 1, "nothing to write", "lines.stl"},
        {{"--export", "lines.obj", "lines.wrl"}, 0, "", nullptr}, // OBJ holds lines
        {{"--export", "empty.glb", "empty.wrl"}, 1, "nothing to write", "empty.glb"},
        {{"--export", "text.gltf", "text.wrl"}, 1, "not written: 1 text", "text.bin"},
        {{"--export", "scene.xyz", "lines.wrl"}, 1, "unknown format", "scene.xyz"},
        {{"--export", "no/folder/scene.glb", "lines.wrl"}, 1, "cannot write", "scene.glb"},
        {{"--export", "x.glb", "--out", "x.png", "lines.wrl"}, 2, "usage", "x.glb"},
        {{"--thumbnail", "0", "lines.wrl", "t.png"}, 2, "usage", "t.png"},
        {{"--thumbnail", "64", "lines.wrl"}, 2, "usage", "t.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // A case that succeeds leaves its file behind, so each case is compared with the folder as
        // it found it.
        const std::set<std::string> before = Files();
        std::vector<std::string> args = {"--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const support::ProgramResult result = Run(args);
        EXPECT_EQ(result.code, c.code) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        if (c.code != 0) {
            // Covers files beside the main one as well, such as the .bin of a .gltf, and anything
            // temporary.
            EXPECT_EQ(Files(), before);
        }
        if (c.notWritten) {
            EXPECT_FALSE(fs::exists(folder / c.notWritten));
        }
    }
}

struct RGBA {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    // Rows follow one another without padding, four bytes a pixel, from the top. In a picture 48
    // wide, At(24, 24) starts at byte (24 * 48 + 24) * 4 = 4704. The range is not checked, so the
    // caller must know the size.
    const unsigned char* At(int x, int y) const { return &pixels[size_t(y * width + x) * 4]; }
};

RGBA ReadRGBA(const fs::path& file) {
    png_image image{};
    // libpng refuses the structure unless its version is set and the rest is zero before the first
    // call.
    image.version = PNG_IMAGE_VERSION;
    RGBA out;
    EXPECT_TRUE(png_image_begin_read_from_file(&image, file.c_str())) << file;
    // The file's own kind: a picture with an alpha channel.
    EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, unsigned(PNG_FORMAT_FLAG_ALPHA));
    // Set after the header is read, to ask for 8-bit RGBA whatever the file holds, and after the
    // check above, which needs the file's own format. The buffer size below is computed from this
    // format: 48 by 48 pixels take 9216 bytes.
    image.format = PNG_FORMAT_RGBA;
    out.width = int(image.width);
    out.height = int(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 stands for rows without gaps, as At expects. No background colour is
    // needed because the alpha channel is kept.
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr));
    return out;
}

// A thumbnail: the first view, as large as asked, on a transparent background.
TEST_F(ExportTest, ThumbnailIsTheFirstViewOnATransparentBackground) {
    // The emissive red shows at full strength without any light, so the colour checks do not hang
    // on how the scene is lit.
    WriteScene("red.wrl", "#VRML V1.0 ascii\nSeparator { Material { diffuseColor 1 0 0 "
                          "emissiveColor 1 0 0 } Cube { } }\n");
    const support::ProgramResult result = Run({"--quiet", "--thumbnail", "48", "red.wrl", "t.png"});
    ASSERT_EQ(result.code, 0) << result.err;
    const RGBA picture = ReadRGBA(folder / "t.png");
    ASSERT_EQ(picture.width, 48);
    ASSERT_EQ(picture.height, 48);
    EXPECT_EQ(picture.At(0, 0)[3], 0) << "the background shows through";
    // The cube stands around the middle of the picture and must be opaque there. The colour is
    // held to limits and not to exact values, which leaves room for differences in rendering.
    const unsigned char* centre = picture.At(24, 24);
    EXPECT_EQ(centre[3], 255);
    EXPECT_GT(centre[0], 200);
    EXPECT_LT(centre[1], 60);
}

} // namespace
