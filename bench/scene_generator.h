// Generators of large scene texts for the benchmarks; nothing large is committed.
// Every generator is deterministic: the same arguments give the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A VRML 1.0 scene of about `bytes` bytes laid out as exporters write them: parts with
// a DEF'd Material, Coordinate3 and IndexedFaceSet, each followed by a placed copy
// that USEs an earlier material and an earlier part, with comments and commas, and
// now and then a Switch. The prepared text is about 1.4 times as long as the file.
std::string GenerateDefUseScene(size_t bytes, uint32_t seed = 1);

// A height field of columns x rows quads, each written as two triangle faces, cut into
// tiles of tileColumns x tileRows quads; every tile is a Separator with its own
// Coordinate3 and IndexedFaceSet (the points on a tile's border repeat in its
// neighbours). One tile of the whole size gives one big IndexedFaceSet. With
// perFaceMaterials the tiles take four diffuse colours in a scrambled order through
// MaterialBinding PER_FACE_INDEXED. columns and rows must be multiples of the tile size.
std::string GenerateGridScene(int32_t columns, int32_t rows, int32_t tileColumns, int32_t tileRows,
                              bool perFaceMaterials, uint32_t seed = 1);

// One mesh of columns x rows quads as GenerateGridScene writes it, with a diffuse colour
// of its own for every face (MaterialBinding PER_FACE).
std::string GenerateFaceColourScene(int32_t columns, int32_t rows, uint32_t seed = 1);

// One shape of columns x rows quads (two triangles each) defined once and used `uses`
// times, each use in a Separator of its own with a Translation: 1 + uses shapes.
std::string GenerateSharedShapeScene(int32_t columns, int32_t rows, int32_t uses,
                                     uint32_t seed = 1);

// How an exporter-shaped scene is made (GenerateExporterScene).
enum class FaceShape { Triangles, Quads, Polygons }; // Polygons: rows of hexagons and quads
enum class MaterialMode {
    None,           // no Material node
    One,            // one Material node with every field, as exporters write it
    PerFace,        // a diffuse colour per face, MaterialBinding PER_FACE
    PerFaceIndexed, // eight materials, an index per face, MaterialBinding PER_FACE_INDEXED
};
struct ExporterScene {
    int32_t columns = 500; // quads across; the faces are columns x rows quads' worth
    int32_t rows = 1000;
    int32_t tileColumns = 500; // every tile is a Separator of its own
    int32_t tileRows = 1000;
    FaceShape faces = FaceShape::Quads;
    MaterialMode material = MaterialMode::One;
    bool vertexNormals = false; // a Normal per point, NormalBinding PER_VERTEX_INDEXED
    bool texture = false;       // a small inline Texture2 and a TextureCoordinate2 per point
    int32_t uses = 0;           // > 0: one tile DEF'd once and USE'd this many times
};

// A scene as modelling programs export them: points written with six significant digits,
// faces as the options say (quads, or hexagons among quads, with their own corner counts),
// a Material node and its binding, normals and texture coordinates per point, Separators
// per tile, or one shape used many times, each use under a Transform of its own.
std::string GenerateExporterScene(const ExporterScene& options, uint32_t seed = 1);
