// Loading the writers' module (export/writers_module.h) from the installed library
// folder or the build folder, both fixed at build time: never from a folder the scene or
// the environment names.
#include "export/writers_module.h"

#include "platform/program_folder.h"

#include <dlfcn.h>

#include <mutex>

#ifndef LUMVANE_RELATIVE_WRITERS_DIR
#define LUMVANE_RELATIVE_WRITERS_DIR "../lib/lumvane"
#endif
#ifndef LUMVANE_BUILD_WRITERS_DIR
#define LUMVANE_BUILD_WRITERS_DIR ""
#endif

namespace {

// Guards the two below, which keep the outcome of the one attempt: a table in loaded or a message
// in failure, not both.
std::mutex loading;
const ExportWriters* loaded = nullptr;
std::string failure;

const ExportWriters* Load(std::string* why) {
    std::vector<std::string> candidates;
    if (const std::string installed = InstalledDataFolder(LUMVANE_RELATIVE_WRITERS_DIR);
        !installed.empty())
        candidates.push_back(installed + "/" + kExportWritersFile);
    if (LUMVANE_BUILD_WRITERS_DIR[0])
        candidates.push_back(std::string(LUMVANE_BUILD_WRITERS_DIR) + "/" + kExportWritersFile);
    std::string errors;
    for (const std::string& path : candidates) {
        // RTLD_NOW resolves the module's undefined functions here, so one that is missing fails
        // now with a message instead of ending the program at the first call to a writer.
        // RTLD_LOCAL keeps the module's symbols out of the lookup for libraries loaded later.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            errors += std::string(errors.empty() ? "" : "; ") + dlerror();
            continue;
        }
        using Entry = const ExportWriters* (*)();
        auto entry = reinterpret_cast<Entry>(dlsym(module, kExportWritersEntry));
        const ExportWriters* writers = entry ? entry() : nullptr;
        // The handle stays open on success, since the table and the functions it points to live in
        // the module.
        if (writers && writers->writeGLTF && writers->writeWithAssimp) return writers;
        errors += std::string(errors.empty() ? "" : "; ") + path + " holds no writers";
        dlclose(module);
    }
    *why = "the export module " + std::string(kExportWritersFile) + " cannot be loaded" +
           (errors.empty() ? std::string(" (not installed)") : ": " + errors);
    return nullptr;
}

} // namespace

const ExportWriters* LoadExportWriters(std::string* reason) {
    std::lock_guard<std::mutex> lock(loading);
    // Load's message is never empty, so no table and an empty failure mean that nothing was tried
    // yet. After a failure, later calls give the same reason without another attempt.
    if (!loaded && failure.empty()) loaded = Load(&failure);
    if (!loaded && reason) *reason = failure;
    return loaded;
}
