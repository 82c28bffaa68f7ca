/*
 * Checks that the settings record goes out to a 52-byte file and comes back unchanged, and that a
 * missing, short or non-regular file gives the defaults instead. The record lies in the shared
 * scene context, so the tests call LoadSettings or SaveSettings and then look at that record or at
 * the file's raw bytes. Most loads are preceded by Scribble, which makes a field that the load
 * left alone stand out. Relative names such as profile.cfg resolve in the fixture's temporary
 * folder. The last two tests also change environment variables, which outlive the fixture and have
 * to be put back by the tests themselves.
 */
#include "render/settings.h"
#include "core/error_list.h"
#include "vrml/scene_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every test runs in a folder of its own, as the program runs in its current one.
class Settings : public ::testing::Test {
  protected:
    SceneContext* context = GetSceneContext();
    fs::path folder;
    fs::path previous;

    void SetUp() override {
        ASSERT_NE(context, nullptr);
        // A writable array rather than a pointer to a literal, because mkdtemp replaces the six X
        // characters in place.
        char name[] = "/tmp/lumvane-settings-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        // Remembered before the change of folder, since TearDown needs it to find the way back.
        previous = fs::current_path();
        fs::current_path(folder);
        ErrorListOpen(nullptr, 0);
    }
    void TearDown() override {
        ErrorListClose();
        // The process leaves the folder before it is deleted; otherwise its current folder would
        // no longer exist and the next SetUp could not read it.
        fs::current_path(previous);
        fs::remove_all(folder);
    }

    // Fills the record with a pattern that no default has.
    void Scribble() { std::memset(&context->settings, 0x5A, sizeof context->settings); }
};

// Reads through stream buffer iterators, which skip no whitespace and keep zero bytes. A file that
// cannot be opened gives an empty string, so a comparison fails instead of throwing.
std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller's next line reads it.
void Write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

void ExpectDefaults(const SettingsRecord& s) {
    EXPECT_EQ(s.creaseAdjust, 0.0f);
    EXPECT_EQ(s.ambientIntensity, 0.2f);
    EXPECT_EQ(s.shininessAdjust, 0.8f);
    EXPECT_EQ(s.shadingQuality, 0x1102);
    EXPECT_EQ(s.pointQuality, 0x1100);
    EXPECT_EQ(s.polygonQuality, 0x1102);
    // The polygon quality's (nicest) counts.
    EXPECT_EQ(s.coneSegments, 32);
    EXPECT_EQ(s.cylinderSegments, 32);
    EXPECT_EQ(s.sphereSlices, 32);
    EXPECT_EQ(s.sphereStacks, 32);
    EXPECT_EQ(s.showLightBalls, 1);
    EXPECT_EQ(s.smoothShading, 1);
    EXPECT_EQ(s.texturesEnabled, 1);
}

} // namespace

TEST_F(Settings, NoFileGivesTheDefaultsAndSavingWritesThem) {
    Scribble();
    EXPECT_EQ(LoadSettings(), 0);
    ExpectDefaults(context->settings);
    EXPECT_EQ(SaveSettings(), 0);
    std::string bytes = Bytes("profile.cfg");
    // Thirteen fields of four bytes each: 13 * 4 = 52.
    ASSERT_EQ(bytes.size(), 52u);
    // Little-endian fields at their offsets.
    float ambient;
    // Copied instead of read through a cast pointer, as the string's bytes need not be aligned for
    // a float.
    std::memcpy(&ambient, bytes.data() + 4, 4);
    EXPECT_EQ(ambient, 0.2f);
    // The explicit length of 4 keeps the zero bytes, which would otherwise end the literal early.
    // 0x1102 is stored low byte first as 02 11 00 00.
    EXPECT_EQ(std::string(bytes.data() + 12, 4), std::string("\x02\x11\0\0", 4));
    EXPECT_EQ(std::string(bytes.data() + 24, 4), std::string("\x20\0\0\0", 4));
    EXPECT_EQ(std::string(bytes.data() + 48, 4), std::string("\x01\0\0\0", 4));
}

TEST_F(Settings, AFileIsReadBackByteForByte) {
    // The bytes run from 0x30 to 0x63 without a repeat, so a swapped or shifted field cannot pass.
    // The segment counts start at offset 24 with the bytes 48 49 4A 4B, that is 0x4B4A4948, far
    // above the least count of 32, so loading raises none of them and the record equals the image.
    std::string image(52, 0);
    for (int i = 0; i < 52; ++i)
        image[i] = char(0x30 + i);
    Write("profile.cfg", image);
    Scribble();
    EXPECT_EQ(LoadSettings(), 0);
    EXPECT_EQ(std::memcmp(&context->settings, image.data(), 52), 0);
    // With the file gone, the bytes compared below can come only from the save.
    std::remove("profile.cfg");
    EXPECT_EQ(SaveSettings(), 0);
    EXPECT_EQ(Bytes("profile.cfg"), image);

    // A longer file gives its first 52 bytes; a shorter one the defaults, every field.
    Write("long.cfg", image + "more");
    Scribble();
    EXPECT_EQ(LoadSettings("long.cfg"), 0);
    EXPECT_EQ(std::memcmp(&context->settings, image.data(), 52), 0);
    // One byte short of a record. The record still holds the image from long.cfg here, so a field
    // that the defaults did not overwrite would show without another Scribble.
    Write("short.cfg", image.substr(0, 51));
    EXPECT_EQ(LoadSettings("short.cfg"), 0);
    ExpectDefaults(context->settings);
    EXPECT_EQ(ErrorListCount(), 0);
}

// Each count is chosen for a different path: 12 and -3 lie below every least count, 100 lies above
// them all, and 20 lies between, so it stays for a least count of 16 and is raised to 24 or 32
// otherwise. The quality 0x1234 is none of the three others and gets 32.
TEST_F(Settings, SegmentCountsBelowThePolygonQualitysAreRaised) {
    struct Case {
        int32_t polygonQuality, least;
    } cases[] = {{0x1101, 16}, {0x1100, 24}, {0x1102, 32}, {0x1234, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.polygonQuality);
        ASSERT_EQ(SetDefaultSettings(), 0);
        // A reference to the shared record, so the checks after LoadSettings see the loaded
        // values; written is a copy and keeps what was there before Scribble.
        SettingsRecord& s = context->settings;
        s.polygonQuality = c.polygonQuality;
        s.coneSegments = 12;
        s.cylinderSegments = 100;
        s.sphereSlices = 20;
        s.sphereStacks = -3;
        const SettingsRecord written = s;
        ASSERT_EQ(SaveSettings(), 0);
        Scribble();
        EXPECT_EQ(LoadSettings(), 0);
        EXPECT_EQ(s.coneSegments, c.least);
        EXPECT_EQ(s.cylinderSegments, 100); // a finer count stays
        EXPECT_EQ(s.sphereSlices, std::max(20, c.least));
        EXPECT_EQ(s.sphereStacks, c.least);
        EXPECT_EQ(s.polygonQuality, c.polygonQuality);
        EXPECT_EQ(s.shininessAdjust, written.shininessAdjust);

        // A new choice of the quality sets every count to its own, coarser ones too.
        SetSegmentCounts(s);
        // The cylinder's 100 comes down here, where loading had left it alone.
        for (int32_t count : {s.coneSegments, s.cylinderSegments, s.sphereSlices, s.sphereStacks})
            EXPECT_EQ(count, c.least);
    }
}

TEST_F(Settings, ANameThatCannotBeSavedIsReportedAndLeftAsItWas) {
    fs::create_directory("folder.cfg");
    ASSERT_EQ(mkfifo("fifo.cfg", 0644), 0);
    struct Case {
        const char* path;
        const char* reason;
    } cases[] = {
        {"folder.cfg", "folder.cfg is a folder"},
        {"fifo.cfg", "fifo.cfg is not a regular file"},
        {"missing-folder/profile.cfg", "missing-folder/profile.cfg: No such file or directory"},
        {"/dev/full", "/dev/full is not a regular file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.path[0] == '/' && !fs::exists(c.path)) continue; // no /dev/full here
        // The list is opened anew for each case, so the count of 1 and the head message belong to
        // this save alone.
        ErrorListOpen(nullptr, 0);
        std::string reason;
        // The same reason goes to the caller's string and, wrapped in a sentence, to the error
        // list; both are compared in full.
        EXPECT_EQ(SaveSettings(c.path, &reason), 1);
        EXPECT_EQ(reason, c.reason);
        ASSERT_EQ(ErrorListCount(), 1);
        EXPECT_EQ(DefaultErrorList().head->message,
                  "User profile settings failed to save: " + std::string(c.reason) + ".");
        EXPECT_EQ(DefaultErrorList().head->code, ERR_PROFILE);
    }
    EXPECT_TRUE(fs::is_directory("folder.cfg"));
    EXPECT_EQ(fs::status("fifo.cfg").type(), fs::file_type::fifo);
    // Nothing is left behind by the refused saves.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("."))
        ++entries;
    // The two are folder.cfg and fifo.cfg. A third entry would mean that missing-folder had been
    // created or a partly written file had stayed.
    EXPECT_EQ(entries, 2);
    // Neither a folder nor a FIFO is read (nor waited on): the defaults.
    for (const char* path : {"folder.cfg", "fifo.cfg"}) {
        Scribble();
        EXPECT_EQ(LoadSettings(path), 0);
        ExpectDefaults(context->settings);
    }
}

// The viewer's file lies in the configuration folder, made when it is not there yet.
TEST_F(Settings, TheSettingsFileLiesInTheConfigurationFolder) {
    const char* const names[] = {"XDG_CONFIG_HOME", "HOME"};
    // The values are copied into strings because setenv may invalidate the pointers that getenv
    // returned. A variable that was unset and one that was empty both end up as an empty string,
    // and both are unset at the end.
    std::string saved[2];
    for (int i = 0; i < 2; ++i)
        if (const char* value = std::getenv(names[i])) saved[i] = value;
    const std::string config = (folder / "config").string();
    const std::string home = (folder / "home").string();
    // A relative XDG_CONFIG_HOME counts as unset, so the third case expects the same path under
    // HOME as the second. The pointers in the cases borrow from config, which outlives them.
    struct Case {
        const char* xdg; // null: unset
        std::string expected;
    } cases[] = {{config.c_str(), config + "/lumvane/profile.cfg"},
                 {nullptr, home + "/.config/lumvane/profile.cfg"},
                 {"relative", home + "/.config/lumvane/profile.cfg"}};
    setenv("HOME", home.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "unset");
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(SettingsFilePath(), c.expected);
        // Creates the parent folders but no file, as the current folder holds no profile.cfg in
        // this test.
        EXPECT_EQ(PrepareSettingsFile(), c.expected);
        EXPECT_TRUE(fs::is_directory(fs::path(c.expected).parent_path()));
        EXPECT_FALSE(fs::exists(c.expected)) << "nothing to copy";
    }
    for (int i = 0; i < 2; ++i)
        if (saved[i].empty())
            unsetenv(names[i]);
        else
            setenv(names[i], saved[i].c_str(), 1);
}

// A profile.cfg of the current folder is copied to the configuration folder when that has
// none yet, once: the original stays, and a later one is not copied over the file there.
TEST_F(Settings, AFileOfTheCurrentFolderIsCopiedOnce) {
    std::string saved;
    if (const char* value = std::getenv("XDG_CONFIG_HOME")) saved = value;
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    const std::string first(52, 'a'), second(52, 'b');
    Write("profile.cfg", first);
    const std::string path = PrepareSettingsFile();
    EXPECT_EQ(path, (folder / "config/lumvane/profile.cfg").string());
    EXPECT_EQ(Bytes(path), first);
    EXPECT_EQ(Bytes("profile.cfg"), first) << "the original stays";

    Write("profile.cfg", second);
    EXPECT_EQ(PrepareSettingsFile(), path);
    EXPECT_EQ(Bytes(path), first) << "copied once only";
    // Saved and loaded there, the current folder's file is not touched.
    Scribble();
    EXPECT_EQ(LoadSettings(path.c_str()), 0);
    // Every integer field reads as 0x61616161, well above any least segment count, so loading
    // changes nothing and the bytes can be compared whole.
    EXPECT_EQ(std::memcmp(&context->settings, first.data(), 52), 0);
    EXPECT_EQ(SaveSettings(path.c_str()), 0);
    EXPECT_EQ(Bytes("profile.cfg"), second);
    if (saved.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}
