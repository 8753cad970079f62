/*
 * Checks a static logging facade: which entries it writes, at which level, and how it turns values
 * into text. A memory sink from the shared fixture catches the output, so tests can compare
 * entries instead of reading stderr. One parameterized test runs each logging operation through
 * both switches, a table covers ToText on its own, and two more tests cover placeholders and
 * format strings that fail. Since the switches are process-wide, the fixture sets them before each
 * test that uses it and restores them afterwards.
 */
#include "core/DebugHelper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/LogCapture.h"

namespace {

using engine::LogLevel;
using engine::packages::PlayMode;

// Read during static initialisation, before any test can touch the switch.
const bool isDebugAtLoad = DebugHelper::IsDebug;

// Looks at the copy taken at load time, because by now a fixture may have set the switch itself
// and hidden a wrong initial value.
TEST(DebugHelperSwitch, IsOnBeforeAnythingSetsIt) {
    EXPECT_TRUE(isDebugAtLoad);
}

// One logging operation with the single entry it should write. The call is stored rather than run,
// because the test repeats it under different switch settings.
struct OperationCase {
    const char* name;
    std::function<void()> call;
    LogLevel level;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const OperationCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the log fixture with the parameter interface, as TestWithParam would bring in a second
// ::testing::Test base.
class DebugHelperOperation : public LogCaptureTest,
                             public ::testing::WithParamInterface<OperationCase> {};

// Runs the same call three times: with both switches on, with the facade's off, and with just the
// engine's off. The first run proves that the call does write, so the empty sinks after it mean
// something.
TEST_P(DebugHelperOperation, WritesOneEntryAtItsLevelOnlyWhileOn) {
    const OperationCase& c = GetParam();
    c.call();
    auto entries = sink_->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, c.level);
    EXPECT_EQ(entries[0].text, c.text);

    sink_->Clear();
    DebugHelper::IsDebug = false;
    c.call();
    EXPECT_TRUE(sink_->Entries().empty());

    // The facade forwards to the engine logger, whose own switch applies as well.
    DebugHelper::IsDebug = true;
    // IsDebug is on again at this point, so the silence can only come from the engine's own
    // switch.
    engine::Log::SetEnabled(false);
    c.call();
    EXPECT_TRUE(sink_->Entries().empty());
}

// The name of each case becomes part of the test's name, so it has to be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    NineOperations, DebugHelperOperation,
    ::testing::Values(
        OperationCase{"Log", [] { DebugHelper::Log("Check Update."); }, LogLevel::Info,
                      "Check Update."},
        OperationCase{"LogWarning", [] { DebugHelper::LogWarning(std::string("  spaced  ")); },
                      LogLevel::Warning, "  spaced  "},
        OperationCase{"LogError", [] { DebugHelper::LogError(">>>>>>> 请求更新失败！"); },
                      LogLevel::Error, ">>>>>>> 请求更新失败！"},
        OperationCase{"LogFormat", [] { DebugHelper::LogFormat("{1}/{0}", 3, "x"); },
                      LogLevel::Info, "x/3"},
        OperationCase{"LogWarningFormat", [] { DebugHelper::LogWarningFormat("{0}-{0}", 7); },
                      LogLevel::Warning, "7-7"},
        OperationCase{"LogErrorFormat",
                      [] { DebugHelper::LogErrorFormat(">>>>>>> {0} files {1:.1f}", 2, 1.26); },
                      LogLevel::Error, ">>>>>>> 2 files 1.3"},
        OperationCase{"LogObject",
                      [] {
                          // A list of pairs that start with a string builds a JSON object, hence
                          // the expected {"a":1}.
                          DebugHelper::LogObject(nlohmann::json{{"a", 1}});
                      },
                      LogLevel::Info, R"({"a":1})"},
        OperationCase{"LogWarningObject", [] { DebugHelper::LogWarningObject(42); },
                      LogLevel::Warning, "42"},
        OperationCase{"LogErrorObject", [] { DebugHelper::LogErrorObject(true); }, LogLevel::Error,
                      "True"}),
    [](const auto& info) { return std::string(info.param.name); });

// An enum with no text form of its own. Blue is 4 although it is second in the list, so the tests
// show that the underlying value is printed, not the position.
enum class Color { Red = 0, Blue = 4 };

TEST(DebugHelperText, ValuesOfEveryKind) {
    struct Case {
        std::string actual;
        std::string expected;
    };
    // A null with a character pointer type, tested besides the bare nullptr, which has a type of
    // its own.
    const char* nullText = nullptr;
    // Pairs that are easy to mix up stand together: an optional without a value reads "null" but
    // one holding an empty text reads as empty, and uint8_t and int8_t print as numbers while char
    // prints as a character. A JSON string keeps its quotes, and 0.1f must not show the digits a
    // conversion to double would reveal.
    const std::vector<Case> cases = {
        {DebugHelper::ToText("abc"), "abc"},
        {DebugHelper::ToText(std::string("")), ""},
        {DebugHelper::ToText(std::optional<std::string>()), "null"},
        {DebugHelper::ToText(std::optional<std::string>("")), ""},
        {DebugHelper::ToText(std::optional<std::string>("v")), "v"},
        {DebugHelper::ToText(nullText), "null"},
        {DebugHelper::ToText(nullptr), "null"},
        {DebugHelper::ToText(false), "False"},
        {DebugHelper::ToText(-5), "-5"},
        {DebugHelper::ToText(uint8_t{255}), "255"},
        {DebugHelper::ToText(int8_t{-1}), "-1"},
        {DebugHelper::ToText('c'), "c"},
        {DebugHelper::ToText(0.1f), "0.1"},
        {DebugHelper::ToText(2.5), "2.5"},
        {DebugHelper::ToText(nlohmann::json("s")), R"("s")"},
        {DebugHelper::ToText(nlohmann::json()), "null"},
        {DebugHelper::ToText(nlohmann::json::array({1, "a"})), R"([1,"a"])"},
        {DebugHelper::ToText(PlayMode::Host), "Host"},
        {DebugHelper::ToText(static_cast<PlayMode>(7)), "7"},
        {DebugHelper::ToText(Color::Blue), "4"},
        {DebugHelper::ToText(std::runtime_error("boom")), "boom"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
    }
}

class DebugHelperFormat : public LogCaptureTest {};

TEST_F(DebugHelperFormat, ArgumentsTakeTheTextFormAndNumbersKeepTheirSpecs) {
    struct Case {
        std::function<void()> call;
        std::string expected;
    };
    // Values without a spec take the form ToText gives them, while a number with a spec keeps it:
    // 12.345f is stored as slightly more than 12.345, so two decimals give 12.35. Doubled braces
    // stand for literal ones.
    const std::vector<Case> cases = {
        {[] { DebugHelper::LogFormat("EnableLog:{0}", true); }, "EnableLog:True"},
        {[] { DebugHelper::LogFormat("[{0}]", std::optional<std::string>()); }, "[null]"},
        {[] {
             DebugHelper::LogFormat("{0}", nlohmann::json{{"k", "v"}});
         },
         R"({"k":"v"})"},
        {[] { DebugHelper::LogFormat("PlayMode:{0}", PlayMode::Web); }, "PlayMode:Web"},
        {[] { DebugHelper::LogFormat("Encrypt:{0}", uint8_t{7}); }, "Encrypt:7"},
        {[] { DebugHelper::LogFormat("{0}", Color::Blue); }, "4"},
        {[] { DebugHelper::LogFormat("{0:.2f}%", 12.345f); }, "12.35%"},
        {[] { DebugHelper::LogFormat("{{0}} is {0}", "x"); }, "{0} is x"},
        {[] { DebugHelper::LogFormat("no placeholders"); }, "no placeholders"},
        {[] { DebugHelper::LogFormat("{0}", std::string("日本")); }, "日本"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        sink_->Clear();
        cases[i].call();
        EXPECT_THAT(sink_->Texts(), ::testing::ElementsAre(cases[i].expected)) << "case " << i;
    }
}

TEST_F(DebugHelperFormat, FormatTextThatDoesNotFitIsLoggedAsItIsAndNeverThrows) {
    // Three ways to fail: an index with no argument behind it, a brace that is never closed, and
    // an integer spec applied to text.
    const std::vector<std::function<void()>> calls = {
        [] { DebugHelper::LogFormat("{2} of {0}", 1); },
        [] { DebugHelper::LogWarningFormat("{0"); },
        [] { DebugHelper::LogErrorFormat("{0:d}", "text"); },
    };
    // Matches calls by index; a case added to one list needs its partner in the other.
    const std::vector<std::string> formats = {"{2} of {0}", "{0", "{0:d}"};
    for (size_t i = 0; i < calls.size(); ++i) {
        sink_->Clear();
        // The previous round left the switch off.
        DebugHelper::IsDebug = true;
        EXPECT_NO_THROW(calls[i]());
        auto texts = sink_->Texts();
        ASSERT_EQ(texts.size(), 1u) << "case " << i;
        // Just the start is compared, because the rest is the formatting library's own wording.
        EXPECT_THAT(texts[0], ::testing::StartsWith(formats[i] + " (format error: ")) << i;

        // While off nothing is formatted, so nothing can fail either.
        sink_->Clear();
        DebugHelper::IsDebug = false;
        EXPECT_NO_THROW(calls[i]());
        EXPECT_TRUE(sink_->Entries().empty());
    }
}

}  // namespace
