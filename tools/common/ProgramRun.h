// Runs a program to its end for a test: stdout and stderr go to one file, standard input comes
// from a given descriptor (or /dev/null); the exit code and the output come back. Plus the
// edit that points a copied app folder at a central server.
//
//   ProgramRun r = RunProgram({binDir + "/launcher", "--help"}, dir / "out.txt");
//   EXPECT_EQ(r.code, 0);
//   EXPECT_TRUE(r.Has("--app-dir"));
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

struct ProgramRun {
    int code = -1;       // exit code; 128 + signal when killed; -1 when it did not start
    std::string output;  // stdout and stderr
    // Position of `text` in the output (npos when absent).
    size_t At(const std::string& text) const { return output.find(text); }
    bool Has(const std::string& text) const { return At(text) != std::string::npos; }
};

inline std::string ReadTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs `args` (args[0] is looked up in PATH when it has no slash) and waits for it; the output
// is collected in `outFile`.
inline ProgramRun RunProgram(std::vector<std::string> args, const std::filesystem::path& outFile,
                             int stdinFd = -1) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ProgramRun run;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.output = ReadTextFile(outFile);
    return run;
}

// Points the app folder's resources/Config.json at the central server `url`.
inline void SetCenterUrl(const std::filesystem::path& appDir, const std::string& url) {
    const auto cfg = appDir / "resources" / "Config.json";
    std::ifstream in(cfg);
    nlohmann::ordered_json config = nlohmann::ordered_json::parse(in);
    in.close();
    config["centerUrl"] = url;
    std::ofstream(cfg) << config.dump(2);
}
