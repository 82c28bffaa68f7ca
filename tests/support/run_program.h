// Runs a program of the project as scripts run it: in a folder of the test's own, with
// its standard output and error captured.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace support {

struct ProgramResult {
    int code = -1; // the exit status, or 128 + the signal that ended it
    std::string out, err;
    long peakKilobytes = 0; // the most memory the program held (its maximum resident set)
};

inline std::string ReadWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// args[0] is the program's path.
inline ProgramResult RunProgram(std::vector<std::string> args,
                                const std::filesystem::path& folder) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::filesystem::path out = folder / ".out", err = folder / ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ProgramResult result;
    pid_t pid;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    result.peakKilobytes = usage.ru_maxrss;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadWholeFile(out);
    result.err = ReadWholeFile(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
}

// A test that runs lumvane-render in a folder of its own, made for each test and removed
// after it, where the program finds no profile.cfg unless the test puts one there.
class RenderProgramTest : public ::testing::Test {
  protected:
    std::filesystem::path folder;

    void SetUp() override {
        char name[] = "/tmp/lumvane-render-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    ProgramResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), LUMVANE_RENDER);
        return RunProgram(std::move(args), folder);
    }
};

} // namespace support
