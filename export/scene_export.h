// Export of the loaded scene to today's formats: the object table as the first view
// draws it becomes a neutral list of meshes, materials, images and cameras, which the
// writers hand to the libraries made for each format (glTF 2.0 through tinygltf; OBJ,
// STL and PLY through Assimp's exporters). Every file is written under a temporary
// name in its own folder and renamed when complete, so a failed export leaves nothing.
#pragma once

#include "vrml/scene_context.h"

#include <cstdint>
#include <string>
#include <vector>

enum class ExportPrimitive { Triangles, Lines, Points };

// A decoded texture image: RGBA, 8 bits a channel, rows top-down.
struct ExportImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    bool repeatS = true; // else clamped
    bool repeatT = true;
};

struct ExportMaterial {
    float baseColour[4] = {0.8f, 0.8f, 0.8f, 1.0f}; // diffuse, and the opacity as alpha
    float emissive[3] = {0, 0, 0};
    float roughness = 1.0f;
    bool blend = false;      // drawn blended (the material is transparent)
    bool doubleSided = true; // back faces are not culled
    bool unlit = false;      // points and unlit lines: drawn in their colours as they are
    int image = -1;          // index in ExportScene::images, -1 for none
};

// One drawn object: unindexed vertices, three a triangle, two a line, one a point, in
// world space. normals and colours hold 3 floats a vertex, texCoords 2 (s, t as the
// scene gives them, t up); each is empty when the object has none.
struct ExportMesh {
    std::string name; // the DEF name of the node that made it, or empty
    ExportPrimitive primitive = ExportPrimitive::Triangles;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> colours;
    std::vector<float> texCoords;
    int material = 0; // index in ExportScene::materials
    int32_t VertexCount() const { return int32_t(positions.size() / 3); }
};

struct ExportCamera {
    std::string name; // the DEF name, or empty
    bool orthographic = false;
    float position[3] = {0, 0, 0};
    float rotation[4] = {0, 0, 0, 1}; // quaternion x, y, z, w; the view looks along -z
    float heightAngle = 0.785398f;    // radians, perspective
    float height = 2.0f;              // world units, orthographic
    float nearPlane = 0.1f;
    float farPlane = 100.0f;
};

struct ExportScene {
    std::vector<ExportMesh> meshes;
    std::vector<ExportMaterial> materials;
    std::vector<ExportImage> images;
    std::vector<ExportCamera> cameras;
    int32_t textObjects = 0; // drawn texts, which no format here holds
    int32_t lights = 0;      // the scene's light nodes, which no format here is given
};

// Gathers what the first view draws: the objects in draw order (for each LOD the child
// that view chooses), with the normals the shading setting shows, the materials, the
// per-face and per-vertex colours, texture coordinates and the textures in force, and
// the scene's cameras. The scene must be parsed and ready; the normal smoothing is run
// to its end first. 0, or 1 when there is no scene.
int GatherScene(SceneContext* context, ExportScene& scene);

// The decoded pixels of a texture object of the draw order (OBJECT_TYPE_TEXTURE), with
// its wrap modes. 0, or 1 when they cannot be had.
int ReadTextureImage(const struct RenderObject* texture, ExportImage& image);

// The file formats, told by the name's extension (case-insensitive).
enum class ExportFormat { None, GLB, GLTF, OBJ, STL, PLY };
ExportFormat ExportFormatOf(const std::string& path);

// What a format can hold.
struct FormatHolds {
    bool lines, points, materials, colours, textures, cameras, names;
};
FormatHolds HoldsOf(ExportFormat format);

// The scene reduced to what the format holds (meshes, materials, images and cameras
// left out as the format needs); *leftOut lists, one item a line, what was dropped.
ExportScene FitToFormat(const ExportScene& scene, ExportFormat format,
                        std::vector<std::string>* leftOut);

// A temporary folder beside path, where a writer puts its files before
// CommitExportFolder moves them to path's folder; removed in any case.
struct ExportFolder {
    std::string folder;   // the temporary folder, empty when it could not be made
    std::string finalDir; // the folder of the output file
    std::string baseName; // the output file's name without its folder
    ~ExportFolder();
    std::string Path(const std::string& name) const { return folder + "/" + name; }
};
// Makes the temporary folder for an output file; false (with the reason) when it
// cannot be made.
bool MakeExportFolder(const std::string& path, ExportFolder& out, std::string* reason);
// Renames the files (names within the folder, the main file last) into the final
// folder; a failure removes the ones already moved. 0 or 1.
int CommitExportFolder(const ExportFolder& folder, const std::vector<std::string>& names,
                       std::string* reason);

// Encodes an RGBA image as PNG in memory (libpng). 0 or 1.
int EncodePNG(const ExportImage& image, std::vector<uint8_t>& png);
// Writes bytes to a file. 0 or 1.
int WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// The writers, into the export folder; *written gets the files' names, main file last.
int WriteGLTF(const ExportScene& scene, const ExportFolder& folder, bool binary,
              std::vector<std::string>* written, std::string* reason);
int WriteWithAssimp(const ExportScene& scene, const ExportFolder& folder, ExportFormat format,
                    std::vector<std::string>* written, std::string* reason);

// Writes the parsed scene to out in the format its extension names. *leftOut lists what
// the format cannot hold; a scene with nothing it holds is refused. 0, or 1 with the
// reason (nothing is written then). For the viewer's export as for lumvane-render's.
int ExportSceneTo(SceneContext* context, const char* out, std::vector<std::string>* leftOut,
                  std::string* reason);

// lumvane-render --export OUT: writes the parsed scene to out in the format its
// extension names, lists on stderr what the format cannot hold, and refuses a scene
// with nothing the format can hold. The program's exit status: 0, or 1.
int ExportSceneFile(SceneContext* context, const char* out);
