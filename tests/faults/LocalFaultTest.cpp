// Local faults at start-up: the real launcher program on a copy of the demo app folder whose
// player.json, data folder, resources or log file is broken. Each fault ends with a message that
// names the file and the cause; none makes the launcher wait forever or die from a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRun.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

// `app` is the copied app folder that a fault may damage, and `dir` is the temporary folder that
// holds everything. SetUp() fills in `data` but does not create that folder, so a fault can put a
// plain file in its place.
struct Paths {
    fs::path app, data, dir;
};

// One row of the fault table. `damage` runs on the fresh copy before the launcher starts, then the
// exit code and each text in `says` are checked against that one run.
struct LocalFault {
    const char* name;
    std::function<void(const Paths&)> damage;
    // A "--seconds" among these arguments also drops the default "--frames 1" in Run().
    std::vector<std::string> extraArgs;  // "{dir}" stands for the test's folder
    int exitCode;
    std::vector<std::string> says;          // texts the output must hold
    bool derivedDataFolder = false;         // no --data-dir: the folder comes from the identifier
    // These words go in front of the launcher's path, so the wrapper is the program that is
    // started and the launcher becomes its argument.
    std::vector<std::string> wrapper = {};  // a program that runs the launcher (a limit)
};
// gtest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const LocalFault& f, std::ostream* os) {
    *os << f.name;
}

// The input is closed before the same path is opened for writing, which truncates it. The output
// stream is a temporary, so the text is flushed and the file closed at the end of that statement,
// well before the launcher reads it. The ordered JSON type keeps the other keys in their places.
void EditPlayerSettings(const Paths& p, const std::function<void(nlohmann::ordered_json&)>& edit) {
    std::ifstream in(p.app / "player.json");
    auto settings = nlohmann::ordered_json::parse(in);
    in.close();
    edit(settings);
    std::ofstream(p.app / "player.json") << settings.dump(2);
}
// The outer lambda captures by copy because it runs long after this function has returned, when
// the table row is tested. Only the pointer of `key` is copied, so pass a string literal. The
// inner lambda may capture by reference, since EditPlayerSettings() calls it before returning.
std::function<void(const Paths&)> SetSetting(const char* key, nlohmann::ordered_json value) {
    return [=](const Paths& p) { EditPlayerSettings(p, [&](auto& s) { s[key] = value; }); };
}
std::function<void(const Paths&)> DropSetting(const char* key) {
    return [=](const Paths& p) { EditPlayerSettings(p, [&](auto& s) { s.erase(key); }); };
}
// Puts a named pipe where a file is expected. Opening a pipe for reading normally blocks until a
// writer appears, which is how a careless read would hang the launcher. The old file is removed
// first because mkfifo() refuses an existing path, while removing a missing one is no error. With
// `inApp` false the path is relative to the test's folder.
std::function<void(const Paths&)> Fifo(const char* relative, bool inApp = true) {
    return [=](const Paths& p) {
        const fs::path at = (inApp ? p.app : p.dir) / relative;
        fs::remove(at);
        ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0) << at;
    };
}

class LocalFaultRun : public ::testing::TestWithParam<LocalFault> {
protected:
    void SetUp() override {
        const char* bin = std::getenv("LAUNCHER_BIN_DIR");
        // The environment variable takes precedence over the build folder compiled into the test.
        binDir_ = bin ? bin : LAUNCHER_BINARY_DIR "/bin";
        paths_.dir = tmp_.path();
        paths_.app = paths_.dir / "app";
        paths_.data = paths_.dir / "data";
        fs::copy(fs::path(LAUNCHER_SOURCE_DIR) / "demo" / "app", paths_.app,
                 fs::copy_options::recursive);
        // The copy is pointed at a local port, so a run that gets past start-up keeps its update
        // check on this machine.
        SetCenterUrl(paths_.app, "http://127.0.0.1:1/");
    }
    // The variable belongs to the whole test process and would carry over into the next row.
    // Unsetting it is harmless for rows that did not set it.
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    // Runs the launcher; a run that has not ended after a minute is killed and reported as hung.
    ProgramRun Run(const LocalFault& f) {
        // The command starts with the wrapper, if there is one. The file-size row becomes `prlimit
        // --fsize=65536 <bin>/launcher --app-dir ...`, so the limit applies to the launcher and
        // not to the test.
        std::vector<std::string> args = f.wrapper;
        args.insert(args.end(),
                    {binDir_ + "/launcher", "--app-dir", paths_.app.string(), "--headless"});
        // One frame is enough for most rows. A row that needs more time passes "--seconds" itself,
        // and the two limits are not combined.
        if (std::find(f.extraArgs.begin(), f.extraArgs.end(), "--seconds") == f.extraArgs.end())
            args.insert(args.end(), {"--frames", "1"});
        if (!f.derivedDataFolder) args.insert(args.end(), {"--data-dir", paths_.data.string()});
        // Each argument is copied because the placeholder is replaced in place and the row is
        // const. The 5 is the length of "{dir}", and only its first occurrence in an argument is
        // replaced.
        for (std::string a : f.extraArgs) {
            if (const size_t at = a.find("{dir}"); at != std::string::npos)
                a.replace(at, 5, paths_.dir.string());
            args.push_back(a);
        }
        const fs::path out = paths_.dir / "out.txt";
        const pid_t pid = StartProgram(args, out);
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (ProgramRunning(pid) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The loop ends either on exit or on the deadline, so the state is asked once more. The
        // kill comes before WaitProgram(), which then has an ending program to collect. The check
        // is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        const bool hung = ProgramRunning(pid);
        if (hung) ::kill(pid, SIGKILL);
        ProgramRun run = WaitProgram(pid, out);
        EXPECT_FALSE(hung) << "the launcher waited on a local file\n" << run.output;
        return run;
    }

    std::string binDir_;
    testsupport::TempDir tmp_{testsupport::ForTest("local-fault")};
    Paths paths_;
};

TEST_P(LocalFaultRun, EndsWithAMessageNamingTheFileAndTheCause) {
    const LocalFault& f = GetParam();
    // Without "--data-dir" the launcher builds the data folder from the identifier, so the base is
    // moved into the test's folder. This has to happen before Run(), as the child inherits the
    // environment at its start.
    if (f.derivedDataFolder) ::setenv("XDG_DATA_HOME", (paths_.dir / "xdg").c_str(), 1);
    f.damage(paths_);
    // A failed ASSERT inside `damage` leaves only that lambda. Without this check the launcher
    // would run on an undamaged folder and report misleading failures.
    if (HasFatalFailure()) return;
    const ProgramRun run = Run(f);
    EXPECT_EQ(run.code, f.exitCode) << run.output;
    for (const std::string& text : f.says)
        EXPECT_TRUE(run.Has(text)) << "missing: " << text << "\n" << run.output;
    // Nothing is made outside the folders of the run.
    EXPECT_FALSE(fs::exists(paths_.dir / "escaped"));
}

const std::string kApp = "app/player.json";

// Exit code 1 marks faults that end start-up, 3 the Config failure raised in the first frame, and
// 0 the faults that the launcher reports or tolerates while it runs on. Row names become test
// names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    StartUp, LocalFaultRun,
    ::testing::Values(
        LocalFault{"aesKeyMissing",
                   DropSetting("aesKey"),
                   {},
                   1,
                   {"start-up failed", "\"aesKey\" in ", "player.json is missing"}},
        LocalFault{"aesKeyEmpty",
                   SetSetting("aesKey", ""),
                   {},
                   1,
                   {"\"aesKey\" in ", "player.json is empty"}},
        LocalFault{"aesKeyNotText",
                   SetSetting("aesKey", 1234567890),
                   {},
                   1,
                   {"\"aesKey\" in ", "player.json is not a text"}},
        LocalFault{"aesIvMissing",
                   DropSetting("aesIV"),
                   {},
                   1,
                   {"\"aesIV\" in ", "player.json is missing"}},
        LocalFault{"aesIvShort",
                   SetSetting("aesIV", "oIEb9d6KA3Ro5my"),
                   {},
                   1,
                   {"\"aesIV\" in ", "player.json must be exactly 16 bytes long, not 15"}},
        // A short key that is present is filled up with zero bytes, as the cipher always did.
        LocalFault{"aesKeyShortIsKept", SetSetting("aesKey", "abc"), {}, 0, {"go phone"}},
        LocalFault{"playerSettingsAFolder",
                   [](const Paths& p) {
                       // The file must go first, because a folder cannot be created on a path that
                       // a regular file occupies.
                       fs::remove(p.app / "player.json");
                       fs::create_directories(p.app / "player.json");
                   },
                   {},
                   1,
                   {"player.json: it is a folder, not a file"}},
        LocalFault{"playerSettingsAPipe",
                   Fifo("player.json"),
                   {},
                   1,
                   {"player.json: it is a pipe or a device, not a regular file"}},
        // iOS reads no channel file, so the Config is read in the first frame.
        LocalFault{"configAPipe",
                   Fifo("resources/Config.json"),
                   {"--platform", "ios"},
                   3,
                   {"Unhandled failure: Resources::LoadText(): cannot read ",
                    "Config.json: it is a pipe or a device"}},
        LocalFault{"channelFileAPipe",
                   Fifo("streaming/cidCfg.txt"),
                   {"--platform", "android", "--seconds", "2"},
                   0,
                   {"Error loading config: ", "cidCfg.txt is not a regular file",
                    "[info] 最终渠道号：demo"}},
        LocalFault{"dataFolderAFile",
                   [](const Paths& p) { std::ofstream(p.data) << "x"; },
                   {},
                   1,
                   {"the data folder ", "data is not a folder", "pass --data-dir"}},
        LocalFault{"preferencesAFolder",
                   [](const Paths& p) { fs::create_directories(p.data / "prefs.json"); },
                   {},
                   0,
                   {"Preferences::Open(): cannot read ", "prefs.json: it is a folder, not a file"}},
        LocalFault{
            "identifierEscapesTheDataBase",
            SetSetting("identifier", "../../escaped"),
            {},
            1,
            {"the \"identifier\" '../../escaped' in ", "one plain folder name", "--data-dir"},
            true},
        LocalFault{"logFileAPipe",
                   Fifo("run.log", false),
                   {"--log-file", "{dir}/run.log"},
                   1,
                   {"cannot open the log file ",
                    "run.log for appending: it is a pipe that nothing reads"}},
        LocalFault{
            "logFileOnAFullDisk",
            [](const Paths&) {},
            {"--log-file", "/dev/full"},
            0,
            {"[error] Log::Emit(): cannot write the log file /dev/full: No space left on device"}},
        // The log file is one line short of the process's file-size limit.
        LocalFault{"fileSizeLimit",
                   [](const Paths& p) {
                       // 65520 characters and a line feed make 65521 bytes, which leaves 15 bytes
                       // below the limit of 65536, so an ordinary log line crosses it. Crossing it
                       // raises SIGXFSZ, which ends a process by default. The expected exit code 0
                       // therefore also shows that the launcher survives that signal.
                       std::ofstream(p.dir / "run.log") << std::string(65536 - 16, '#') << "\n";
                   },
                   {"--log-file", "{dir}/run.log"},
                   0,
                   {"[error] Log::Emit(): cannot write the log file ", "run.log: File too large"},
                   false,
                   {"prlimit", "--fsize=65536"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
