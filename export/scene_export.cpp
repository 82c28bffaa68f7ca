/*
 * Turns the loaded scene into a file of one of five formats, chosen by the ending of the output's
 * name. ExportSceneTo has the drawn objects, textures and cameras gathered into an ExportScene,
 * reduces that to what the format can hold, and passes it to a writer from a separately loaded
 * module. The writer fills a temporary folder, whose files are moved into place only after it
 * succeeds. Meshes refer to materials and materials to images by index, so whoever drops or merges
 * entries must renumber the references. The int functions return 0 for success, apart from the
 * index lookups.
 */
#include "export/scene_export.h"
#include "export/writers_module.h"

#include "geometry/draw_routines.h"
#include "geometry/render_object.h"
#include "render/camera.h"
#include "render/light_nodes.h"
#include "render/normal_smoothing.h"
#include "render/shading_mode.h"
#include "vrml/scene_records.h"
#include "vrml/scene_view.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// What the frame draws with when an object names no material part of its own.
constexpr float kDefaultDiffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};
constexpr float kDefaultShininess = 0.2f;

// The Phong exponent the viewer lights with, as a glTF roughness: the exponent's
// Beckmann-like width sqrt(2 / (n + 2)), whose square root is the perceptual roughness.
float RoughnessOf(const GeometryBlock& g) {
    const float shininess = g.materialFlags & MATERIAL_SHININESS ? g.shininess : kDefaultShininess;
    const float exponent = ShininessExponent(shininess);
    // An exponent of 6 gives 2/8 = 0.25, then 0.5, then a roughness of about 0.71; an exponent of
    // 30 gives 2/32, then 0.25, then 0.5. An exponent of 0 gives exactly 1, glTF's upper limit.
    return std::sqrt(std::sqrt(2.0f / (exponent + 2.0f)));
}

// Clamps to 0..1. The comparison is written so that NaN fails it and becomes 0.
float Unit(float value) {
    return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
}

// The block's own material; with colours in the records the base colour is white, so
// that the vertex colours show as they are.
ExportMaterial MaterialOf(const GeometryBlock& g, bool vertexColours, bool unlit) {
    ExportMaterial m;
    const float* diffuse = kDefaultDiffuse;
    // The block's diffuse colour comes first. Without one, an unlit block takes its ambient colour
    // or else white, and a lit block keeps the default grey.
    if (g.materialFlags & MATERIAL_DIFFUSE)
        diffuse = g.diffuse;
    else if (unlit && (g.materialFlags & MATERIAL_AMBIENT))
        diffuse = g.ambient;
    else if (unlit)
        diffuse = nullptr; // points keep OpenGL's current colour: white
    for (int i = 0; i < 3; ++i)
        m.baseColour[i] = vertexColours ? 1.0f : diffuse ? Unit(diffuse[i]) : 1.0f;
    // Read from the block rather than through the pointer above, which may by now be null or point
    // at the ambient or default colour. The value is an opacity: 1 is solid.
    m.baseColour[3] = g.materialFlags & MATERIAL_TRANSPARENCY ? Unit(g.diffuse[3]) : 1.0f;
    if (g.materialFlags & MATERIAL_EMISSIVE)
        for (int i = 0; i < 3; ++i)
            m.emissive[i] = Unit(g.emissive[i]);
    m.roughness = RoughnessOf(g);
    // A block marked for blending that is nevertheless fully opaque is written as opaque.
    m.blend = g.blend != 0 && m.baseColour[3] < 1.0f;
    m.doubleSided = g.cullBackFaces == 0;
    m.unlit = unlit;
    return m;
}

// Equal materials are written once; scenes of many objects share a few.
using MaterialFields = std::array<float, 12>;
using MaterialIndex = std::map<MaterialFields, int>;

// Returns the index of an equal material or appends this one. The candidate index is the list's
// present size, so it is right only while the map and the scene are used together. Fields compare
// exactly; colours that differ in the last bit stay two materials. A field added to ExportMaterial
// has to join the key, or materials that differ only there would be merged.
int AddMaterial(ExportScene& scene, MaterialIndex& index, const ExportMaterial& m) {
    const MaterialFields key = {m.baseColour[0],      m.baseColour[1], m.baseColour[2],
                                m.baseColour[3],      m.emissive[0],   m.emissive[1],
                                m.emissive[2],        m.roughness,     float(m.blend),
                                float(m.doubleSided), float(m.unlit),  float(m.image)};
    const auto [at, added] = index.emplace(key, int(scene.materials.size()));
    if (added) scene.materials.push_back(m);
    return at->second;
}

void PushThree(std::vector<float>& to, const float* v) {
    to.insert(to.end(), v, v + 3);
}

// A unit normal; a zero or broken one (degenerate faces) becomes the fallback.
void PushNormal(std::vector<float>& to, const float* n, const float* fallback) {
    float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Negated so that a NaN length is caught too; an infinite one fails the second test. The
    // fallback is tried with no fallback of its own, so the recursion goes one level deep at most
    // and ends with (0, 0, 1).
    if (!(length > 1e-12f) || !std::isfinite(length)) {
        if (fallback && fallback != n) return PushNormal(to, fallback, nullptr);
        const float up[3] = {0, 0, 1};
        return PushThree(to, up);
    }
    const float unit[3] = {n[0] / length, n[1] / length, n[2] / length};
    PushThree(to, unit);
}

void PushColour(std::vector<float>& to, const float* c) {
    const float unit[3] = {Unit(c[0]), Unit(c[1]), Unit(c[2])};
    PushThree(to, unit);
}

// Triangles as the routine the frame calls draws them: textured ones (with textures on)
// with face normals and their texture coordinates, the others with the face normal
// (flat) or the vertex normals (smooth), and the first record's colour for the whole
// face (per-face materials) or each record's (per-vertex).
void GatherTriangles(const GeometryBlock& g, bool textured, ExportMesh& mesh, bool* colours) {
    const int p = g.positionOffset;
    const size_t stride = size_t(g.stride);
    // A block whose smooth and flat routines are the same counts as flat, even though its current
    // routine equals the smooth one.
    const bool smooth = !textured && g.draw == g.drawSmooth && g.drawSmooth != g.drawFlat;
    // The flat routine tells how the records carry colours, whichever routine is drawing now;
    // hence the test on drawFlat and not on draw. Textured blocks take no colours from their
    // records.
    const bool perFace = !textured && g.drawFlat == DrawFlatPerFace;
    const bool perVertex = !textured && g.drawFlat == DrawFlatPerVertex;
    *colours = (perFace || perVertex) && (g.materialFlags & MATERIAL_DIFFUSE);
    const size_t n = size_t(g.vertexCount);
    mesh.positions.reserve(n * 3);
    mesh.normals.reserve(n * 3);
    if (*colours) mesh.colours.reserve(n * 3);
    if (textured) mesh.texCoords.reserve(n * 2);
    float faceNormal[3];
    for (size_t v = 0; v < n; ++v) {
        // Points at the position inside the record, not at the record's start: with a stride of 8
        // and an offset of 2, vertex 3 begins at float 26. The SLOT_ offsets used on it count from
        // there.
        const float* record = g.vertices + v * stride + p;
        // Computed at the first corner and kept for the other two: the normal found at vertex 3
        // also serves 4 and 5.
        if (v % 3 == 0) TriangleFaceNormal(record, stride, faceNormal);
        PushThree(mesh.positions, record);
        // A broken vertex normal falls back to the face's. For flat faces both arguments are the
        // same pointer, so a degenerate face goes straight to (0, 0, 1).
        PushNormal(mesh.normals, smooth ? record + SLOT_NORMAL : faceNormal, faceNormal);
        // MaterialPartOf is given the start of the record, without the position offset. With
        // per-face colours v - v % 3 leads back to the first corner: vertex 5 reads record 3.
        if (*colours)
            PushColour(
                mesh.colours,
                MaterialPartOf(&g, g.vertices + (perFace ? v - v % 3 : v) * stride, SLOT_DIFFUSE));
        if (textured) {
            // Stored as the scene has them, with t running upwards; the glTF writer turns t round
            // itself.
            mesh.texCoords.push_back(record[SLOT_TEXCOORD]);
            mesh.texCoords.push_back(record[SLOT_TEXCOORD + 1]);
        }
    }
}

// Lit lines carry a normal and, per vertex, a material; unlit lines and points a
// colour each (points of one colour take the block's).
void GatherLinesOrPoints(const GeometryBlock& g, bool lit, ExportMesh& mesh, bool* colours) {
    const int p = g.positionOffset;
    const size_t stride = size_t(g.stride);
    // Lit lines have colours of their own only if the block says so in its flags and also has a
    // diffuse part; otherwise the block's material colours them all.
    const bool perVertex =
        lit && (g.flags & GEOMETRY_MATERIAL_PER_VERTEX) && (g.materialFlags & MATERIAL_DIFFUSE);
    *colours = lit ? perVertex : stride == 6;
    for (int32_t v = 0; v < g.vertexCount; ++v) {
        const float* record = g.vertices + size_t(v) * stride + p;
        PushThree(mesh.positions, record);
        // A line has no face to borrow a normal from, so a broken one becomes (0, 0, 1).
        if (lit) PushNormal(mesh.normals, record + SLOT_NORMAL, nullptr);
        // An unlit record of six floats is a position followed by its colour, hence the 3. Records
        // of another length have no colour, and the block's material supplies it.
        if (*colours) PushColour(mesh.colours, lit ? record + SLOT_DIFFUSE : record + 3);
    }
}

// The image of a texture object, read once however many objects take it; -1 when it
// cannot be read.
int ImageOf(ExportScene& scene, std::map<int32_t, int>& images, const SceneContext* context,
            int32_t textureObject) {
    auto found = images.find(textureObject);
    if (found != images.end()) return found->second;
    ExportImage image;
    int index = -1;
    // This may read the pixels back from OpenGL, so the whole gathering has to run where the
    // drawing thread's context is current.
    if (ReadTextureImage(context->objects[textureObject], image) == 0) {
        scene.images.push_back(std::move(image));
        index = int(scene.images.size() - 1);
    }
    // A failure is remembered as -1 as well, so an unreadable texture is not tried again for each
    // object that uses it.
    images[textureObject] = index;
    return index;
}

void GatherCameras(const SceneContext* context, ExportScene& scene) {
    const float radius = FramedRadius(context);
    float centre[3];
    for (int i = 0; i < 3; ++i)
        centre[i] = context->sceneCentre[i].load(std::memory_order_relaxed);
    for (int32_t i = 0; i < context->cameraCount; ++i) {
        const CameraRecord& record = context->cameras[i];
        ExportCamera camera;
        if (record.defName) camera.name = record.defName;
        camera.orthographic = record.kind == CAMERA_ORTHOGRAPHIC;
        std::memcpy(camera.position, record.position, sizeof camera.position);
        const float* r = record.orientation;
        RotationQuaternion(r[0], r[1], r[2], r[3], camera.rotation);
        camera.heightAngle = record.heightAngle;
        camera.height = record.height;
        // The planes hold the scene's sphere from wherever the camera stands.
        float distance = 0;
        for (int k = 0; k < 3; ++k)
            distance += (centre[k] - record.position[k]) * (centre[k] - record.position[k]);
        distance = std::sqrt(distance);
        // Seen from 10 away, a radius of 2 gives a far plane of 14 and a near plane of 6. From 1
        // away, inside the sphere, far is 5 and the difference is negative, so near becomes 5/2000
        // = 0.0025; the ratio of the planes never passes 2000 here.
        camera.farPlane = distance + 2 * radius;
        camera.nearPlane = std::max(camera.farPlane / 2000.0f, distance - 2 * radius);
        // An empty scene with the camera at its centre would give two planes at 0; these lines
        // make them 0.001 and 2. Both tests are negated so that NaN is replaced too.
        if (!(camera.nearPlane > 0)) camera.nearPlane = 0.001f;
        if (!(camera.farPlane > camera.nearPlane)) camera.farPlane = camera.nearPlane * 2000;
        scene.cameras.push_back(camera);
    }
}

std::string Lowered(std::string text) {
    // The cast matters: std::tolower is undefined for the negative values a plain char may have.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EndsWith(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    // The length is tested first, because for a shorter text the subtraction would wrap round and
    // compare would throw.
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// Positions through the matrix, normals through its turn (made unit length again: the
// matrix of an instance turns and scales alike on all axes).
void MoveMesh(const float* m, ExportMesh& mesh) {
    // The matrix is stored by columns, with the translation in elements 12 to 14. The coordinates
    // are copied before the loop since it overwrites them in place. With a scale of 2 and a shift
    // of 5 along x, the point (1, 0, 0) goes to (7, 0, 0).
    for (size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
        float* p = &mesh.positions[i];
        const float x = p[0], y = p[1], z = p[2];
        for (int r = 0; r < 3; ++r)
            p[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r];
    }
    for (size_t i = 0; i + 2 < mesh.normals.size(); i += 3) {
        float* n = &mesh.normals[i];
        const float x = n[0], y = n[1], z = n[2];
        float q[3];
        // Directions take no translation. A scale of 2 makes the normal (1, 0, 0) into (2, 0, 0),
        // and the division below restores its length.
        for (int r = 0; r < 3; ++r)
            q[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z;
        const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        for (int r = 0; r < 3; ++r)
            n[r] = length > 0 ? q[r] / length : q[r];
    }
}

} // namespace

// Fills the scene from the context. It returns 1 only without a context or before the scene is
// ready; a scene that draws nothing returns 0 and stays empty, which ExportSceneTo reports
// separately. It is not a plain read: it applies the shading setting, may run the smoothing pass
// and chooses levels of detail.
int GatherScene(SceneContext* context, ExportScene& scene) {
    if (!context || !context->sceneReady.load(std::memory_order_acquire)) return 1;
    if (!context->objects || !context->drawOrder) return 0; // nothing drawn
    // The normals the viewer shows once its smoothing pass is done, drawn by the
    // routine the shading setting picks.
    ApplyShadingMode();
    // Both steps come before the loop, because GatherTriangles reads the block's current routine
    // and its vertex normals straight from the records.
    if (StartSmoothing() == 0) WaitForSmoothing();
    const bool texturesEnabled = context->settings.texturesEnabled != 0;
    const bool levelsOfDetail = context->lodCount > 0;
    // The levels are chosen for the current camera, so the export holds the ones that suit the
    // present view and leaves out the rest.
    if (levelsOfDetail) {
        Matrix4 view;
        BuildViewMatrix(ReadCameraView(context), view);
        ChooseLODChildren(context, view);
    }
    std::map<int32_t, int> images;
    MaterialIndex materials;
    // The texture in force: it applies to the geometry that follows it in the draw order, until
    // the next texture object. -1 means none has come yet.
    int32_t textureObject = -1;
    // drawOrderTop is the last valid place and not a count, hence the <=. A negative entry ends
    // the list early.
    for (int32_t i = 0; i <= context->drawOrderTop; ++i) {
        const int32_t index = context->drawOrder[i];
        if (index < 0) break;
        const RenderObject* object = context->objects[index];
        // Tested before the type, so that a texture inside a hidden level does not take effect on
        // the objects after it.
        if (levelsOfDetail && !LODChildShown(context, object->lod, object->lodChild)) continue;
        if (object->type == OBJECT_TYPE_TEXTURE) {
            textureObject = index;
            continue;
        }
        if (object->type & OBJECT_TEXT) {
            // Texts are not written in any format; the count goes into the list of what was left
            // out.
            ++scene.textObjects;
            continue;
        }
        if (!(object->type & OBJECT_GEOMETRY)) continue;
        // An instance writes its source's records where the instance stands.
        const RenderObject* drawn =
            object->instanceOf ? context->objects[object->instanceOf - 1] : object;
        // instanceOf is the source's index plus one, with 0 for an object of its own: 5 means
        // objects[4]. Only the geometry comes from the source; the name, the type and the matrix
        // are the instance's.
        const GeometryBlock& g = drawn->geometry;
        if (!(g.flags & GEOMETRY_DRAWABLE) || g.vertexCount <= 0 || !g.vertices) continue;
        ExportMesh mesh;
        if (object->defName) mesh.name = object->defName;
        bool colours = false;
        bool textured = false;
        bool unlit = false;
        if (object->type & OBJECT_POINTS) {
            mesh.primitive = ExportPrimitive::Points;
            unlit = true;
            GatherLinesOrPoints(g, false, mesh, &colours);
        } else if (object->type & OBJECT_LINES) {
            mesh.primitive = ExportPrimitive::Lines;
            unlit = g.draw == DrawUnlitLines;
            GatherLinesOrPoints(g, !unlit, mesh, &colours);
        } else {
            textured = (g.flags & GEOMETRY_TEXTURED) && texturesEnabled && textureObject >= 0;
            GatherTriangles(g, textured, mesh, &colours);
        }
        if (object->instanceOf) MoveMesh(object->instanceMatrix, mesh);
        // Textured meshes come with no vertex colours, so their base colour is the block's own
        // colour rather than white.
        ExportMaterial material = MaterialOf(g, colours, unlit);
        if (textured) material.image = ImageOf(scene, images, context, textureObject);
        // Without an image the coordinates have no use; the mesh is kept and shows its plain
        // material.
        if (textured && material.image < 0) mesh.texCoords.clear();
        mesh.material = AddMaterial(scene, materials, material);
        scene.meshes.push_back(std::move(mesh));
    }
    GatherCameras(context, scene);
    scene.lights = SceneLightCount(context);
    return 0;
}

ExportFormat ExportFormatOf(const std::string& path) {
    // Only the ending counts, in upper or lower case: "Model.GLB" is a GLB.
    const std::string name = Lowered(path);
    if (EndsWith(name, ".glb")) return ExportFormat::GLB;
    if (EndsWith(name, ".gltf")) return ExportFormat::GLTF;
    if (EndsWith(name, ".obj")) return ExportFormat::OBJ;
    if (EndsWith(name, ".stl")) return ExportFormat::STL;
    if (EndsWith(name, ".ply")) return ExportFormat::PLY;
    return ExportFormat::None;
}

// The values are positional and must follow the order of the fields in FormatHolds. A format of
// None would be treated as STL, but ExportSceneTo turns it away first.
FormatHolds HoldsOf(ExportFormat format) {
    switch (format) {
    case ExportFormat::GLB:
    case ExportFormat::GLTF:
        return {true, true, true, true, true, true, true};
    case ExportFormat::OBJ: // Assimp's OBJ exporter writes no points
        return {true, false, true, true, true, false, true};
    case ExportFormat::PLY:
        return {false, false, false, true, false, false, false};
    default: // STL
        return {false, false, false, false, false, false, false};
    }
}

namespace {

std::string Counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

// Works on a copy and leaves the gathered scene as it was. The counters count meshes, not colours
// or textures, and the list of omissions may be null when only the reduced scene is wanted.
ExportScene FitToFormat(const ExportScene& scene, ExportFormat format,
                        std::vector<std::string>* leftOut) {
    const FormatHolds holds = HoldsOf(format);
    ExportScene fitted;
    size_t lines = 0, points = 0, coloured = 0, textured = 0, named = 0;
    // Maps a material's old index to its new one, -1 until a kept mesh first needs it. Materials
    // used only by dropped meshes thus never reach the result.
    std::vector<int> materialOf(scene.materials.size(), -1);
    MaterialIndex materials;
    for (const ExportMesh& mesh : scene.meshes) {
        if (mesh.primitive == ExportPrimitive::Lines && !holds.lines) {
            ++lines;
            continue;
        }
        if (mesh.primitive == ExportPrimitive::Points && !holds.points) {
            ++points;
            continue;
        }
        ExportMesh kept = mesh;
        if (!holds.colours && !kept.colours.empty()) {
            ++coloured;
            kept.colours.clear();
        }
        const ExportMaterial& material = scene.materials[size_t(mesh.material)];
        if (!holds.textures && material.image >= 0) {
            ++textured;
            kept.texCoords.clear();
        }
        if (!holds.names && !kept.name.empty()) {
            ++named;
            kept.name.clear();
        }
        // A reference, so that the new index is remembered for the next mesh with the same
        // material.
        int& to = materialOf[size_t(mesh.material)];
        if (to < 0) {
            ExportMaterial copy = material;
            // With the image gone, materials that differed only in it become equal, and
            // AddMaterial merges them into one.
            if (!holds.textures) copy.image = -1;
            to = AddMaterial(fitted, materials, copy);
        }
        kept.material = to;
        fitted.meshes.push_back(std::move(kept));
    }
    // Copied whole, even if a dropped mesh was the only user of an image, so that the image
    // indices in the materials still hold.
    if (holds.textures) fitted.images = scene.images;
    if (holds.cameras) fitted.cameras = scene.cameras;
    if (!leftOut) return fitted;
    if (lines) leftOut->push_back(Counted(lines, "line set", "line sets"));
    if (points) leftOut->push_back(Counted(points, "point set", "point sets"));
    // The number given is that of the merged materials of the kept meshes, which can be smaller
    // than the scene's.
    if (!holds.materials && !fitted.meshes.empty())
        leftOut->push_back(
            "materials (" + Counted(fitted.materials.size(), "material", "materials") +
            (holds.colours ? "; their diffuse colours are written as vertex colours)" : ")"));
    if (coloured) leftOut->push_back("the colours of " + Counted(coloured, "object", "objects"));
    if (textured) leftOut->push_back("the textures of " + Counted(textured, "object", "objects"));
    if (!holds.cameras && !scene.cameras.empty())
        leftOut->push_back(Counted(scene.cameras.size(), "camera", "cameras"));
    if (named) leftOut->push_back("the names of " + Counted(named, "object", "objects"));
    if (scene.textObjects) leftOut->push_back(Counted(size_t(scene.textObjects), "text", "texts"));
    if (scene.lights) leftOut->push_back(Counted(size_t(scene.lights), "light", "lights"));
    return fitted;
}

int ExportSceneTo(SceneContext* context, const char* out, std::vector<std::string>* leftOut,
                  std::string* reason) {
    assert(out && leftOut && reason);
    const ExportFormat format = ExportFormatOf(out);
    if (format == ExportFormat::None) {
        *reason = "unknown format (the name must end in .glb, .gltf, .obj, .stl or .ply)";
        return 1;
    }
    ExportScene scene;
    if (GatherScene(context, scene)) {
        *reason = "no scene to export";
        return 1;
    }
    // Done before the steps that can still fail, so the caller has the list of omissions even when
    // the export ends in an error later.
    const ExportScene fitted = FitToFormat(scene, format, leftOut);
    // Checked before the module is loaded or a folder made. The two messages tell an empty scene
    // from one whose contents this format cannot hold.
    if (fitted.meshes.empty()) {
        *reason = scene.meshes.empty()
                      ? "nothing to write: the scene draws nothing that is exported"
                      : "nothing to write: the scene has nothing this format holds";
        return 1;
    }
    const ExportWriters* writers = LoadExportWriters(reason);
    if (!writers) return 1;
    // Its destructor removes the temporary folder on each return below: with the partial files
    // after a failure, and emptied by the renames after a success.
    ExportFolder folder;
    if (!MakeExportFolder(out, folder, reason)) return 1;
    std::vector<std::string> written;
    const bool gltf = format == ExportFormat::GLB || format == ExportFormat::GLTF;
    const int failed =
        gltf ? writers->writeGLTF(fitted, folder, format == ExportFormat::GLB, &written, reason)
             : writers->writeWithAssimp(fitted, folder, format, &written, reason);
    // The files are moved only if the writer reported success, since || stops at a nonzero result.
    // Any failure of either step comes out as 1.
    return failed || CommitExportFolder(folder, written, reason) ? 1 : 0;
}

int ExportSceneFile(SceneContext* context, const char* out) {
    std::vector<std::string> leftOut;
    std::string reason;
    // The omissions are printed after a failure too, as they may explain why nothing was left to
    // write.
    const int failed = ExportSceneTo(context, out, &leftOut, &reason);
    if (failed) std::fprintf(stderr, "lumvane-render: %s: %s\n", out, reason.c_str());
    for (const std::string& item : leftOut)
        std::fprintf(stderr, "lumvane-render: %s: not written: %s\n", out, item.c_str());
    return failed;
}
