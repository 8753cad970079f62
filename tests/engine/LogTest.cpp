// The engine logger's file sink and the escaping of outside text for log lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "EngineFixture.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "engine/log/Log.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

class LogTest : public EngineTest {
protected:
    void SetUp() override { EngineTest::SetUp(); }
    void TearDown() override {
        // The log file is process-wide, so a test that leaves it open, as the /dev/full one does,
        // must not pass it on. Closing also comes before dir_ is destroyed.
        engine::Log::CloseFile();
        EngineTest::TearDown();
    }
    testsupport::TempDir dir_{testsupport::ForTest("logtest")};
};

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct EscapeCase {
    const char* name;
    std::string text;
    std::string logged;
    size_t limit = engine::kOutsideTextLimit;
};
// Found by GoogleTest when it prints a parameter; without it the raw bytes of the struct would be
// shown.
void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class OutsideTextCase : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(OutsideTextCase, EscapesWhatCouldBreakOrDriveALine) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(engine::OutsideText(c.text, c.limit), c.logged);
}

// The limit counts escaped output, while the remainder counts source bytes. With limit 3, "ab\ncd"
// stops after ab because the two-character escape would reach 4, leaving 3 bytes; "ab\n" fits
// limit 4 exactly. A character is not split either: of four two-byte é, limit 3 keeps one and
// leaves 6 bytes. A backslash already in the text stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Texts, OutsideTextCase,
    ::testing::Values(
        EscapeCase{"plain", "code 3: 维护中 é {\"a\":[1]} \\n", "code 3: 维护中 é {\"a\":[1]} \\n"},
        EscapeCase{"forgedLine", "x\n[info] DemoEntry: the game code runs",
                   "x\\n[info] DemoEntry: the game code runs"},
        EscapeCase{"crlfAndTab", "a\r\nb\tc", "a\\r\\nb\\tc"},
        EscapeCase{"terminalEscape", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        EscapeCase{"nulAndDel", "a\0b\x7f"s, "a\\x00b\\x7f"},
        EscapeCase{"c1Control",
                   "a\xc2\x85"
                   "b\xc2\x9b",
                   "a\\u0085b\\u009b"},
        EscapeCase{"unicodeSeparators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        EscapeCase{"bidiOverride", "ok\u202etxt.exe\u2066", "ok\\u202etxt.exe\\u2066"},
        EscapeCase{"invalidUtf8",
                   "a\xff\xe4\xb8"
                   "b",
                   "a\\xff\\xe4\\xb8b"},
        EscapeCase{"cutAtLimit", "abcdefghijklmnop", "abcdefghij ... (6 more bytes)", 10},
        EscapeCase{"cutOneByte", "abcdefghijk", "abcdefghij ... (1 more byte)", 10},
        EscapeCase{"cutAtCharacter", "éééé", "é ... (6 more bytes)", 3},
        EscapeCase{"cutBeforeEscape", "ab\ncd", "ab ... (3 more bytes)", 3},
        EscapeCase{"fitsExactly", "ab\n", "ab\\n", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogTest, FileLinesAreWrittenWholeEvenWithANul) {
    const fs::path file = dir_ / "run.log";
    std::string error;
    ASSERT_TRUE(engine::Log::OpenFile(file.string(), &error)) << error;
    // The s suffix keeps the part after the NUL; a plain literal would end at "before".
    engine::Log::Write(engine::LogLevel::Warning, "before\0after"s);
    engine::Log::Info("next");
    engine::Log::CloseFile();
    EXPECT_EQ(ReadTextFile(file), "[warning] before\0after\n[info] next\n"s);
    // The memory sink keeps the bare text, without the level prefix that the file gets.
    ASSERT_EQ(log_->Entries().size(), 2u);
    EXPECT_EQ(log_->Entries()[0].text, "before\0after"s);
}

TEST_F(LogTest, AFailedFileWriteIsReportedOnceNamingTheFile) {
    // This device opens normally but fails writes with "no space left", which separates a write
    // failure from an open failure.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string error;
    ASSERT_TRUE(engine::Log::OpenFile("/dev/full", &error)) << error;
    engine::Log::Info("first");
    engine::Log::Info("second");
    const auto texts = log_->Texts();
    // Two messages plus one report: the second failed write adds no report, and the memory sink
    // still receives both messages.
    ASSERT_EQ(texts.size(), 3u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0], "first");
    // rfind from position 0 returning 0 means "starts with", so text after the reason may vary.
    EXPECT_EQ(texts[1].rfind(
                  "Log::Emit(): cannot write the log file /dev/full: No space left on device", 0),
              0u)
        << texts[1];
    EXPECT_EQ(texts[2], "second");
}

TEST_F(LogTest, OpeningALogFileNeverWaitsForAReader) {
    const fs::path fifo = dir_ / "fifo.log";
    // Opening a pipe for writing normally blocks until a reader appears, so a plain open would
    // hang the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string error;
    EXPECT_FALSE(engine::Log::OpenFile(fifo.string(), &error));
    EXPECT_EQ(error, "it is a pipe that nothing reads");
    // A missing parent folder is an error here and is not created, and the new reason replaces the
    // one left in the string.
    EXPECT_FALSE(engine::Log::OpenFile((dir_ / "missing" / "x.log").string(), &error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST_F(LogTest, AnUnhandledFailureStaysOneLine) {
    // The line break must come out as a backslash and an n, or the second half would pass for a
    // log line of its own.
    engine::Log::ReportUnhandled(
        "GET http://h/v failed: HTTP 500\n[info] DemoEntry: the game code runs");
    ASSERT_EQ(log_->Unhandled().size(), 1u);
    EXPECT_EQ(log_->Unhandled()[0].text,
              "Unhandled failure: GET http://h/v failed: HTTP 500\\n[info] DemoEntry: the game "
              "code runs");
}

}  // namespace
