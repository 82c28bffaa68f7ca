#include "scene_generator.h"

namespace {

// xorshift32: the same sequence on every platform and library.
struct SceneRandom {
    uint32_t state;
};

uint32_t NextRandom(SceneRandom* random) {
    uint32_t x = random->state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return random->state = x;
}

// A number with two decimals in [0, range).
std::string Decimal(SceneRandom* random, uint32_t range) {
    uint32_t hundredths = NextRandom(random) % (range * 100);
    std::string digits = std::to_string(hundredths % 100);
    return std::to_string(hundredths / 100) + "." + (digits.size() < 2 ? "0" : "") + digits;
}

} // namespace

std::string GenerateDefUseScene(size_t bytes, uint32_t seed) {
    SceneRandom random{seed ? seed : 1};
    std::string scene = "#VRML V1.0 ascii\n# generated scene: parts defined and reused\n";
    scene.reserve(bytes + 1024);
    scene += "Separator {\n";
    for (uint32_t part = 0; scene.size() < bytes; ++part) {
        std::string n = std::to_string(part);
        scene += "  # part " + n + "\n  DEF Part" + n + " Separator {\n    DEF Mat" + n +
                 " Material { diffuseColor " + Decimal(&random, 1) + " " + Decimal(&random, 1) +
                 " " + Decimal(&random, 1) + " }\n    Coordinate3 { point [";
        for (int p = 0; p < 4; ++p)
            scene += (p ? ", " : " ") + Decimal(&random, 10) + " " + Decimal(&random, 10) + " " +
                     Decimal(&random, 10);
        scene += " ] }\n    IndexedFaceSet { coordIndex [ 0, 1, 2, -1, 0, 2, 3, -1 ] }\n  }\n";

        // A copy of an earlier part in another place, in an earlier part's material.
        std::string material = std::to_string(NextRandom(&random) % (part + 1));
        std::string reused =
            std::to_string(part - NextRandom(&random) % (part < 64 ? part + 1 : 64));
        scene += "  Separator { Translation { translation " + Decimal(&random, 100) + " 0 " +
                 Decimal(&random, 100) + " } USE Mat" + material + " USE Part" + reused + " }\n";
        if (part % 500 == 499)
            scene += "  Switch { whichChild " + std::to_string(NextRandom(&random) % 2) +
                     " USE Part" + n + " Cube { } }\n";
    }
    scene += "}\n";
    return scene;
}
