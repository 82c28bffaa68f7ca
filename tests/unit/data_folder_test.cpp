// Where an installed program finds its data: the folder relative to its executable, and
// the font folder that then replaces the folders compiled into the engine.
#include "platform/program_folder.h"
#include "render/text_nodes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

} // namespace

TEST(DataFolder, TheExecutablesFolderAndAFolderRelativeToIt) {
    const std::string folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "data_folder_test"));
    EXPECT_EQ(InstalledDataFolder("."), RealPath(folder));
    EXPECT_EQ(InstalledDataFolder(".."), RealPath(folder + "/.."));
    EXPECT_EQ(InstalledDataFolder("no-such-folder/lumvane"), "");
    // A file is not a folder.
    EXPECT_EQ(InstalledDataFolder("data_folder_test"), "");
}

TEST(DataFolder, AFontFolderSetReplacesTheCompiledInOnes) {
    char path[4096];
    // Built, the fonts are in the build's data folder.
    ASSERT_EQ(LocateFontFile("sans.txf", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), std::string(kFontDataFolders[0]) + "/sans.txf");

    const std::filesystem::path installed =
        std::filesystem::temp_directory_path() / ("lumvane-fonts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(installed);
    std::ofstream(installed / "serif.txf") << "a font";
    SetFontDataFolder(installed.c_str());
    EXPECT_EQ(LocateFontFile("serif.txf", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), (installed / "serif.txf").string());
    EXPECT_EQ(LocateFontFile("sans.txf", path, sizeof path), 1)
        << "the build's fonts are not looked at once a folder is set";
    EXPECT_EQ(std::string(path), "");

    SetFontDataFolder(nullptr);
    ASSERT_EQ(LocateFontFile("sans.txf", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), std::string(kFontDataFolders[0]) + "/sans.txf");
    std::filesystem::remove_all(installed);
}
