// The web start step of the boot object, on the demo's first scene and the virtual clock: the
// adapter on "UICanvas" and one orientation request when the page reported its screen first,
// nothing otherwise, and a scene without "UICanvas".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "WebFixture.h"
#include "engine/scene/Template.h"
#include "engine/screen/Camera.h"
#include "screen/MAdapCamera.h"

namespace {

class WebStartTest : public webtest::WebTest {
protected:
    void SetUp() override {
        WebTest::SetUp();
        java_.Install();  // records SDK method 33, the sign that start-up handed over
    }

    // The demo's first scene, as the launcher loads it; `rename` replaces "UICanvas" throughout.
    void LoadDemoScene(const std::string& rename = "") {
        std::string text = ReadText(LAUNCHER_SOURCE_DIR "/demo/app/resources/Scenes/Main.prefab");
        ASSERT_FALSE(text.empty());
        for (size_t at; !rename.empty() && (at = text.find("UICanvas")) != std::string::npos;)
            text.replace(at, 8, rename);
        auto tpl = engine::Template::Parse(text, "Scenes/Main");
        engine::SceneObject* scene = engine::Instantiate(*tpl);
        for (engine::SceneObject* child : scene->Children()) child->SetParent(nullptr);
        engine::SceneObject::DestroyImmediate(scene);
    }
    // Frames until the boot object has handed over to the update check (its start has ended).
    void RunStart() {
        ASSERT_TRUE(engine::FrameLoop::Instance().RunUntil(
            [&] {
                auto m = java_.Methods();
                return std::find(m.begin(), m.end(), 33) != m.end();
            },
            5.0));
    }
    static MAdapCamera* Adapter(const char* name = "UICanvas") {
        engine::SceneObject* obj = engine::SceneObject::Find(name);
        return obj ? obj->GetComponent<MAdapCamera>() : nullptr;
    }

    launchertest::FakeJava java_;
};

struct StartCase {
    int width, height;
    const char* request;
};

TEST_F(WebStartTest, ResetScreenBeforeTheStartAddsTheAdapterAndPublishesTheScreen) {
    const std::vector<StartCase> cases = {
        {1920, 1080, R"({"rot":90,"width":1920,"height":1080,"direct":0,"code":10001})"},
        {1000, 1000, R"({"rot":90,"width":1000,"height":1000,"direct":1,"code":10002})"},
        {1080, 1920, R"({"rot":90,"width":1080,"height":1920,"direct":1,"code":10002})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        engine::SceneObject::ClearAll();
        engine::FrameLoop::Instance().RunFrames(1);
        engine::Preferences::DeleteAll();
        launchertest::ResetBaseInfo();
        java_.calls.clear();
        published_.clear();
        engine::Screen::SetSize(c.width, c.height);
        LoadDemoScene();

        const std::string page = R"({"width":1080,"height":1920,"rot":90})";
        ASSERT_TRUE(engine::SendMessage("Init", "ResetScreen", page));
        // Only this test's recorder listened then.
        EXPECT_EQ(Published(), std::vector<std::string>{
                                   R"({"width":1080,"height":1920,"rot":90,"code":10002})"});
        EXPECT_EQ(Adapter(), nullptr);

        published_.clear();
        RunStart();
        EXPECT_EQ(engine::Preferences::GetInt("IsLandScape", 0), 1);
        EXPECT_NE(Adapter(), nullptr);
        EXPECT_EQ(Published(), std::vector<std::string>{c.request});

        // The adapter took the request: one refit 0.1 s later, announced on the bus.
        engine::FrameLoop::Instance().RunFor(0.2);
        EXPECT_EQ(PublishedWith(10003).size(), 1u);
        EXPECT_EQ(PublishedWith(10001).size() + PublishedWith(10002).size(), 1u);
        EXPECT_TRUE(Unhandled().empty()) << Unhandled()[0];
    }
}

TEST_F(WebStartTest, WithoutAScreenReportTheStartAddsNothing) {
    LoadDemoScene();
    RunStart();
    engine::FrameLoop::Instance().RunFor(0.2);
    EXPECT_EQ(Adapter(), nullptr);
    EXPECT_FALSE(engine::Preferences::HasKey("IsLandScape"));
    EXPECT_TRUE(Published().empty());

    // A report after the start still goes out on the bus; no adapter is added for it.
    engine::SendMessage("Init", "ResetScreen", R"({"width":1920,"height":1080,"rot":90})");
    EXPECT_EQ(Published(),
              std::vector<std::string>{R"({"width":1920,"height":1080,"rot":90,"code":10001})"});
    engine::FrameLoop::Instance().RunFor(0.2);
    EXPECT_EQ(Adapter(), nullptr);
    EXPECT_TRUE(PublishedWith(10003).empty());
}

TEST_F(WebStartTest, WithoutUICanvasTheStepLogsAnErrorAndStartUpGoesOn) {
    LoadDemoScene("OtherCanvas");
    engine::SendMessage("Init", "ResetScreen", R"({"width":1920,"height":1080,"rot":90})");
    published_.clear();
    RunStart();  // the hand-over to the update check happened inside the start
    EXPECT_EQ(engine::Preferences::GetInt("IsLandScape", 0), 1);
    EXPECT_TRUE(
        sink_->Contains("Init::WebStartStep(): the scene has no active object named \"UICanvas\""));
    EXPECT_EQ(Adapter("OtherCanvas"), nullptr);
    EXPECT_TRUE(Published().empty());
    EXPECT_TRUE(Unhandled().empty());
    EXPECT_EQ(BaseInfo::PlayMode(), engine::packages::PlayMode::Web);
}

}  // namespace
