// OBJ (with its .mtl and the textures beside it), STL and PLY through Assimp's
// exporters: the neutral scene becomes an aiScene of one node per object.
#include "export/scene_export.h"

#include <assimp/Exporter.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <cstring>
#include <memory>

namespace {

// fill, when not null, colours the vertices of a mesh without colours of its own.
aiMesh* MakeMesh(const ExportMesh& source, const float* fill) {
    auto* mesh = new aiMesh();
    const unsigned n = unsigned(source.VertexCount());
    const unsigned corners = source.primitive == ExportPrimitive::Triangles ? 3
                             : source.primitive == ExportPrimitive::Lines   ? 2
                                                                            : 1;
    mesh->mPrimitiveTypes = corners == 3   ? aiPrimitiveType_TRIANGLE
                            : corners == 2 ? aiPrimitiveType_LINE
                                           : aiPrimitiveType_POINT;
    mesh->mName = source.name;
    mesh->mMaterialIndex = unsigned(source.material);
    mesh->mNumVertices = n;
    mesh->mVertices = new aiVector3D[n];
    for (unsigned v = 0; v < n; ++v) {
        const float* p = &source.positions[size_t(v) * 3];
        mesh->mVertices[v] = aiVector3D(p[0], p[1], p[2]);
    }
    if (!source.normals.empty()) {
        mesh->mNormals = new aiVector3D[n];
        for (unsigned v = 0; v < n; ++v) {
            const float* q = &source.normals[size_t(v) * 3];
            mesh->mNormals[v] = aiVector3D(q[0], q[1], q[2]);
        }
    }
    if (!source.colours.empty() || fill) {
        mesh->mColors[0] = new aiColor4D[n];
        for (unsigned v = 0; v < n; ++v) {
            const float* c = source.colours.empty() ? fill : &source.colours[size_t(v) * 3];
            mesh->mColors[0][v] = aiColor4D(c[0], c[1], c[2], 1.0f);
        }
    }
    if (!source.texCoords.empty()) {
        mesh->mTextureCoords[0] = new aiVector3D[n];
        mesh->mNumUVComponents[0] = 2;
        for (unsigned v = 0; v < n; ++v) {
            const float* st = &source.texCoords[size_t(v) * 2];
            mesh->mTextureCoords[0][v] = aiVector3D(st[0], st[1], 0.0f);
        }
    }
    mesh->mNumFaces = n / corners;
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        aiFace& face = mesh->mFaces[f];
        face.mNumIndices = corners;
        face.mIndices = new unsigned[corners];
        for (unsigned k = 0; k < corners; ++k)
            face.mIndices[k] = f * corners + k;
    }
    return mesh;
}

// Phong terms for the formats that keep them: the diffuse colour, the emissive one, the
// opacity, a shininess from the roughness, and the texture's file.
aiMaterial* MakeMaterial(const ExportMaterial& source, int index, const std::string& texture) {
    auto* material = new aiMaterial();
    const aiString name("material" + std::to_string(index));
    material->AddProperty(&name, AI_MATKEY_NAME);
    const aiColor3D diffuse(source.baseColour[0], source.baseColour[1], source.baseColour[2]);
    const aiColor3D emissive(source.emissive[0], source.emissive[1], source.emissive[2]);
    const float opacity = source.baseColour[3];
    const float rough = source.roughness;
    const float shininess = 2.0f / (rough * rough * rough * rough) - 2.0f;
    material->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
    material->AddProperty(&emissive, 1, AI_MATKEY_COLOR_EMISSIVE);
    material->AddProperty(&opacity, 1, AI_MATKEY_OPACITY);
    material->AddProperty(&shininess, 1, AI_MATKEY_SHININESS);
    if (!texture.empty()) {
        const aiString file(texture);
        material->AddProperty(&file, AI_MATKEY_TEXTURE_DIFFUSE(0));
    }
    return material;
}

const char* FormatId(ExportFormat format) {
    switch (format) {
    case ExportFormat::OBJ:
        return "obj";
    case ExportFormat::STL:
        return "stlb";
    default: // ASCII: the binary PLY exporter writes colours of another size than it declares
        return "ply";
    }
}

std::string Stem(const std::string& name) {
    return name.substr(0, name.rfind('.'));
}

} // namespace

int WriteWithAssimp(const ExportScene& scene, const ExportFolder& folder, ExportFormat format,
                    std::vector<std::string>* written, std::string* reason) {
    std::vector<std::string> files;
    std::vector<std::string> imageFiles(scene.images.size());
    for (size_t i = 0; i < scene.images.size(); ++i) {
        std::vector<uint8_t> png;
        imageFiles[i] = Stem(folder.baseName) + "_texture" + std::to_string(i) + ".png";
        if (EncodePNG(scene.images[i], png) || WriteBytes(folder.Path(imageFiles[i]), png)) {
            if (reason) *reason = imageFiles[i] + ": cannot be written";
            return 1;
        }
        files.push_back(imageFiles[i]);
    }

    auto ai = std::make_unique<aiScene>();
    ai->mNumMaterials = unsigned(std::max<size_t>(scene.materials.size(), 1));
    ai->mMaterials = new aiMaterial*[ai->mNumMaterials];
    if (scene.materials.empty()) ai->mMaterials[0] = MakeMaterial(ExportMaterial(), 0, "");
    for (size_t i = 0; i < scene.materials.size(); ++i) {
        const int image = scene.materials[i].image;
        ai->mMaterials[i] =
            MakeMaterial(scene.materials[i], int(i), image >= 0 ? imageFiles[size_t(image)] : "");
    }
    // The OBJ and PLY exporters give every vertex of the file a colour once one mesh has
    // colours (black where it has none): the others take their material's colour. PLY,
    // which keeps no materials, keeps their colours so.
    bool coloured = format == ExportFormat::PLY;
    for (const ExportMesh& mesh : scene.meshes)
        coloured = coloured || !mesh.colours.empty();
    ai->mNumMeshes = unsigned(scene.meshes.size());
    ai->mMeshes = new aiMesh*[ai->mNumMeshes];
    ai->mRootNode = new aiNode("scene");
    ai->mRootNode->mNumChildren = ai->mNumMeshes;
    ai->mRootNode->mChildren = new aiNode*[ai->mNumMeshes];
    for (unsigned i = 0; i < ai->mNumMeshes; ++i) {
        const ExportMesh& mesh = scene.meshes[i];
        ai->mMeshes[i] =
            MakeMesh(mesh, coloured ? scene.materials[size_t(mesh.material)].baseColour : nullptr);
        // Every object is a group of its own, named by its DEF name where it has one.
        const std::string name = mesh.name.empty() ? "object" + std::to_string(i + 1) : mesh.name;
        ai->mMeshes[i]->mName = name;
        auto* node = new aiNode(name);
        node->mParent = ai->mRootNode;
        node->mNumMeshes = 1;
        node->mMeshes = new unsigned[1]{i};
        ai->mRootNode->mChildren[i] = node;
    }

    Assimp::Exporter exporter;
    if (exporter.Export(ai.get(), FormatId(format), folder.Path(folder.baseName)) != AI_SUCCESS) {
        if (reason) *reason = std::string("Assimp: ") + exporter.GetErrorString();
        return 1;
    }
    // The OBJ exporter writes the materials beside the file, named after it.
    if (format == ExportFormat::OBJ) files.push_back(Stem(folder.baseName) + ".mtl");
    files.push_back(folder.baseName);
    *written = files;
    return 0;
}
