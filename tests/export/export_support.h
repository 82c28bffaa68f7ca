// What the export tests read back, each format with a reader of its own that shares no
// code with the writers: tinygltf's loader and the Khronos glTF validator for glTF,
// tinyobjloader for OBJ, Assimp's importer for STL and PLY.
#pragma once

#include "support/run_program.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <tiny_gltf.h>
#include <tiny_obj_loader.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace exporting {

// What every format holds of a scene: its triangles, and the box about their corners.
struct Triangles {
    int64_t count = 0;
    std::array<float, 3> boxMin{1e30f, 1e30f, 1e30f};
    std::array<float, 3> boxMax{-1e30f, -1e30f, -1e30f};
    void Widen(const float* p) {
        for (int i = 0; i < 3; ++i) {
            boxMin[i] = std::min(boxMin[i], p[i]);
            boxMax[i] = std::max(boxMax[i], p[i]);
        }
    }
};

inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Loads a .glb or .gltf with tinygltf's loader (images decoded); fails the test on error.
inline tinygltf::Model LoadGLTF(const std::filesystem::path& file) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string error, warning;
    const bool loaded = EndsWith(file.string(), ".glb")
                            ? loader.LoadBinaryFromFile(&model, &error, &warning, file.string())
                            : loader.LoadASCIIFromFile(&model, &error, &warning, file.string());
    EXPECT_TRUE(loaded) << file << ": " << error;
    return model;
}

// The floats of an accessor of float components, packed.
inline std::vector<float> AccessorFloats(const tinygltf::Model& model, int index) {
    const tinygltf::Accessor& accessor = model.accessors.at(size_t(index));
    const tinygltf::BufferView& view = model.bufferViews.at(size_t(accessor.bufferView));
    const int components = tinygltf::GetNumComponentsInType(uint32_t(accessor.type));
    const size_t stride = view.byteStride ? view.byteStride : size_t(components) * sizeof(float);
    const unsigned char* first =
        model.buffers.at(size_t(view.buffer)).data.data() + view.byteOffset + accessor.byteOffset;
    std::vector<float> values(accessor.count * size_t(components));
    for (size_t i = 0; i < accessor.count; ++i)
        std::memcpy(&values[i * size_t(components)], first + i * stride,
                    size_t(components) * sizeof(float));
    return values;
}

inline Triangles GLTFTriangles(const tinygltf::Model& model) {
    Triangles t;
    for (const tinygltf::Mesh& mesh : model.meshes)
        for (const tinygltf::Primitive& primitive : mesh.primitives) {
            if (primitive.mode != TINYGLTF_MODE_TRIANGLES) continue;
            const std::vector<float> p = AccessorFloats(model, primitive.attributes.at("POSITION"));
            t.count += int64_t(p.size() / 9);
            for (size_t i = 0; i < p.size(); i += 3)
                t.Widen(&p[i]);
        }
    return t;
}

inline Triangles OBJTriangles(const std::filesystem::path& file) {
    tinyobj::ObjReader reader;
    EXPECT_TRUE(reader.ParseFromFile(file.string())) << file << ": " << reader.Error();
    Triangles t;
    const std::vector<tinyobj::real_t>& v = reader.GetAttrib().vertices;
    for (const tinyobj::shape_t& shape : reader.GetShapes()) {
        size_t at = 0;
        for (unsigned corners : shape.mesh.num_face_vertices) {
            if (corners == 3) {
                ++t.count;
                for (size_t k = 0; k < 3; ++k)
                    t.Widen(&v[size_t(shape.mesh.indices[at + k].vertex_index) * 3]);
            }
            at += corners;
        }
    }
    return t;
}

// STL and PLY, read as Assimp reads them without any post-processing.
inline Triangles AssimpTriangles(const std::filesystem::path& file) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(file.string(), 0);
    Triangles t;
    EXPECT_NE(scene, nullptr) << file << ": " << importer.GetErrorString();
    if (!scene) return t;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3) continue;
            ++t.count;
            for (unsigned k = 0; k < 3; ++k) {
                const aiVector3D& p = mesh->mVertices[face.mIndices[k]];
                const float xyz[3] = {p.x, p.y, p.z};
                t.Widen(xyz);
            }
        }
    }
    return t;
}

// The triangles of the file, read by the reader of its format.
inline Triangles ReadTriangles(const std::filesystem::path& file) {
    const std::string name = file.string();
    if (EndsWith(name, ".glb") || EndsWith(name, ".gltf")) return GLTFTriangles(LoadGLTF(file));
    if (EndsWith(name, ".obj")) return OBJTriangles(file);
    return AssimpTriangles(file);
}

// Runs the Khronos glTF validator over the files (tests/export/validate_gltf.js): its
// exit status (0: no file has an error), its report in *report. 77: the validator is not
// installed (with CI=true that is a failure: the script returns 1).
inline int ValidateGLTF(const std::vector<std::filesystem::path>& files,
                        const std::filesystem::path& folder, std::string* report) {
    if (std::string(LUMVANE_NODE).empty()) {
        *report = "node is not installed";
        const char* ci = std::getenv("CI");
        return ci && std::string(ci) == "true" ? 1 : 77;
    }
    setenv("NODE_PATH", LUMVANE_NODE_PATH, 1);
    std::vector<std::string> args = {LUMVANE_NODE,
                                     LUMVANE_SOURCE_DIR "/tests/export/validate_gltf.js"};
    for (const std::filesystem::path& file : files)
        args.push_back(file.string());
    const support::ProgramResult result = support::RunProgram(args, folder);
    *report = result.out + result.err;
    return result.code;
}

} // namespace exporting

// Validates the files, failing the test on any error and skipping it without the validator.
#define EXPECT_VALID_GLTF(files, folder)                                                           \
    do {                                                                                           \
        std::string report_;                                                                       \
        const int code_ = exporting::ValidateGLTF(files, folder, &report_);                        \
        if (code_ == 77) GTEST_SKIP() << report_;                                                  \
        EXPECT_EQ(code_, 0) << report_;                                                            \
    } while (0)
