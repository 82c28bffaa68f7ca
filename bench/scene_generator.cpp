/*
 * Builds whole VRML 1.0 scenes as text, appending node after node to one string that the generator
 * returns. Each generator seeds a random state of its own and hands it to the helpers, and every
 * draw advances it, so moving, adding or dropping a draw changes all the numbers drawn after it.
 * Materials, bindings and points are written ahead of the face set they apply to, because VRML 1.0
 * properties affect the nodes that follow them within a Separator. The helpers that write points
 * and those that write faces share one numbering, row by row with x running fastest, and must
 * change together.
 */
#include "scene_generator.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <vector>

namespace {

// xorshift32: the same sequence on every platform and library.
struct SceneRandom {
    // Must not be zero: the shifts and xors turn zero into zero, and the sequence would never
    // leave it.
    uint32_t state;
};

// Advances the state and returns the new value, so the seed itself is not part of the sequence.
// From state 1 the three steps give 8193, 8193 and 270369.
uint32_t NextRandom(SceneRandom* random) {
    uint32_t x = random->state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return random->state = x;
}

// A number with two decimals in [0, range).
std::string Decimal(SceneRandom* random, uint32_t range) {
    // Works in whole hundredths, so no floating-point formatting can vary the text. The range must
    // be at least 1, or the remainder divides by zero. A draw of 270369 with range 4 leaves 369,
    // written 3.69; 1205 hundredths need the padding zero to become 12.05 and not 12.5.
    uint32_t hundredths = NextRandom(random) % (range * 100);
    std::string digits = std::to_string(hundredths % 100);
    return std::to_string(hundredths / 100) + "." + (digits.size() < 2 ? "0" : "") + digits;
}

} // namespace

std::string GenerateDefUseScene(size_t bytes, uint32_t seed) {
    // Seed 0 is replaced by 1, so both give the same scene.
    SceneRandom random{seed ? seed : 1};
    std::string scene = "#VRML V1.0 ascii\n# generated scene: parts defined and reused\n";
    // The loop checks the size only before a part begins, so the last part runs past the requested
    // bytes; the extra 1024 leaves room for it.
    scene.reserve(bytes + 1024);
    scene += "Separator {\n";
    for (uint32_t part = 0; scene.size() < bytes; ++part) {
        std::string n = std::to_string(part);
        // The numbers are drawn one statement at a time, so that every compiler makes the
        // same scene (the operands of a + chain are not sequenced); the order, last
        // component first, is the one the scenes were first made in.
        std::string b = Decimal(&random, 1), g = Decimal(&random, 1), r = Decimal(&random, 1);
        scene += "  # part " + n + "\n  DEF Part" + n + " Separator {\n    DEF Mat" + n +
                 " Material { diffuseColor " + r + " " + g + " " + b +
                 " }\n    Coordinate3 { point [";
        for (int p = 0; p < 4; ++p) {
            std::string z = Decimal(&random, 10), y = Decimal(&random, 10),
                        x = Decimal(&random, 10);
            scene += (p ? ", " : " ") + x + " " + y + " " + z;
        }
        // Two triangles over the four points, sharing the edge from 0 to 2; each -1 ends a face.
        scene += " ] }\n    IndexedFaceSet { coordIndex [ 0, 1, 2, -1, 0, 2, 3, -1 ] }\n  }\n";

        // A copy of an earlier part in another place, in an earlier part's material.
        std::string material = std::to_string(NextRandom(&random) % (part + 1));
        // Picks from the latest 64 parts, this one included, or from all of them while there are
        // fewer: part 10 can reuse 0 to 10, part 100 can reuse 37 to 100. The remainder is at most
        // part, so the unsigned subtraction cannot wrap, and the DEF always stands before its USE.
        std::string reused =
            std::to_string(part - NextRandom(&random) % (part < 64 ? part + 1 : 64));
        // Initializers in one declaration run from left to right, so z is drawn before x.
        std::string z = Decimal(&random, 100), x = Decimal(&random, 100);
        scene += "  Separator { Translation { translation " + x + " 0 " + z + " } USE Mat" +
                 material + " USE Part" + reused + " }\n";
        // True for parts 499, 999 and so on. The child drawn is 0, the part just defined, or 1,
        // the Cube.
        if (part % 500 == 499)
            scene += "  Switch { whichChild " + std::to_string(NextRandom(&random) % 2) +
                     " USE Part" + n + " Cube { } }\n";
    }
    scene += "}\n";
    return scene;
}

namespace {

void AppendNumber(std::string& scene, int64_t value, const char* after) {
    scene += std::to_string(value);
    scene += after;
}

// The Coordinate3 of a tile: (columns + 1) x (rows + 1) points from (left, top), each
// with a random height.
void AppendGridPoints(std::string& scene, SceneRandom* random, int32_t left, int32_t top,
                      int32_t columns, int32_t rows, const char* indent) {
    // The loops include both end values, as a row of quads needs one more point than it has quads.
    // Counted from the tile's corner, point (x, y) gets index y * (columns + 1) + x, which is what
    // AppendGridFaces relies on. The x and y written are positions in the whole grid, not in the
    // tile.
    scene += indent;
    scene += "Coordinate3 { point [\n";
    for (int32_t y = top; y <= top + rows; ++y) {
        scene += indent;
        scene += " ";
        for (int32_t x = left; x <= left + columns; ++x) {
            scene += ' ';
            AppendNumber(scene, x, " ");
            AppendNumber(scene, y, " ");
            scene += Decimal(random, 4);
            scene += ',';
        }
        scene += '\n';
    }
    scene += indent;
    scene += "] }\n";
}

// The coordIndex of a tile: two triangles a quad.
void AppendGridFaces(std::string& scene, int32_t columns, int32_t rows, const char* indent) {
    // Points in a row, one more than the quads. Indices start at 0 in each tile, because each has
    // its own Coordinate3.
    const int32_t stride = columns + 1;
    scene += indent;
    scene += "  coordIndex [\n";
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < columns; ++x) {
            // The corners in order around the quad. With 2 columns the stride is 3, so the quad at
            // x = 1, y = 1 has corners 4, 5, 8 and 7 and is written as faces 4 5 8 and 4 8 7.
            int32_t a = y * stride + x, b = a + 1, c = b + stride, d = a + stride;
            scene += indent;
            scene += "    ";
            for (int32_t corner : {a, b, c, -1, a, c, d, -1})
                AppendNumber(scene, corner, ", ");
            scene += '\n';
        }
    }
    scene += indent;
    scene += "  ]\n";
}

} // namespace

std::string GenerateGridScene(int32_t columns, int32_t rows, int32_t tileColumns, int32_t tileRows,
                              bool perFaceMaterials, uint32_t seed) {
    SceneRandom random{seed ? seed : 1};
    std::string scene = "#VRML V1.0 ascii\n# generated height field\n";
    // Widening columns first keeps the product from overflowing 32 bits. The 64 bytes a quad are
    // only an estimate; the string still grows if the text is longer.
    scene.reserve(size_t(columns) * rows * 64 + 1024);
    scene += "Separator {\n";
    // Written once in the outer Separator, so every tile inside inherits the colours and the
    // binding.
    if (perFaceMaterials)
        scene += "  Material { diffuseColor [ 0.8 0.2 0.2, 0.2 0.8 0.2, 0.2 0.2 0.8, 0.8 0.8 "
                 "0.2 ] }\n  MaterialBinding { value PER_FACE_INDEXED }\n";
    // Tiles are always written whole: with 10 columns and tiles of 4, the third would cover 8 to
    // 12, past the edge. That is why the size must be a multiple of the tile.
    for (int32_t top = 0; top < rows; top += tileRows) {
        for (int32_t left = 0; left < columns; left += tileColumns) {
            scene += "  Separator {\n";
            AppendGridPoints(scene, &random, left, top, tileColumns, tileRows, "    ");
            scene += "    IndexedFaceSet {\n";
            AppendGridFaces(scene, tileColumns, tileRows, "    ");
            if (perFaceMaterials) {
                scene += "      materialIndex [";
                // One index for each triangle, two a quad, matching the faces just written. These
                // draws come between one tile's heights and the next, so perFaceMaterials also
                // changes the heights of later tiles.
                for (int32_t face = 0; face < 2 * tileColumns * tileRows; ++face) {
                    scene += face % 32 ? " " : "\n        ";
                    AppendNumber(scene, NextRandom(&random) % 4, ",");
                }
                scene += " ]\n";
            }
            scene += "    }\n  }\n";
        }
    }
    scene += "}\n";
    return scene;
}

std::string GenerateFaceColourScene(int32_t columns, int32_t rows, uint32_t seed) {
    SceneRandom random{seed ? seed : 1};
    std::string scene = "#VRML V1.0 ascii\n# generated height field, a colour per face\n";
    scene.reserve(size_t(columns) * rows * 96 + 1024);
    scene += "Separator {\n  Material { diffuseColor [";
    // PER_FACE pairs colours with faces by position, so this count must equal the faces
    // AppendGridFaces writes. The colours are drawn before the heights, so the same seed gives
    // other heights than in GenerateGridScene.
    for (int64_t face = 0; face < 2 * int64_t(columns) * rows; ++face) {
        scene += face % 8 ? " " : "\n   ";
        scene += Decimal(&random, 1);
        scene += ' ';
        scene += Decimal(&random, 1);
        scene += ' ';
        scene += Decimal(&random, 1);
        scene += ',';
    }
    scene += " ] }\n  MaterialBinding { value PER_FACE }\n";
    AppendGridPoints(scene, &random, 0, 0, columns, rows, "  ");
    scene += "  IndexedFaceSet {\n";
    AppendGridFaces(scene, columns, rows, "  ");
    scene += "  }\n}\n";
    return scene;
}

std::string GenerateSharedShapeScene(int32_t columns, int32_t rows, int32_t uses, uint32_t seed) {
    SceneRandom random{seed ? seed : 1};
    std::string scene = "#VRML V1.0 ascii\n# generated scene: one shape and its uses\n";
    scene.reserve(size_t(columns) * rows * 64 + size_t(uses) * 96 + 1024);
    scene += "Separator {\n  DEF Shape Separator {\n";
    AppendGridPoints(scene, &random, 0, 0, columns, rows, "    ");
    scene += "    IndexedFaceSet {\n";
    AppendGridFaces(scene, columns, rows, "    ");
    scene += "    }\n  }\n";
    for (int32_t use = 0; use < uses; ++use) {
        scene += "  Separator { Translation { translation ";
        // Separate statements fix the order of the draws: x, then y, then z. The Separator around
        // each use keeps its translation from adding to the next.
        scene += Decimal(&random, 1000);
        scene += ' ';
        scene += Decimal(&random, 10);
        scene += ' ';
        scene += Decimal(&random, 1000);
        scene += " } USE Shape }\n";
    }
    scene += "}\n";
    return scene;
}

namespace {

// A number written as exporters write it: %g with six significant digits.
void AppendFloat(std::string& scene, double value) {
    // Large enough for any double: %g writes at most a sign, six digits, a point and an exponent.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    scene += text;
}

// Height of the surface at (x, y): a smooth swell, so that normals vary across it.
double SurfaceHeight(int32_t x, int32_t y) {
    // Depends on the grid position alone, without a random draw, so tiles that share a border get
    // equal heights there, and it can be sampled beyond the edge of the grid.
    return 0.75 * std::sin(x * 0.05) * std::cos(y * 0.07);
}

void AppendExporterMaterial(std::string& scene, const ExporterScene& o, SceneRandom* random,
                            int64_t faceCount) {
    switch (o.material) {
    case MaterialMode::None:
        return;
    case MaterialMode::One:
        scene += "    Material {\n      ambientColor 0.2 0.2 0.2\n      diffuseColor 0.64 "
                 "0.48 0.32\n      specularColor 0.5 0.5 0.5\n      emissiveColor 0 0 0\n"
                 "      shininess 0.25\n      transparency 0\n    }\n";
        return;
    case MaterialMode::PerFace:
        scene += "    Material { diffuseColor [";
        // faceCount must be the number of faces in the tile, as PER_FACE takes one colour for
        // each. Dividing 0 to 999 by 999 makes both 0 and 1 possible.
        for (int64_t face = 0; face < faceCount; ++face) {
            scene += face % 6 ? ", " : "\n      ";
            for (int k = 0; k < 3; ++k) {
                if (k) scene += ' ';
                AppendFloat(scene, double(NextRandom(random) % 1000) / 999.0);
            }
        }
        scene += " ] }\n    MaterialBinding { value PER_FACE }\n";
        return;
    case MaterialMode::PerFaceIndexed:
        // Eight diffuse colours, the range of the materialIndex values that AppendExporterTile
        // draws.
        scene += "    Material {\n      diffuseColor [ 0.8 0.1 0.1, 0.1 0.8 0.1, 0.1 0.1 0.8, "
                 "0.8 0.8 0.1, 0.8 0.1 0.8, 0.1 0.8 0.8, 0.9 0.9 0.9, 0.3 0.3 0.3 ]\n"
                 "      specularColor 0.3 0.3 0.3\n      shininess 0.4\n    }\n"
                 "    MaterialBinding { value PER_FACE_INDEXED }\n";
        return;
    }
}

// One tile of the surface: its points (normals, texture coordinates) and its faces, in a
// Separator of its own (DEF'd as Tile when it is the shape the uses take).
void AppendExporterTile(std::string& scene, const ExporterScene& o, SceneRandom* random,
                        int32_t left, int32_t top, bool named) {
    const int32_t columns = o.tileColumns, rows = o.tileRows, stride = columns + 1;
    scene += named ? "  DEF Tile Separator {\n" : "  Separator {\n";
    // Faces first counted, for the per-face colours: a hexagon takes the place of two quads.
    std::vector<std::vector<int32_t>> faces;
    // One face a quad; triangles need twice that, so the vector then grows.
    faces.reserve(size_t(columns) * rows);
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < columns; ++x) {
            int32_t a = y * stride + x, b = a + 1, c = b + stride, d = a + stride;
            if (o.faces == FaceShape::Triangles) {
                faces.push_back({a, b, c});
                faces.push_back({a, c, d});
            } else if (o.faces == FaceShape::Polygons && y % 2 == 0 && x + 1 < columns &&
                       x % 3 == 0) {
                // Two quads side by side as one hexagon (its middle points on the edge).
                faces.push_back({a, b, b + 1, c + 1, c, d});
                // Skips the quad the hexagon has taken in. In an even row of 5 columns this gives
                // a hexagon over 0 and 1, a quad at 2 and a hexagon over 3 and 4. The test on x +
                // 1 leaves a quad where no partner remains in the row.
                ++x;
            } else {
                faces.push_back({a, b, c, d});
            }
        }
    }
    AppendExporterMaterial(scene, o, random, int64_t(faces.size()));
    scene += "    Coordinate3 {\n      point [";
    for (int32_t y = top; y <= top + rows; ++y) {
        for (int32_t x = left; x <= left + columns; ++x) {
            scene += (x == left) ? "\n        " : ", ";
            // Grid steps are 0.1 apart, and the height is the second component, so grid rows run
            // along z.
            AppendFloat(scene, x * 0.1);
            scene += ' ';
            AppendFloat(scene, SurfaceHeight(x, y));
            scene += ' ';
            AppendFloat(scene, y * 0.1);
        }
    }
    scene += " ]\n    }\n";
    if (o.vertexNormals) {
        scene += "    NormalBinding { value PER_VERTEX_INDEXED }\n    Normal {\n      vector [";
        for (int32_t y = top; y <= top + rows; ++y) {
            for (int32_t x = left; x <= left + columns; ++x) {
                // Slope from the neighbours on both sides, which lie two steps of 0.1 apart, hence
                // 0.2. The normal is (-dx, 1, -dz) scaled to length 1: slopes 0.75 and 0 give
                // length 1.25 and the normal (-0.6, 0.8, 0). The length is at least 1, so the
                // division is always defined.
                double dx = (SurfaceHeight(x + 1, y) - SurfaceHeight(x - 1, y)) / 0.2;
                double dz = (SurfaceHeight(x, y + 1) - SurfaceHeight(x, y - 1)) / 0.2;
                double length = std::sqrt(dx * dx + 1 + dz * dz);
                scene += (x == left) ? "\n        " : ", ";
                AppendFloat(scene, -dx / length);
                scene += ' ';
                AppendFloat(scene, 1 / length);
                scene += ' ';
                AppendFloat(scene, -dz / length);
            }
        }
        scene += " ]\n    }\n";
    }
    if (o.texture) {
        scene += "    Texture2 { image 4 4 3\n";
        // Row plus column parity makes a checkerboard: texel 0 is even, texels 1 and 4 are odd,
        // texel 5 is even again.
        for (int i = 0; i < 16; ++i)
            scene += (i / 4 + i) % 2 ? " 0xE0C090" : " 0x604020";
        scene += " }\n    TextureCoordinate2 {\n      point [";
        // Counts from 0 and not from top and left, so each tile spans the whole image from 0 to 1.
        // The points keep the order of the Coordinate3, so the same indices fit both.
        for (int32_t y = 0; y <= rows; ++y) {
            for (int32_t x = 0; x <= columns; ++x) {
                scene += (x == 0) ? "\n        " : ", ";
                AppendFloat(scene, double(x) / columns);
                scene += ' ';
                AppendFloat(scene, double(y) / rows);
            }
        }
        scene += " ]\n    }\n";
    }
    scene += "    IndexedFaceSet {\n      coordIndex [";
    for (size_t f = 0; f < faces.size(); ++f) {
        scene += f % 4 ? " " : "\n        ";
        for (int32_t corner : faces[f])
            AppendNumber(scene, corner, ", ");
        scene += "-1,";
    }
    scene += " ]\n";
    // Exporters write the normal and texture indices out even where they repeat coordIndex.
    for (const char* field : {"normalIndex", "textureCoordIndex"}) {
        // The first letter tells the two fields apart; an index list is written only if the nodes
        // it refers to were.
        if ((field[0] == 'n' && !o.vertexNormals) || (field[0] == 't' && !o.texture)) continue;
        scene += "      ";
        scene += field;
        scene += " [";
        for (size_t f = 0; f < faces.size(); ++f) {
            scene += f % 4 ? " " : "\n        ";
            for (int32_t corner : faces[f])
                AppendNumber(scene, corner, ", ");
            scene += "-1,";
        }
        scene += " ]\n";
    }
    if (o.material == MaterialMode::PerFaceIndexed) {
        scene += "      materialIndex [";
        for (size_t f = 0; f < faces.size(); ++f) {
            scene += f % 16 ? " " : "\n        ";
            AppendNumber(scene, NextRandom(random) % 8, ",");
        }
        scene += " ]\n";
    }
    scene += "    }\n  }\n";
}

} // namespace

std::string GenerateExporterScene(const ExporterScene& o, uint32_t seed) {
    // The tile size is checked first because the next line divides by it. Builds with NDEBUG drop
    // both checks, so callers must keep to them.
    assert(o.tileColumns > 0 && o.tileRows > 0);
    assert(o.columns % o.tileColumns == 0 && o.rows % o.tileRows == 0);
    // Without per-face materials and with no uses, nothing is drawn from this, and the seed does
    // not change the text.
    SceneRandom random{seed ? seed : 1};
    std::string scene = "#VRML V1.0 ascii\n# exported by a generator, shaped like a modeller's "
                        "output\n";
    scene.reserve(size_t(o.columns) * o.rows * (o.vertexNormals ? 100 : 60) + 4096);
    scene += "Separator {\n  ShapeHints { vertexOrdering COUNTERCLOCKWISE shapeType SOLID "
             "faceType CONVEX creaseAngle 0.5 }\n";
    // Only one tile is written here, so columns and rows do not affect the number of faces. Each
    // use draws x, y, z and then an angle from 0 to 6.27 radians, just under a full turn.
    if (o.uses > 0) {
        AppendExporterTile(scene, o, &random, 0, 0, true);
        for (int32_t use = 0; use < o.uses; ++use) {
            scene += "  Separator {\n    Transform { translation ";
            AppendFloat(scene, double(NextRandom(&random) % 100000) / 100.0);
            scene += ' ';
            AppendFloat(scene, double(NextRandom(&random) % 1000) / 100.0);
            scene += ' ';
            AppendFloat(scene, double(NextRandom(&random) % 100000) / 100.0);
            scene += " rotation 0 1 0 ";
            AppendFloat(scene, double(NextRandom(&random) % 628) / 100.0);
            scene += " }\n    USE Tile\n  }\n";
        }
    } else {
        for (int32_t top = 0; top < o.rows; top += o.tileRows)
            for (int32_t left = 0; left < o.columns; left += o.tileColumns)
                AppendExporterTile(scene, o, &random, left, top, false);
    }
    scene += "}\n";
    return scene;
}
