/*
 * Locates folders from the kernel's link to the running executable. InstalledDataFolder builds on
 * ExecutableFolder, and a failure at any step gives an empty string.
 */
#include "platform/program_folder.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef LUMVANE_RELATIVE_DATA_DIR
#define LUMVANE_RELATIVE_DATA_DIR "../share/lumvane"
#endif

std::string ExecutableFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    // readlink writes no terminating zero, so the length bounds the text.
    std::string path(buffer.data(), size_t(length));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // "/usr/bin/viewer" gives "/usr/bin", and "/viewer" gives "/".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string InstalledDataFolder(const char* relative) {
    const std::string folder = ExecutableFolder();
    if (folder.empty()) return {};
    const std::string joined =
        folder + "/" + (relative && relative[0] ? relative : LUMVANE_RELATIVE_DATA_DIR);
    char resolved[PATH_MAX];
    // realpath also fails when a part of the path is missing.
    if (!::realpath(joined.c_str(), resolved)) return {};
    struct stat info;
    if (::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    return resolved;
}
