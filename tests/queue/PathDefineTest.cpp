// Pack path constants and the folder of one game's pack.
#include <gtest/gtest.h>

#include "core/LogCapture.h"
#include "packs/PathDefine.h"

// Compares the pack path constants with literal strings, and the folder built from a game id with
// both its text and what it logs. The fixture adds nothing of its own: sink_ comes from
// LogCaptureTest and holds the captured log lines. Those lines pile up within a test, so a check
// either clears them first or counts on the earlier ones.
class PathDefineTest : public LogCaptureTest {};

TEST_F(PathDefineTest, CommonPackPathsAreRootPlusName) {
    const std::pair<const std::string*, const std::string*> packs[] = {
        {&PathDefine::GameCommonPackPath, &PathDefine::GameCommonPackName},
        {&PathDefine::GameMovraCommonPackPath, &PathDefine::GameMovraCommonPackName},
        {&PathDefine::GameFishCommonPackPath, &PathDefine::GameFishCommonPackName},
        {&PathDefine::Game2DFishCommonPackPath, &PathDefine::Game2DFishCommonPackName},
    };
    // This loop only ties each path to its root and name, as in "Assets/GameScenes/" +
    // "CommonFish" + "/"; the literals below pin the parts themselves.
    for (const auto& [path, name] : packs) {
        EXPECT_EQ(*path, PathDefine::GamePackRootPath + *name + "/");
    }
    EXPECT_EQ(PathDefine::DefaultPackPath, "Assets/DefaultPackage/");
    EXPECT_EQ(PathDefine::DefaultPackName, "DefaultPackage");
    EXPECT_EQ(PathDefine::GamePackRootPath, "Assets/GameScenes/");
    EXPECT_EQ(PathDefine::GameCommonPackName, "CommonGamePanel");
    EXPECT_EQ(PathDefine::GameMovraCommonPackName, "CommonMovra");
    EXPECT_EQ(PathDefine::GameFishCommonPackName, "CommonFish");
    EXPECT_EQ(PathDefine::Game2DFishCommonPackName, "CommonFish2D");
}

TEST_F(PathDefineTest, GameSinglePackPath) {
    struct Case {
        int32_t id;
        const char* path;
        bool logged;
    };
    // Only 0 logs an error, and it still gets a path; negative ids keep their sign, down to
    // INT32_MIN, which has no positive int32_t counterpart.
    const Case cases[] = {
        {12, "Assets/GameScenes/Game12/", false},
        {0, "Assets/GameScenes/Game0/", true},
        {-3, "Assets/GameScenes/Game-3/", false},
        {INT32_MIN, "Assets/GameScenes/Game-2147483648/", false},
    };
    for (const Case& c : cases) {
        sink_->Clear();
        EXPECT_EQ(PathDefine::GameSinglePackPath(c.id), c.path);
        auto entries = sink_->Entries();
        if (c.logged) {
            // Must stop the test on failure, because entries[0] is read next.
            ASSERT_EQ(entries.size(), 1u) << c.id;
            EXPECT_EQ(entries[0].level, engine::LogLevel::Error);
            EXPECT_EQ(entries[0].text, "gameid is 0 !");
        } else {
            EXPECT_TRUE(entries.empty()) << c.id;
        }
    }
}

// The line goes to the engine's log directly: the facade's switch does not silence it, the
// engine's own switch does.
TEST_F(PathDefineTest, GameIdZeroIgnoresFacadeSwitch) {
    DebugHelper::IsDebug = false;
    PathDefine::GameSinglePackPath(0);
    EXPECT_EQ(sink_->Count("gameid is 0 !"), 1u);
    engine::Log::SetEnabled(false);
    PathDefine::GameSinglePackPath(0);
    engine::Log::SetEnabled(true);
    // Still 1, from the first call: the second added nothing.
    EXPECT_EQ(sink_->Count("gameid is 0 !"), 1u);
}
