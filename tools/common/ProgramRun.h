// Runs a program for a test: stdout (and stderr, unless discarded) go to one file, standard
// input comes from a given descriptor (or /dev/null), and the program dies with the test
// process. RunProgram waits and returns the exit code and the output; StartProgram returns the
// pid for a test that watches or kills the program, and WaitProgram collects it later. Plus the
// edit that points a copied app folder at a central server.
//
//   ProgramRun r = RunProgram({binDir + "/launcher", "--help"}, dir / "out.txt");
//   EXPECT_EQ(r.code, 0);
//   EXPECT_TRUE(r.Has("--app-dir"));
//
//   pid_t pid = StartProgram({binDir + "/launcher", ...}, dir / "screen.txt", -1, Stderr::Discard);
//   while (ProgramRunning(pid)) ...;
//   ProgramRun done = WaitProgram(pid, dir / "screen.txt");
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct ProgramRun {
    int code = -1;       // exit code; 128 + signal when killed; 127 when it could not start
    std::string output;  // stdout, and stderr unless discarded
    // Position of `text` in the output (npos when absent).
    size_t At(const std::string& text) const { return output.find(text); }
    bool Has(const std::string& text) const { return At(text) != std::string::npos; }
};

// Where a started program's stderr goes.
enum class Stderr { ToOutput, Discard };

inline std::string ReadTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts `args` (args[0] is looked up in PATH when it has no slash) with stdout to `outFile`;
// its pid. The program gets SIGKILL when the test process ends. When it cannot be started, the
// child ends at once with 127 and a "cannot start" line in `outFile`.
inline pid_t StartProgram(std::vector<std::string> args, const std::filesystem::path& outFile,
                          int stdinFd = -1, Stderr err = Stderr::ToOutput) {
    if (args.empty()) throw std::invalid_argument("StartProgram: no program");
    // Everything the child needs is made before fork: a forked child of a threaded process may
    // only make async-signal-safe calls.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string failed = "cannot start " + args[0] + "\n";
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("StartProgram: fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the test process ended before prctl
        const int in = stdinFd >= 0 ? stdinFd : ::open("/dev/null", O_RDONLY);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        if (err == Stderr::ToOutput) {
            dup2(out, STDERR_FILENO);
        } else {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO) ::close(null);
        }
        if (out > STDERR_FILENO) ::close(out);
        if (stdinFd < 0 && in > STDERR_FILENO) ::close(in);
        execvp(argv[0], argv.data());
        if (write(STDOUT_FILENO, failed.data(), failed.size()) < 0) {
        }
        _exit(127);
    }
    return pid;
}

// Whether the started program `pid` is still running; an ended one stays waitable for
// WaitProgram (its exit status is not taken).
inline bool ProgramRunning(pid_t pid) {
    siginfo_t info{};
    if (pid <= 0 || waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

// Waits for the started program `pid` to end; its exit code and the output in `outFile`.
inline ProgramRun WaitProgram(pid_t pid, const std::filesystem::path& outFile) {
    ProgramRun run;
    int status = 0;
    pid_t got = -1;
    do {
        got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got == pid) run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = ReadTextFile(outFile);
    return run;
}

// Runs `args` as StartProgram does and waits for it.
inline ProgramRun RunProgram(std::vector<std::string> args, const std::filesystem::path& outFile,
                             int stdinFd = -1, Stderr err = Stderr::ToOutput) {
    return WaitProgram(StartProgram(std::move(args), outFile, stdinFd, err), outFile);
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
