/*
 * Checks the loading screen: a progress bar set directly or moved by a tween, plus its message,
 * backgrounds, mask and version line. Each test builds the screen from a template and drives it
 * through LoadingMap, then reads the UI objects to see the effect. Tweens advance only when the
 * frame loop runs, so tests step game time with Run or RunFrames. A fade to less than 1 calls back
 * at once and leaves the screen up, while a fade to 1 hides the screen at its end and drops the
 * callback.
 */
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "core/Errors.h"
#include "engine/ui/Image.h"
#include "engine/ui/Rect.h"
#include "engine/ui/Text.h"
#include "launcher/LoadingMap.h"

namespace {

// The loading screen of the built-in template and the UI objects it drives.
struct Screen {
    engine::SceneObject* obj;
    LoadingMap* map;
    engine::Image* bar;
    engine::Text* percent;
    engine::Text* message;
    engine::Text* version;

    // The paths are those of the objects in the built-in template; renaming one there means
    // changing it here too.
    explicit Screen(engine::SceneObject* o)
        : obj(o),
          map(o->GetComponent<LoadingMap>()),
          bar(o->FindChild("Bar/Fill")->GetComponent<engine::Image>()),
          percent(o->FindChild("Bar/Percent")->GetComponent<engine::Text>()),
          message(o->FindChild("Message")->GetComponent<engine::Text>()),
          version(o->FindChild("Version")->GetComponent<engine::Text>()) {}

    engine::SceneObject* Bg(int i) const {
        return obj->FindChild("Backgrounds/BG" + std::to_string(i));
    }
};

}  // namespace

class LoadingMapTest : public UiTest {
protected:
    Screen Make() {
        auto* root = engine::SceneObject::Create("root_loading");
        return Screen(Create("Prefabs/LoadingMap", root));
    }
};

TEST_F(LoadingMapTest, FadeRunsTheBarFromZeroToTheTargetInGameTimeAndLogs) {
    Screen s = Make();
    s.map->FadeProgress(0.3f, 36, nullptr);
    EXPECT_EQ(sink_->Count("progress>>> 0.3   36"), 1u);
    // Stops just short of the 36 seconds, where the bar must still be below its target. The next
    // 0.1 seconds complete the tween, which must land on exactly 0.3 and not merely near it.
    Run(35.9);
    EXPECT_GT(s.bar->FillAmount(), 0.0f);
    EXPECT_LT(s.bar->FillAmount(), 0.3f);
    Run(0.1);
    EXPECT_EQ(s.bar->FillAmount(), 0.3f);
    EXPECT_EQ(s.percent->GetText(), "30.00%");
    EXPECT_TRUE(s.obj->ActiveSelf());
}

TEST_F(LoadingMapTest, FadeLogsOnlyWhileDebugIsOn) {
    Screen s = Make();
    DebugHelper::IsDebug = false;
    s.map->FadeProgress(0.5f, 2, nullptr);
    // The flag is static and outlives the test, so it is put back before anything is checked.
    DebugHelper::IsDebug = true;
    EXPECT_FALSE(sink_->Contains("progress>>>"));
}

TEST_F(LoadingMapTest, SecondFadeKillsTheFirstAndCallsBackAtOnce) {
    Screen s = Make();
    s.map->FadeProgress(1, 4, nullptr);  // a tween to 1: killed below, so never hides the screen
    Run(2);
    // Half the time on this curve gives 1 - (1 - 0.5)^2 = 0.75.
    float from = s.bar->FillAmount();  // out-quad half way: 0.75
    ASSERT_NEAR(from, 0.75f, 1e-4);
    // Collecting the arguments in a vector checks both how often the callback ran and what it was
    // given.
    std::vector<bool> calls;
    float barAtCall = -1;
    s.map->FadeProgress(0.9f, 2, [&](bool ok) {
        calls.push_back(ok);
        barAtCall = s.bar->FillAmount();
    });
    EXPECT_EQ(calls, std::vector<bool>{true});  // before FadeProgress returned
    EXPECT_EQ(barAtCall, from);                 // the tween had not stepped yet
    Run(1);
    // Half of the two seconds covers three quarters of the remaining way: 0.75 + 0.15 * 0.75 =
    // 0.8625.
    EXPECT_NEAR(s.bar->FillAmount(), from + (0.9f - from) * 0.75f, 1e-4);  // from the bar, not 0
    Run(1);
    EXPECT_EQ(s.bar->FillAmount(), 0.9f);
    // Runs well past the moment the first fade would have reached 1. Had it survived, it would
    // have hidden the screen and logged the closing line.
    Run(10);
    EXPECT_TRUE(s.obj->ActiveSelf());
    EXPECT_FALSE(sink_->Contains("close loading!"));
    EXPECT_EQ(s.bar->FillAmount(), 0.9f);
}

// A target below the current fill does not make the bar shrink towards it. The bar drops to zero
// and climbs again, so one frame after a fade from 0.5 to 0.2 it is still nearly empty.
TEST_F(LoadingMapTest, MovingBackwardsStartsAgainFromAnEmptyBar) {
    Screen s = Make();
    s.map->UpdateProgress(0.5f);
    s.map->FadeProgress(0.2f, 1, nullptr);
    engine::FrameLoop::Instance().RunFrames(1);
    EXPECT_LT(s.bar->FillAmount(), 0.05f);
    Run(1);
    EXPECT_EQ(s.bar->FillAmount(), 0.2f);
}

TEST_F(LoadingMapTest, TweenToOneHidesTheScreenEmptiesTheBarAndNeverCallsBack) {
    Screen s = Make();
    s.map->SetStateTxt("Loading game.");
    int calls = 0;
    s.map->FadeProgress(1, 1, [&](bool) { ++calls; });
    Run(0.5);
    EXPECT_TRUE(s.obj->ActiveSelf());
    Run(0.5);
    EXPECT_FALSE(s.obj->ActiveSelf());
    EXPECT_EQ(s.bar->FillAmount(), 0.0f);
    EXPECT_EQ(s.percent->GetText(), "0.00%");
    EXPECT_EQ(sink_->Count("close loading!"), 1u);
    // More time passes to show that closing happens once: no late callback and no second log line.
    Run(5);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(sink_->Count("close loading!"), 1u);

    // Setting a status text brings the hidden screen back, and the bar is still at the zero left
    // by the close.
    s.map->SetStateTxt("Check Update.");
    EXPECT_TRUE(s.obj->ActiveSelf());
    EXPECT_EQ(s.message->GetText(), "Check Update.");
    EXPECT_EQ(s.bar->FillAmount(), 0.0f);
}

TEST_F(LoadingMapTest, UpdateProgressWritesFillAndPercentText) {
    struct Case {
        float value, fill;
        const char* text;
    } cases[] = {
        {0.3f, 0.3f, "30.00%"},
        {1, 1, "100.00%"},
        {1.5f, 1, "150.00%"},
        {0, 0, "0.00%"},
        {0.12345f, 0.12345f, "12.35%"},
        {-0.1f, 0, "-10.00%"},
        {0.999999f, 0.999999f, "100.00%"},
    };
    Screen s = Make();
    for (auto& c : cases) {
        s.map->UpdateProgress(c.value);
        EXPECT_EQ(s.percent->GetText(), c.text) << c.value;
        EXPECT_FLOAT_EQ(s.bar->FillAmount(), c.fill) << c.value;
    }
}

TEST_F(LoadingMapTest, UpdateProgressDuringATweenShowsUntilTheNextStep) {
    Screen s = Make();
    s.map->FadeProgress(0.3f, 36, nullptr);
    Run(1);
    s.map->UpdateProgress(0.9f);
    EXPECT_EQ(s.percent->GetText(), "90.00%");
    // The running tween computes its value from its own start and time, not from the bar, so its
    // next step overwrites the 0.9.
    engine::FrameLoop::Instance().RunFrames(1);
    EXPECT_LT(s.bar->FillAmount(), 0.3f);
    Run(36);
    EXPECT_EQ(s.bar->FillAmount(), 0.3f);  // the tween went on to its end
}

// An index past the last background falls back to 0; with three backgrounds that starts at 3.
// Earlier backgrounds are not switched off, so 0 followed by 2 leaves both on. Each call with 1
// adds another logo under BG1, so two calls leave two.
TEST_F(LoadingMapTest, SetBGPicksTheIndexOrZeroAndLeavesOthersOn) {
    struct Case {
        std::vector<int> calls;
        std::vector<bool> active;  // BG0..BG2 afterwards
        size_t logos;
    } cases[] = {
        {{5}, {true, false, false}, 0},    {{3}, {true, false, false}, 0},
        {{0, 2}, {true, false, true}, 0},  {{1}, {false, true, false}, 1},
        {{1, 1}, {false, true, false}, 2},
    };
    for (auto& c : cases) {
        // Removes the previous row's screen, so each row starts from the template's own state.
        engine::SceneObject::ClearAll();
        Screen s = Make();
        for (int i : c.calls) s.map->SetBG(i);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Bg(i)->ActiveSelf(), c.active[i]) << "BG" << i;
        EXPECT_EQ(s.Bg(1)->ChildCount(), c.logos);
    }
}

TEST_F(LoadingMapTest, LogoFillsBackgroundOne) {
    Screen s = Make();
    s.map->SetBG(1);
    ASSERT_EQ(s.Bg(1)->ChildCount(), 1u);
    engine::SceneObject* logo = s.Bg(1)->Child(0);
    EXPECT_EQ(logo->Name(), "LoadingLogo");
    EXPECT_EQ(logo->localPosition, (engine::Vec3{0, 0, 0}));
    EXPECT_EQ(logo->localEulerAngles, (engine::Vec3{0, 0, 0}));
    EXPECT_EQ(logo->localScale, (engine::Vec3{1, 1, 1}));
    auto* r = logo->GetComponent<engine::Rect>();
    ASSERT_NE(r, nullptr);
    // Anchors at the parent's opposite corners with zero offsets make the logo exactly as large as
    // the background, whatever its size.
    EXPECT_EQ(r->anchorMin, (engine::Vec2{0, 0}));
    EXPECT_EQ(r->anchorMax, (engine::Vec2{1, 1}));
    EXPECT_EQ(r->pivot, (engine::Vec2{0.5f, 0.5f}));
    EXPECT_EQ(r->OffsetMin(), (engine::Vec2{0, 0}));
    EXPECT_EQ(r->OffsetMax(), (engine::Vec2{0, 0}));
}

TEST_F(LoadingMapTest, SetBGFailuresChangeNothing) {
    // Two backgrounds, no logo template.
    auto noLogo = engine::Template::Parse(R"({"name": "L", "components": [{"type": "LoadingMap",
        "fields": {"ObjBGs": [{"ref": "A"}, {"ref": "B"}]}}],
        "children": [{"name": "A", "active": false}, {"name": "B", "active": false}]})",
                                          "NoLogo");
    auto* obj = engine::Instantiate(*noLogo);
    auto* map = obj->GetComponent<LoadingMap>();
    // A negative index is an error and does not fall back to 0. Index 1 needs the logo template,
    // and its absence must be noticed before the background is switched on or given a child.
    EXPECT_THROW(map->SetBG(-1), std::out_of_range);
    EXPECT_THROW(map->SetBG(1), std::runtime_error);
    EXPECT_FALSE(obj->FindChild("A")->ActiveSelf());
    EXPECT_FALSE(obj->FindChild("B")->ActiveSelf());
    EXPECT_EQ(obj->FindChild("B")->ChildCount(), 0u);

    auto none =
        engine::Template::Parse(R"({"name": "L", "components": [{"type": "LoadingMap"}]})", "NoBG");
    auto* bare = engine::Instantiate(*none)->GetComponent<LoadingMap>();
    // With an empty list even the fallback index 0 has nothing to show, so it is out of range as
    // well.
    EXPECT_THROW(bare->SetBG(0), std::out_of_range);
}

TEST_F(LoadingMapTest, FieldsTheTemplateLeftEmptyRaiseErrors) {
    auto tpl = engine::Template::Parse(R"({"name": "L", "components": [{"type": "LoadingMap"}]})",
                                       "Empty");
    auto* obj = engine::Instantiate(*tpl);
    auto* map = obj->GetComponent<LoadingMap>();
    // The what column is more than a label: the error text must contain "LoadingMap::" followed by
    // it, so it has to match the name of the method called.
    struct Case {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"SetStateTxt", [&] { map->SetStateTxt("x"); }},
        {"UpdateProgress", [&] { map->UpdateProgress(0.5f); }},
        {"FadeProgress", [&] { map->FadeProgress(0.5f, 1, nullptr); }},
        {"SetObjSet", [&] { map->SetObjSet(true); }},
        {"ShowMask", [&] { map->ShowMask(true); }},
    };
    for (auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << " did not throw";
        } catch (const NullReferenceError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("LoadingMap::") + c.what),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(engine::Tween::ActiveCount(), 0u);  // the refused fade started nothing
}

TEST_F(LoadingMapTest, ObjSetAndMask) {
    Screen s = Make();
    auto* settings = s.obj->FindChild("Settings");
    auto* mask = s.obj->FindChild("Mask");
    s.map->SetObjSet(true);
    EXPECT_TRUE(settings->ActiveSelf());
    s.map->SetObjSet(false);
    EXPECT_FALSE(settings->ActiveSelf());

    struct Case {
        bool approved, show, active;
    } cases[] = {
        {false, true, false}, {true, true, true}, {true, false, false}, {false, false, false}};
    for (auto& c : cases) {
        BaseInfo::IsApproved(c.approved);
        // Starts the mask in the opposite state, so ShowMask has to write the value in every row.
        // The mask ends up visible only when it is requested and the build is approved.
        mask->SetActive(!c.active);
        s.map->ShowMask(c.show);
        EXPECT_EQ(mask->ActiveSelf(), c.active) << c.approved << c.show;
    }
}

// On visitor builds the line is filled in when the component starts, and a missing version leaves
// both numbers blank. On other builds the text stays as it was.
TEST_F(LoadingMapTest, VersionLineOnVisitorBuildsOnly) {
    struct Case {
        bool visitor;
        std::optional<std::string> version;
        const char* line;
    } cases[] = {
        // Without an update answer the resource version is the app version.
        {true, "1.0.2", "Pak.1.0.2  Res.1.0.2"},
        {true, std::nullopt, "Pak.  Res."},
        {false, "1.0.2", "v-template"},
    };
    for (auto& c : cases) {
        engine::SceneObject::ClearAll();
        BaseInfo::Visitor(c.visitor);
        BaseInfo::Version(c.version);
        Screen s = Make();
        // Sets a known text before the first frame, so the last row can prove that nothing
        // overwrote it.
        s.version->SetText("v-template");
        EXPECT_EQ(s.version->GetText(), "v-template");
        engine::FrameLoop::Instance().RunFrames(1);  // Start, before the first frame
        EXPECT_EQ(s.version->GetText(), c.line);
    }
}

TEST_F(LoadingMapTest, InsIsTheScreenCreatedLastAndNeverDangles) {
    Screen first = Make();
    EXPECT_EQ(LoadingMap::Ins, first.map);
    Screen second = Make();
    EXPECT_EQ(LoadingMap::Ins, second.map);
    engine::SceneObject::DestroyImmediate(first.obj);
    EXPECT_EQ(LoadingMap::Ins, second.map);  // destroying an older screen leaves Ins alone
    // Leaves a tween running when its screen is destroyed; it must be removed with the screen. The
    // final Run then steps the clock with neither of them left.
    second.map->FadeProgress(0.5f, 10, nullptr);
    engine::SceneObject::DestroyImmediate(second.obj);
    EXPECT_EQ(LoadingMap::Ins, nullptr);
    EXPECT_EQ(engine::Tween::ActiveCount(), 0u);  // its tween went with it
    Run(1);
}
