/*
 * Checks the adapter that fits the UI canvas and the main camera to the screen when an SDK message
 * asks for an orientation. Messages travel as JSON text over the message bus: code 10001 asks for
 * landscape, 10002 for portrait. About 0.1 s later the adapter switches the orientation,
 * recomputes the usable size in MAdapTool, sets canvas, roll and orthographic size, and publishes
 * code 10003. The IsLandScape preference decides how canvas and camera are turned and whether the
 * message's width and height are needed. Unreadable text fails inside Publish, while a failing
 * refit shows only in the sink.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/screen/Camera.h"
#include "engine/screen/Canvas.h"
#include "engine/screen/Transform.h"
#include "engine/ui/Rect.h"
#include "screen/MAdapCamera.h"
#include "screen/ScreenFixture.h"

namespace {

using engine::ScreenOrientation;
using engine::Vec2;
using ::testing::ElementsAre;

// A scene with a main camera and "UICanvas" (canvas + rect), and a recorder of the bus.
class MAdapCameraTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        recorder_ = MsgHandler<SdkCallbackMsg>(
            [this](const SdkCallbackMsg& m) { messages_.push_back(m.Msg); });
        // The handler captures this, so it has to be unsubscribed before the fixture goes away;
        // recorder_ is kept as a member so that TearDown can name the same handler.
        MsgManager::Subscribe(recorder_);
    }
    void TearDown() override {
        ScreenTest::TearDown();  // destroys the adapter, which unsubscribes itself
        MsgManager::Unsubscribe(recorder_);
    }

    // The adapter is added last because it looks for the canvas, the rect and the main camera
    // while it is being created. Parts left out keep their null pointer.
    void MakeScene(bool withCamera = true, bool withCanvas = true, bool withRect = true) {
        if (withCamera) {
            cameraObj_ = engine::SceneObject::Create("Main Camera");
            camera_ = cameraObj_->AddComponent<engine::Camera>();
        }
        ui_ = engine::SceneObject::Create("UICanvas");
        if (withCanvas) canvas_ = ui_->AddComponent<engine::Canvas>();
        if (withRect) rect_ = ui_->AddComponent<engine::Rect>();
        adapter_ = ui_->AddComponent<MAdapCamera>();
    }

    static void Publish(const std::string& text) { MsgManager::Publish(SdkCallbackMsg(text)); }
    static void Run(double seconds) { engine::FrameLoop::Instance().RunFor(seconds); }

    size_t Notices() const {
        size_t n = 0;
        // Compares the whole text, so a 10003 notice with other fields or spacing would not count.
        for (auto& m : messages_) n += m == R"({"code":10003})";
        return n;
    }
    float Roll() const { return engine::WorldEulerAngles(*cameraObj_).z; }

    MsgHandler<SdkCallbackMsg> recorder_;
    std::vector<std::string> messages_;
    // Borrowed pointers into the scene, valid only until the objects are destroyed; a test that
    // destroys one must not use helpers such as Roll() afterwards.
    engine::SceneObject* cameraObj_ = nullptr;
    engine::Camera* camera_ = nullptr;
    engine::SceneObject* ui_ = nullptr;
    engine::Canvas* canvas_ = nullptr;
    engine::Rect* rect_ = nullptr;
    MAdapCamera* adapter_ = nullptr;
};

// Builds the scene by hand to give the camera a rotation and the canvas a scale that creation has
// to reset. The camera ends at z -100 and the canvas at z 0, so the canvas lies 100 in front of
// it, inside the clip range 0 to 1000.
TEST_F(MAdapCameraTest, CreationMakesAWorldSpaceCanvasSeenByTheOrthographicMainCamera) {
    cameraObj_ = engine::SceneObject::Create("Main Camera");
    cameraObj_->localEulerAngles = {10, 20, 30};
    camera_ = cameraObj_->AddComponent<engine::Camera>();
    ui_ = engine::SceneObject::Create("UICanvas");
    ui_->localScale = {2, 2, 2};
    canvas_ = ui_->AddComponent<engine::Canvas>();
    rect_ = ui_->AddComponent<engine::Rect>();
    ui_->AddComponent<MAdapCamera>();

    EXPECT_EQ(canvas_->renderMode, engine::RenderMode::WorldSpace);
    EXPECT_EQ(canvas_->worldCamera, camera_);
    EXPECT_TRUE(camera_->orthographic);
    EXPECT_EQ(camera_->nearClipPlane, 0.0f);
    EXPECT_EQ(camera_->farClipPlane, 1000.0f);
    EXPECT_EQ(cameraObj_->localEulerAngles, (engine::Vec3{0, 0, 0}));
    EXPECT_EQ(cameraObj_->localPosition, (engine::Vec3{10000, 0, -100}));
    EXPECT_EQ(ui_->localPosition, (engine::Vec3{10000, 0, 0}));
    EXPECT_EQ(ui_->localScale, (engine::Vec3{1, 1, 1}));
    // Nothing else happens before a message.
    Run(1.0);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(rect_->Size(), (Vec2{100, 100}));
}

struct RefitCase {
    const char* name;
    int preference;  // -1: not set (default 1)
    int screenW, screenH;
    const char* message;
    ScreenOrientation orientation;
    bool blandscape;
    Vec2 usable;
    Vec2 canvas;
    float roll;
    float orthographicSize;
};
void PrintTo(const RefitCase& c, std::ostream* os) {
    *os << c.name << " (" << c.message << ")";
}

class MAdapCameraRefit : public MAdapCameraTest, public ::testing::WithParamInterface<RefitCase> {};

TEST_P(MAdapCameraRefit, FitsCanvasAndCameraAfterATenthOfASecond) {
    const RefitCase& c = GetParam();
    if (c.preference >= 0) engine::Preferences::SetInt("IsLandScape", c.preference);
    engine::Screen::SetSize(c.screenW, c.screenH);
    MakeScene();
    Publish(c.message);

    // 0.09 s is before the delay ends and 0.09 + 0.03 = 0.12 s is past it, so the two runs bracket
    // the refit at 0.1 s.
    Run(0.09);
    EXPECT_EQ(Notices(), 0u) << "refit before 0.1 s";
    EXPECT_EQ(rect_->Size(), (Vec2{100, 100}));

    Run(0.03);
    EXPECT_EQ(engine::Screen::Orientation(), c.orientation);
    EXPECT_EQ(MAdapTool::blandscape, c.blandscape);
    EXPECT_EQ((Vec2{static_cast<float>(MAdapTool::usablewidth),
                    static_cast<float>(MAdapTool::usableheight)}),
              c.usable);
    EXPECT_EQ(rect_->Size(), c.canvas);
    EXPECT_EQ(Roll(), c.roll);
    EXPECT_EQ(engine::WorldEulerAngles(*cameraObj_).x, 0.0f);
    EXPECT_EQ(engine::WorldEulerAngles(*cameraObj_).y, 0.0f);
    EXPECT_EQ(camera_->orthographicSize, c.orthographicSize);
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back(), R"({"code":10003})");
    EXPECT_EQ(Notices(), 1u);
    Run(1.0);
    EXPECT_EQ(Notices(), 1u) << "one refit per accepted message";
}

// Sizes are measured after the orientation switch: 2340 * 1080 / 1920 = 1316.25 is rounded up to
// 1317, and portrait swaps the sides. With preference 1 the canvas keeps its long side as width,
// the roll is 0 in landscape and rot in portrait, and orthographicSize is half the usable height,
// 1317 / 2 = 658.5 or 2340 / 2 = 1170. With preference 0 the canvas is the usable size with its
// sides swapped, the roll is -rot for a wide message and 0 for a tall one, and orthographicSize is
// 658.5 in both orientations.
INSTANTIATE_TEST_SUITE_P(
    Cases, MAdapCameraRefit,
    ::testing::Values(RefitCase{"Pref1Landscape",
                                -1,
                                1920,
                                1080,
                                R"({"code":10001,"rot":90})",
                                ScreenOrientation::LandscapeLeft,
                                true,
                                {2340, 1317},
                                {2340, 1317},
                                0,
                                658.5f},
                      RefitCase{"Pref1PortraitFromLandscape",
                                1,
                                1920,
                                1080,
                                R"({"code":10002,"rot":90})",
                                ScreenOrientation::Portrait,
                                false,
                                {1317, 2340},
                                {2340, 1317},
                                90,
                                1170},
                      RefitCase{"Pref0WideMessage",
                                0,
                                1920,
                                1080,
                                R"({"code":10001,"rot":90,"width":1920,"height":1080})",
                                ScreenOrientation::LandscapeLeft,
                                true,
                                {2340, 1317},
                                {1317, 2340},
                                -90,
                                658.5f},
                      RefitCase{"Pref0TallMessage",
                                0,
                                1920,
                                1080,
                                R"({"code":10001,"rot":90,"width":1080,"height":1920})",
                                ScreenOrientation::LandscapeLeft,
                                true,
                                {2340, 1317},
                                {1317, 2340},
                                0,
                                658.5f},
                      RefitCase{"Pref0Portrait",
                                0,
                                1920,
                                1080,
                                R"({"rot":45,"width":1920,"height":1080,"direct":0,"code":10002})",
                                ScreenOrientation::Portrait,
                                false,
                                {1317, 2340},
                                {2340, 1317},
                                -45,
                                658.5f},
                      // "rot" and "code" as texts of whole numbers are read too
                      RefitCase{"NumbersAsText",
                                1,
                                1080,
                                1920,
                                R"({"code":"10001","rot":"90"})",
                                ScreenOrientation::LandscapeLeft,
                                true,
                                {2340, 1317},
                                {2340, 1317},
                                0,
                                658.5f}),
    [](const auto& info) { return std::string(info.param.name); });

// The proportion 1.7777778 is 1920 / 1080, and the last line holds half the usable size, 2340 / 2
// = 1170 and 1317 / 2 = 658.5. The third to fifth lines are those of MAdapTool::CheckAdapParm, so
// a change to its texts breaks this test as well. The message has no width or height, which the
// default preference 1 does not need.
TEST_F(MAdapCameraTest, RefitLogLines) {
    MakeScene();
    Publish(R"({"code":10001,"rot":90})");
    Run(0.2);
    EXPECT_THAT(
        ErrorTexts(),
        ElementsAre("我只想看看screen的值B:1920----1080:+++++++Screen.currentResolution"
                    "1920 x 1080 @ 60Hz",
                    "当前 islandTrue应用 blandscapeTrue", "当前为横屏",
                    "当前分辨率宽高比例:1.7777778",
                    "当前可用分辨率 usablewidth:2340, usableheight1317",
                    "当前sizeX:1170当前sizeY:658.5当前bland:True当前GameDefine.IsLandScape:True"));
}

// The refits fall due at 0.10 s and 0.15 s, and the runs stop at 0.11 s and 0.17 s to look after
// each. A refit keeps the orientation of its own message but reads rot, width and height from
// shared state when it runs. With preference 0 and a wide message it negates the stored angle in
// place, so 30 gives -30 first and 30 again in the second refit.
TEST_F(MAdapCameraTest, TwoMessagesWithinATenthGiveTwoRefitsWithTheLatestValues) {
    engine::Preferences::SetInt("IsLandScape", 0);
    MakeScene();
    Publish(R"({"code":10001,"rot":90,"width":1080,"height":1920})");
    Run(0.05);
    Publish(R"({"code":10002,"rot":30,"width":1920,"height":1080})");

    Run(0.06);  // first refit: its own landscape choice, the second message's rot/width/height
    EXPECT_EQ(Notices(), 1u);
    EXPECT_EQ(engine::Screen::Orientation(), ScreenOrientation::LandscapeLeft);
    EXPECT_EQ(Roll(), -30.0f);

    Run(0.06);  // second refit: portrait, and cRot flips back
    EXPECT_EQ(Notices(), 2u);
    EXPECT_EQ(engine::Screen::Orientation(), ScreenOrientation::Portrait);
    EXPECT_EQ(Roll(), 30.0f);
    EXPECT_EQ(rect_->Size(), (Vec2{2340, 1317}));
}

// The code is judged before rot is read, so texts without rot pass here. Ignoring 10003 matters
// because the adapter publishes its own notice on the bus it listens to.
TEST_F(MAdapCameraTest, OtherCodesAndTextsWithoutCodeChangeNothing) {
    MakeScene();
    engine::Screen::SetSize(1080, 1920);
    for (const char* text :
         {R"({"code":10003})", R"({"rot":90,"width":1920})", R"({"code":7,"rot":1})", "{}"})
        EXPECT_NO_THROW(Publish(text)) << text;
    Run(1.0);
    EXPECT_EQ(Notices(), 1u);  // the recorder saw the published 10003, the adapter added none
    EXPECT_EQ(engine::Screen::Orientation(), ScreenOrientation::Portrait);
    EXPECT_EQ(rect_->Size(), (Vec2{100, 100}));
    EXPECT_TRUE(ErrorTexts().empty());
}

// The first message is accepted and its refit still waits while the bad ones arrive. Several of
// those carry another rot, some also a tall 1x2 size, so the final roll of -90 shows that none of
// them was stored.
TEST_F(MAdapCameraTest, UnreadableTextFailsThePublishBeforeChangingAnything) {
    engine::Preferences::SetInt("IsLandScape", 0);
    MakeScene();
    Publish(R"({"code":10001,"rot":90,"width":1920,"height":1080})");
    EXPECT_THROW(Publish(""), std::runtime_error);
    EXPECT_THROW(Publish("login ok"), std::runtime_error);
    EXPECT_THROW(Publish(R"({"code":1e100001,"rot":5})"), std::runtime_error);
    // Nesting past the reader's limit is refused with a line, not copied until the stack ends.
    const std::string deep =
        R"({"code":10001,"rot":1,"x":)" + std::string(20000, '[') + std::string(20000, ']') + "}";
    try {
        Publish(deep);
        ADD_FAILURE() << "deep nesting accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("nests deeper than 256 levels"));
    }
    // Counted before the loop runs, because the pending refit writes error lines of its own. The
    // three texts refused earlier left no line.
    EXPECT_EQ(ErrorTexts().size(), 1u);
    EXPECT_TRUE(sink_->Contains("MAdapCamera::SdkChatCallback(): refused a JSON text"));
    EXPECT_THROW(Publish(R"([{"code":10002,"rot":1}])"), std::invalid_argument);
    EXPECT_THROW(Publish(R"({"code":"x","rot":5,"width":1,"height":2})"), std::runtime_error);
    EXPECT_THROW(Publish(R"({"code":10001.5,"rot":5,"width":1,"height":2})"), std::runtime_error);
    Run(0.5);
    EXPECT_EQ(Notices(), 1u);
    EXPECT_EQ(Roll(), -90.0f);  // the first message's rot and width/height
}

// The new message is stored before its rot is read, so the failure leaves the second message's
// width and height beside the first message's angle. The refit already waiting still runs, with
// the landscape choice of its own message.
TEST_F(MAdapCameraTest, MissingRotReplacesTheMessageButKeepsTheRollAndStartsNoRefit) {
    engine::Preferences::SetInt("IsLandScape", 0);
    MakeScene();
    Publish(R"({"code":10001,"rot":90,"width":1920,"height":1080})");
    try {
        Publish(R"({"code":10002,"width":1080,"height":1920})");
        ADD_FAILURE() << "a message without rot must fail the publish";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("\"rot\""));
    }
    Run(0.5);
    EXPECT_EQ(Notices(), 1u);
    EXPECT_EQ(engine::Screen::Orientation(), ScreenOrientation::LandscapeLeft);
    // cRot stayed 90, but the replaced message is tall: the refit gives roll 0, not -90.
    EXPECT_EQ(Roll(), 0.0f);
}

// Orientation, blandscape and the first log lines come before width is read, so they stay changed
// when the refit fails. Canvas size, camera size and the notice come after it: the first two keep
// their starting values, 100x100 and 5, and no notice is sent.
TEST_F(MAdapCameraTest, MissingWidthWithPreference0StopsTheRefitAfterTheOrientationSwitch) {
    engine::Preferences::SetInt("IsLandScape", 0);
    engine::Screen::SetSize(1080, 1920);
    MakeScene();
    Publish(R"({"code":10001,"rot":90})");
    Run(0.2);
    EXPECT_EQ(engine::Screen::Orientation(), ScreenOrientation::LandscapeLeft);
    EXPECT_EQ(engine::Screen::Size(), (engine::ScreenSize{1920, 1080}));
    EXPECT_TRUE(MAdapTool::blandscape);
    EXPECT_TRUE(sink_->Contains("当前 islandTrue应用 blandscapeTrue"));
    // The refit runs inside the frame loop, so its exception is recorded in the sink as unhandled
    // instead of reaching this test.
    EXPECT_EQ(sink_->Unhandled().size(), 1u);
    EXPECT_TRUE(sink_->Contains("\"width\""));
    EXPECT_EQ(Notices(), 0u);
    EXPECT_EQ(rect_->Size(), (Vec2{100, 100}));
    EXPECT_EQ(camera_->orthographicSize, 5.0f);
}

struct MissingPart {
    const char* name;
    bool camera, canvas, rect;
    const char* error;
};
void PrintTo(const MissingPart& c, std::ostream* os) {
    *os << c.name << " (expects \"" << c.error << "\")";
}

class MAdapCameraMissing : public MAdapCameraTest,
                           public ::testing::WithParamInterface<MissingPart> {};

// A missing part stops creation before the adapter subscribes, but the component object remains,
// so RefreshScale can still be called and throws. The 10002 message would turn the screen to
// portrait if the adapter heard it.
TEST_P(MAdapCameraMissing, CreationStopsWithAnErrorAndTheAdapterNeverReacts) {
    const MissingPart& c = GetParam();
    MakeScene(c.camera, c.canvas, c.rect);
    EXPECT_TRUE(sink_->Contains(c.error)) << c.error;
    EXPECT_NO_THROW(Publish("not json"));  // not subscribed
    Publish(R"({"code":10002,"rot":90})");
    Run(0.5);
    EXPECT_EQ(engine::Screen::Orientation(), ScreenOrientation::LandscapeLeft);
    EXPECT_EQ(Notices(), 0u);
    EXPECT_THROW(adapter_->RefreshScale(true), NullReferenceError);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, MAdapCameraMissing,
    ::testing::Values(MissingPart{"NoCanvas", true, false, true, "has no Canvas"},
                      MissingPart{"NoMainCamera", false, true, true, "has no main camera"},
                      MissingPart{"NoRect", true, true, false, "has no Rect"}),
    [](const auto& info) { return std::string(info.param.name); });

// The component is removed while its refit waits. That refit would have set portrait, so the
// unchanged orientation shows that it did not run, and the empty unhandled list that it ended
// quietly rather than by failing.
TEST_F(MAdapCameraTest, DestroyedAdapterEndsItsPendingRefitAndUnsubscribes) {
    MakeScene();
    Publish(R"({"code":10002,"rot":90})");
    ui_->RemoveComponentNow(adapter_);
    EXPECT_NO_THROW(Publish("not json"));
    Run(0.5);
    EXPECT_EQ(Notices(), 0u);
    EXPECT_EQ(engine::Screen::Orientation(), ScreenOrientation::LandscapeLeft);
    EXPECT_TRUE(sink_->Unhandled().empty());
}

// The canvas reads its world camera as null once the camera is destroyed, and the pending refit
// ends in one unhandled error, without a notice.
TEST_F(MAdapCameraTest, DestroyedCameraFailsTheRefitInsteadOfUsingIt) {
    MakeScene();
    Publish(R"({"code":10001,"rot":90})");
    engine::SceneObject::DestroyImmediate(cameraObj_);
    cameraObj_ = nullptr;
    EXPECT_EQ(canvas_->worldCamera, nullptr);
    Run(0.2);
    EXPECT_EQ(sink_->Unhandled().size(), 1u);
    EXPECT_EQ(Notices(), 0u);
}

// The parent contributes 30 degrees, so a world roll of 90 needs a local angle of 90 - 30 = 60.
TEST_F(MAdapCameraTest, RollIsAWorldRotationUnderARotatedParent) {
    auto* rig = engine::SceneObject::Create("Rig");
    rig->localEulerAngles = {0, 0, 30};
    cameraObj_ = engine::SceneObject::Create("Main Camera", rig);
    camera_ = cameraObj_->AddComponent<engine::Camera>();
    ui_ = engine::SceneObject::Create("UICanvas");
    ui_->AddComponent<engine::Canvas>();
    rect_ = ui_->AddComponent<engine::Rect>();
    ui_->AddComponent<MAdapCamera>();
    Publish(R"({"code":10002,"rot":90})");
    Run(0.2);
    EXPECT_EQ(Roll(), 90.0f);
    EXPECT_EQ(cameraObj_->localEulerAngles.z, 60.0f);
}

}  // namespace
