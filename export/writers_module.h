// The writers that need the format libraries (tinygltf, Assimp) are a module of their
// own, loaded the first time a scene is exported, so that the programs start without
// loading those libraries: they take a few milliseconds of every start, the
// thumbnailer's and every small file's included.
#pragma once

#include "export/scene_export.h"

#include <string>
#include <vector>

struct ExportWriters {
    int (*writeGLTF)(const ExportScene& scene, const ExportFolder& folder, bool binary,
                     std::vector<std::string>* written, std::string* reason);
    int (*writeWithAssimp)(const ExportScene& scene, const ExportFolder& folder,
                           ExportFormat format, std::vector<std::string>* written,
                           std::string* reason);
};

// The module's one entry point, by this name.
extern "C" const ExportWriters* LumvaneExportWriters();
inline constexpr char kExportWritersEntry[] = "LumvaneExportWriters";

// The module's file name, in the installed library folder (lumvane/ in the folder given
// relative to the executable's at build time) or, for a program run from its build
// folder, in the build folder.
inline constexpr char kExportWritersFile[] = "lumvane-writers.so";

// The writers, the module loaded on the first call (and kept); null with the reason
// when it cannot be found or loaded.
const ExportWriters* LoadExportWriters(std::string* reason);
