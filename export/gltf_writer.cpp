// glTF 2.0 through tinygltf (Debian's shared build of it, which carries its own JSON and
// image code): one buffer of tightly packed attributes, one node per object and per
// camera, PBR materials, and the textures as PNG images — inside the buffer for .glb,
// beside the .gltf with the buffer's .bin otherwise.
#include "export/scene_export.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Serves as the key in a material's extensions and as the entry in extensionsUsed; glTF wants an
// extension that appears anywhere in the file to be listed there.
constexpr const char* kUnlit = "KHR_materials_unlit";

// The model as it grows. glTF parts refer to each other by their place in the model's lists, so
// the Add methods append and return the index of what they added; nothing may be removed or
// reordered afterwards. The model must have its one buffer before the first call, since data()
// takes element 0 unchecked; WriteGLTF sees to that.
struct Builder {
    tinygltf::Model model;
    std::vector<unsigned char>& data() { return model.buffers[0].data; }

    // A view of the bytes at a 4-byte boundary of the buffer.
    int AddView(const void* bytes, size_t size, int target) {
        std::vector<unsigned char>& buffer = data();
        // Rounds the size up to a multiple of four with zero bytes: 13 becomes 16, and 16 stays
        // 16. The offset below is taken after this padding and before the new bytes go in, so it
        // points at the first of them.
        buffer.resize((buffer.size() + 3) & ~size_t(3), 0);
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = buffer.size();
        view.byteLength = size;
        view.target = target;
        const auto* first = static_cast<const unsigned char*>(bytes);
        buffer.insert(buffer.end(), first, first + size);
        model.bufferViews.push_back(view);
        return int(model.bufferViews.size() - 1);
    }

    // Stores the values as one accessor over a view of its own, tightly packed: nine floats of
    // three components make a count of 3. The length of the list must be a multiple of the
    // components. Bounds are asked for positions alone, where glTF requires them.
    int AddFloats(const std::vector<float>& values, int type, int components, bool bounds) {
        tinygltf::Accessor accessor;
        accessor.bufferView =
            AddView(values.data(), values.size() * sizeof(float), TINYGLTF_TARGET_ARRAY_BUFFER);
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        accessor.type = type;
        accessor.count = values.size() / size_t(components);
        if (bounds) {
            // The limits start reversed, so that the first value of each component replaces both.
            // For the points (1, 2, 3) and (4, 0, 5) the minimum ends as (1, 0, 3) and the maximum
            // as (4, 2, 5).
            accessor.minValues.assign(size_t(components), std::numeric_limits<double>::max());
            accessor.maxValues.assign(size_t(components), std::numeric_limits<double>::lowest());
            for (size_t i = 0; i < values.size(); ++i) {
                const size_t c = i % size_t(components);
                accessor.minValues[c] = std::min(accessor.minValues[c], double(values[i]));
                accessor.maxValues[c] = std::max(accessor.maxValues[c], double(values[i]));
            }
        }
        model.accessors.push_back(accessor);
        return int(model.accessors.size() - 1);
    }
};

// Lines are separate pairs, not a strip: four vertices make two segments. Whatever is neither
// points nor lines is written as triangles.
int ModeOf(ExportPrimitive primitive) {
    switch (primitive) {
    case ExportPrimitive::Points:
        return TINYGLTF_MODE_POINTS;
    case ExportPrimitive::Lines:
        return TINYGLTF_MODE_LINE;
    default:
        return TINYGLTF_MODE_TRIANGLES;
    }
}

// glTF's texture origin is the image's top left: t runs the other way.
std::vector<float> FlippedTexCoords(const std::vector<float>& st) {
    // Starts at 1 and steps by two, so s is left alone and a t of 0.25 becomes 0.75. This agrees
    // with ReadTextureImage, which stores the rows of the picture top-down; a change to one needs
    // the other.
    std::vector<float> uv(st);
    for (size_t i = 1; i < uv.size(); i += 2)
        uv[i] = 1.0f - uv[i];
    return uv;
}

// Writes one mesh and one node that shows it. There are no indices: consecutive vertices form the
// points, lines or triangles. The node has no transform, since an instance's matrix was already
// applied by MoveMesh. An attribute whose list is empty is left out altogether.
void AddMesh(Builder& b, const ExportMesh& mesh) {
    tinygltf::Primitive primitive;
    primitive.mode = ModeOf(mesh.primitive);
    // Taken over as it is, so the materials must be added in the order of the scene's own list.
    primitive.material = mesh.material;
    primitive.attributes["POSITION"] = b.AddFloats(mesh.positions, TINYGLTF_TYPE_VEC3, 3, true);
    if (!mesh.normals.empty())
        primitive.attributes["NORMAL"] = b.AddFloats(mesh.normals, TINYGLTF_TYPE_VEC3, 3, false);
    if (!mesh.colours.empty())
        primitive.attributes["COLOR_0"] = b.AddFloats(mesh.colours, TINYGLTF_TYPE_VEC3, 3, false);
    if (!mesh.texCoords.empty())
        primitive.attributes["TEXCOORD_0"] =
            b.AddFloats(FlippedTexCoords(mesh.texCoords), TINYGLTF_TYPE_VEC2, 2, false);
    tinygltf::Mesh gltfMesh;
    gltfMesh.name = mesh.name;
    gltfMesh.primitives.push_back(primitive);
    b.model.meshes.push_back(gltfMesh);
    tinygltf::Node node;
    node.name = mesh.name;
    node.mesh = int(b.model.meshes.size() - 1);
    b.model.nodes.push_back(node);
}

void AddMaterial(Builder& b, const ExportMaterial& m) {
    tinygltf::Material material;
    auto& pbr = material.pbrMetallicRoughness;
    pbr.baseColorFactor.assign(m.baseColour, m.baseColour + 4);
    // Has to be set: glTF takes a missing metallic factor as 1, a full metal.
    pbr.metallicFactor = 0.0;
    pbr.roughnessFactor = m.roughness;
    material.emissiveFactor.assign(m.emissive, m.emissive + 3);
    material.alphaMode = m.blend ? "BLEND" : "OPAQUE";
    material.doubleSided = m.doubleSided;
    if (m.image >= 0) pbr.baseColorTexture.index = m.image; // one texture per image
    if (m.unlit) {
        // The extension has no properties, so its mere presence as an empty object marks the
        // material as unlit. Its name is listed once for the file, however many materials use it.
        material.extensions[kUnlit] = tinygltf::Value(tinygltf::Value::Object());
        if (std::find(b.model.extensionsUsed.begin(), b.model.extensionsUsed.end(), kUnlit) ==
            b.model.extensionsUsed.end())
            b.model.extensionsUsed.push_back(kUnlit);
    }
    b.model.materials.push_back(material);
}

// The viewer samples the nearest texel, repeating or clamped as the texture says.
void AddTexture(Builder& b, const ExportImage& image, int index) {
    // Has to be called once for each image and in their order: texture i then shows image i, which
    // lets AddMaterial write an image's index as a texture's.
    tinygltf::Sampler sampler;
    sampler.magFilter = TINYGLTF_TEXTURE_FILTER_NEAREST;
    sampler.minFilter = TINYGLTF_TEXTURE_FILTER_NEAREST;
    sampler.wrapS =
        image.repeatS ? TINYGLTF_TEXTURE_WRAP_REPEAT : TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
    sampler.wrapT =
        image.repeatT ? TINYGLTF_TEXTURE_WRAP_REPEAT : TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
    b.model.samplers.push_back(sampler);
    tinygltf::Texture texture;
    texture.sampler = int(b.model.samplers.size() - 1);
    texture.source = index;
    b.model.textures.push_back(texture);
}

// Adds the camera and a node that places it, as glTF keeps position and turn out of the camera
// itself.
void AddCamera(Builder& b, const ExportCamera& c) {
    tinygltf::Camera camera;
    camera.name = c.name;
    if (c.orthographic) {
        camera.type = "orthographic";
        // glTF wants half the extent here: a height of 10 gives 5. The width has no value of its
        // own, so both take the height's.
        camera.orthographic.xmag = camera.orthographic.ymag = c.height / 2;
        camera.orthographic.znear = c.nearPlane;
        camera.orthographic.zfar = c.farPlane;
    } else {
        camera.type = "perspective";
        // No aspect ratio is set, which leaves the width of the view to the program that shows the
        // file.
        camera.perspective.yfov = c.heightAngle;
        camera.perspective.znear = c.nearPlane;
        camera.perspective.zfar = c.farPlane;
    }
    b.model.cameras.push_back(camera);
    tinygltf::Node node;
    node.name = c.name;
    node.camera = int(b.model.cameras.size() - 1);
    node.translation.assign(c.position, c.position + 3);
    node.rotation.assign(c.rotation, c.rotation + 4);
    b.model.nodes.push_back(node);
}

// A name for a file beside the main one: its stem, kept to what a URI takes as it is.
std::string SideName(const std::string& mainName, const std::string& suffix) {
    // A name such as "my scene.v2.gltf" with the suffix ".bin" becomes "my_scene.v2.bin": only the
    // last dot ends the stem. Without a dot the whole name is the stem.
    std::string stem = mainName.substr(0, mainName.rfind('.'));
    for (char& c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            c = '_';
    return stem + suffix;
}

} // namespace

// Fills the folder with the files of one export and returns 0, or 1 with the reason. The list of
// written names is set only on success; the names are relative to the folder, as
// CommitExportFolder expects them.
int WriteGLTF(const ExportScene& scene, const ExportFolder& folder, bool binary,
              std::vector<std::string>* written, std::string* reason) {
    Builder b;
    b.model.asset.version = "2.0";
    b.model.asset.generator = "Lumvane";
    b.model.buffers.resize(1);
    // In a .glb the buffer travels inside the file and must have no URI; for a .gltf, tinygltf
    // writes the buffer's bytes to this name beside the main file.
    if (!binary) b.model.buffers[0].uri = SideName(folder.baseName, ".bin");
    for (const ExportMesh& mesh : scene.meshes)
        AddMesh(b, mesh);
    for (const ExportMaterial& material : scene.materials)
        AddMaterial(b, material);
    std::vector<std::string> files;
    for (size_t i = 0; i < scene.images.size(); ++i) {
        std::vector<uint8_t> png;
        if (EncodePNG(scene.images[i], png)) {
            if (reason) *reason = "a texture could not be encoded";
            return 1;
        }
        tinygltf::Image image;
        image.mimeType = "image/png";
        if (binary) {
            // Target 0 stands for no vertex or index data: the view holds the bytes of a PNG file.
            image.bufferView = b.AddView(png.data(), png.size(), 0);
        } else {
            // The image's number keeps the names apart: a main file "a.gltf" gets
            // "a_texture0.png", "a_texture1.png" and so on.
            image.uri = SideName(folder.baseName, "_texture" + std::to_string(i) + ".png");
            if (WriteBytes(folder.Path(image.uri), png)) {
                if (reason) *reason = image.uri + ": cannot be written";
                return 1;
            }
            files.push_back(image.uri);
        }
        b.model.images.push_back(image);
        AddTexture(b, scene.images[i], int(i));
    }
    for (const ExportCamera& camera : scene.cameras)
        AddCamera(b, camera);
    tinygltf::Scene gltfScene;
    // Each node is a root of the scene, the meshes' first and the cameras' after them; there is no
    // hierarchy.
    for (size_t i = 0; i < b.model.nodes.size(); ++i)
        gltfScene.nodes.push_back(int(i));
    b.model.scenes.push_back(gltfScene);
    b.model.defaultScene = 0;

    tinygltf::TinyGLTF writer;
    // The images are PNG files already (or in the buffer): nothing is to be encoded.
    writer.SetImageWriter(nullptr, nullptr);
    // The flags say, in order: images not embedded, buffers not embedded, indented JSON for .gltf,
    // and the binary container for .glb.
    if (!writer.WriteGltfSceneToFile(&b.model, folder.Path(folder.baseName), false, false, !binary,
                                     binary)) {
        if (reason) *reason = "tinygltf could not write the file";
        return 1;
    }
    // The main file goes last in the list. CommitExportFolder renames in this order, so the buffer
    // and the textures are in place before the file that refers to them appears.
    if (!binary) files.push_back(b.model.buffers[0].uri);
    files.push_back(folder.baseName);
    *written = files;
    return 0;
}
