// Screen, camera, canvas and world rotation of the platform layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "engine/scene/Template.h"
#include "engine/screen/Camera.h"
#include "engine/screen/Canvas.h"
#include "engine/screen/Transform.h"
#include "engine/ui/Rect.h"
#include "screen/ScreenFixture.h"

namespace {

using engine::Screen;
using engine::ScreenOrientation;
using engine::ScreenSize;
using engine::Vec3;

// One row of the swap table: the size before, the orientation then requested, and the size that
// must result. Starting at 1920x1080 and setting Portrait, for instance, must give 1080x1920.
struct OrientationCase {
    ScreenSize start;
    ScreenOrientation set;
    ScreenSize expected;
};
void PrintTo(const OrientationCase& c, std::ostream* os) {
    // Indexed by the numeric value of the orientation, so the names must stay in the order of the
    // enum's values, with one entry for each value used in the table.
    static const char* const kNames[] = {"Portrait", "PortraitUpsideDown", "LandscapeLeft",
                                         "LandscapeRight"};
    *os << c.start.width << "x" << c.start.height << " set " << kNames[static_cast<int>(c.set)]
        << " -> " << c.expected.width << "x" << c.expected.height;
}

// Deriving from ScreenTest gives each row a screen reset by SetUp, so a swap made by one row
// cannot leak into the next.
class OrientationSwap : public ScreenTest, public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(OrientationSwap, SwapsOnlyWhenTheShapeDoesNotFit) {
    const auto& c = GetParam();
    Screen::SetSize(c.start);
    Screen::SetOrientation(c.set);
    EXPECT_EQ(Screen::Size(), c.expected);
    EXPECT_EQ(Screen::Orientation(), c.set);
    EXPECT_EQ(Screen::CurrentResolution().width, c.expected.width);
    EXPECT_EQ(Screen::CurrentResolution().height, c.expected.height);
}

// The sides swap only when the long side lies the wrong way for the requested orientation. A size
// that already fits stays as it is, and 800x800 has no long side, so Portrait leaves it alone.
INSTANTIATE_TEST_SUITE_P(
    Table, OrientationSwap,
    ::testing::Values(
        OrientationCase{{1920, 1080}, ScreenOrientation::Portrait, {1080, 1920}},
        OrientationCase{{1920, 1080}, ScreenOrientation::PortraitUpsideDown, {1080, 1920}},
        OrientationCase{{1920, 1080}, ScreenOrientation::LandscapeRight, {1920, 1080}},
        OrientationCase{{1080, 1920}, ScreenOrientation::LandscapeLeft, {1920, 1080}},
        OrientationCase{{1080, 1920}, ScreenOrientation::Portrait, {1080, 1920}},
        OrientationCase{{800, 800}, ScreenOrientation::Portrait, {800, 800}}));

// SetSize changes the orientation only when the new shape contradicts it. 1080x2340 forces
// Portrait. After LandscapeRight is set, 2400x1080 is already landscape, so LandscapeRight
// survives instead of falling back to LandscapeLeft, and the square 1000x1000 contradicts nothing.
TEST_F(ScreenTest, SizeSetsTheOrientationFromItsShape) {
    // These are the values Screen::Reset() leaves behind in the fixture's SetUp, not something
    // this test has set.
    EXPECT_EQ(Screen::Size(), (ScreenSize{1920, 1080}));
    EXPECT_EQ(Screen::Orientation(), ScreenOrientation::LandscapeLeft);
    Screen::SetSize(1080, 2340);
    EXPECT_EQ(Screen::Orientation(), ScreenOrientation::Portrait);
    Screen::SetOrientation(ScreenOrientation::LandscapeRight);
    Screen::SetSize(2400, 1080);
    EXPECT_EQ(Screen::Orientation(), ScreenOrientation::LandscapeRight);
    Screen::SetSize(1000, 1000);
    EXPECT_EQ(Screen::Orientation(), ScreenOrientation::LandscapeRight);
    EXPECT_EQ(Screen::CurrentResolution().ToString(), "1000 x 1000 @ 60Hz");
}

TEST_F(ScreenTest, ParseSize) {
    EXPECT_EQ(Screen::ParseSize("1920x1080"), (ScreenSize{1920, 1080}));
    EXPECT_EQ(Screen::ParseSize("1080X2340"), (ScreenSize{1080, 2340}));
    // The whole string must be two plain positive numbers around one x: no sign, blanks, missing
    // side or third part. "0x1080" counts as a zero width, not as a hexadecimal number.
    for (const char* bad : {"", "1920", "x1080", "1920x", "1920x1080x1", " 1920x1080", "+1920x1080",
                            "-5x10", "0x1080", "1920x0", "99999x10", "19a0x1080", "1920 x 1080"}) {
        // A try block instead of EXPECT_THROW, because the message must also name the expected
        // format. ADD_FAILURE does not end the test, so the remaining strings are still tried.
        try {
            Screen::ParseSize(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("WIDTHxHEIGHT")) << bad;
        }
    }
}

TEST_F(ScreenTest, SetSizeRejectsSidesOutOfRangeAndKeepsTheOldSize) {
    EXPECT_THROW(Screen::SetSize(0, 1080), std::invalid_argument);
    EXPECT_THROW(Screen::SetSize(1920, -1), std::invalid_argument);
    EXPECT_THROW(Screen::SetSize(Screen::kMaxSide + 1, 10), std::invalid_argument);
    // The range check must come before any assignment: after three refused calls the start-up size
    // still stands.
    EXPECT_EQ(Screen::Size(), (ScreenSize{1920, 1080}));
}

// A camera counts only while isMain is set, it is enabled and its object is active. Among those
// that qualify the one created first wins, and with none the result is null.
TEST_F(ScreenTest, MainCameraIsTheFirstLiveEnabledActiveMainCamera) {
    EXPECT_EQ(engine::Camera::Main(), nullptr);
    auto* a = engine::SceneObject::Create("A")->AddComponent<engine::Camera>();
    auto* b = engine::SceneObject::Create("B")->AddComponent<engine::Camera>();
    EXPECT_EQ(engine::Camera::Main(), a);
    a->isMain = false;
    EXPECT_EQ(engine::Camera::Main(), b);
    a->isMain = true;
    // From here on A stays inactive, which is why disabling B below leaves no main camera at all.
    a->Object()->SetActive(false);
    EXPECT_EQ(engine::Camera::Main(), b);
    b->SetEnabled(false);
    EXPECT_EQ(engine::Camera::Main(), nullptr);
    b->SetEnabled(true);
    auto* canvas = engine::SceneObject::Create("C")->AddComponent<engine::Canvas>();
    canvas->worldCamera = b;
    // Destroying the camera's object must also clear the canvas field that points to it. After
    // this line b is only an address to ask Live about and must not be dereferenced.
    engine::SceneObject::DestroyImmediate(b->Object());
    EXPECT_FALSE(engine::Camera::Live(b));
    EXPECT_EQ(canvas->worldCamera, nullptr);
    EXPECT_EQ(engine::Camera::Main(), nullptr);
}

TEST_F(ScreenTest, CameraAndCanvasFromATemplate) {
    // Enum fields are written by name, and a reference names an object and the component wanted on
    // it. Instantiate must resolve it to the new copy's own camera, which the last check compares
    // by pointer.
    auto tpl = engine::Template::Parse(R"({"name": "Root", "children": [
        {"name": "Cam", "components": [{"type": "Camera", "fields": {"orthographic": true,
            "orthographicSize": 540, "nearClipPlane": 0, "farClipPlane": 500, "isMain": false}}]},
        {"name": "UI", "components": [{"type": "Canvas", "fields": {"renderMode": "WorldSpace",
            "worldCamera": {"ref": "Cam", "component": "Camera"}}}]}]})",
                                       "Test/Root");
    auto* root = engine::Instantiate(*tpl);
    auto* cam = root->FindChild("Cam")->GetComponent<engine::Camera>();
    auto* canvas = root->FindChild("UI")->GetComponent<engine::Canvas>();
    ASSERT_TRUE(cam && canvas);
    EXPECT_TRUE(cam->orthographic);
    EXPECT_EQ(cam->orthographicSize, 540.0f);
    EXPECT_EQ(cam->nearClipPlane, 0.0f);
    EXPECT_EQ(cam->farClipPlane, 500.0f);
    EXPECT_FALSE(cam->isMain);
    EXPECT_EQ(canvas->renderMode, engine::RenderMode::WorldSpace);
    EXPECT_EQ(canvas->worldCamera, cam);
}

// Compares angles per axis modulo full turns, since the same rotation can be reported as 270 or
// -90.
void ExpectAngles(Vec3 actual, Vec3 expected) {
    auto near = [](float a, float b) {
        // The remainder is the distance one way round and 360 minus it the other way; the shorter
        // one counts. For 270 and -90 the difference is 360, the remainder 0, and the angles
        // match.
        float d = std::fmod(std::fabs(a - b), 360.0f);
        return std::min(d, 360.0f - d) < 1e-3f;
    };
    EXPECT_TRUE(near(actual.x, expected.x) && near(actual.y, expected.y) &&
                near(actual.z, expected.z))
        << actual.x << "," << actual.y << "," << actual.z << " vs " << expected.x << ","
        << expected.y << "," << expected.z;
}

TEST_F(ScreenTest, WorldRotationComposesParents) {
    auto* a = engine::SceneObject::Create("A");
    auto* b = engine::SceneObject::Create("B", a);
    auto* c = engine::SceneObject::Create("C", b);
    c->localEulerAngles = {0, 0, -90};
    EXPECT_EQ(engine::WorldEulerAngles(*c), (Vec3{0, 0, -90}));  // no parent rotation: exact

    a->localEulerAngles = {0, 0, 30};
    b->localEulerAngles = {0, 0, 15};
    EXPECT_EQ(engine::WorldEulerAngles(*c), (Vec3{0, 0, -45}));  // about z only: sums
    // The setter takes the parents' rotation out again: 90 in the world minus 30 and 15 from the
    // parents leaves 45 locally.
    engine::SetWorldEulerAngles(*c, {0, 0, 90});
    EXPECT_EQ(c->localEulerAngles, (Vec3{0, 0, 45}));

    // A parent turned about y: the child's roll is a different world rotation.
    a->localEulerAngles = {0, 90, 0};
    b->localEulerAngles = {};
    c->localEulerAngles = {0, 0, 90};
    ExpectAngles(engine::WorldEulerAngles(*c), {0, 90, 90});
    engine::SetWorldEulerAngles(*c, {0, 0, 90});
    ExpectAngles(engine::WorldEulerAngles(*c), {0, 0, 90});
    // The local angles have to cancel the parent's 90 about y, hence -90 there, while the roll of
    // 90 remains.
    ExpectAngles(c->localEulerAngles, {0, -90, 90});

    a->localEulerAngles = {30, 0, 0};
    // With a parent tilted about x the local angles are no simple difference, so only the round
    // trip through world angles is checked.
    engine::SetWorldEulerAngles(*c, {10, 20, 30});
    ExpectAngles(engine::WorldEulerAngles(*c), {10, 20, 30});
}

TEST_F(ScreenTest, SetRectSizeKeepsAnchors) {
    auto* parent = engine::SceneObject::Create("P")->AddComponent<engine::Rect>();
    parent->sizeDelta = {400, 300};
    auto* child = engine::SceneObject::Create("C", parent->Object())->AddComponent<engine::Rect>();
    child->FillParent();
    // With anchors stretched over the parent, the size is the parent's size plus sizeDelta.
    // Reaching 1000x500 inside 400x300 therefore takes a sizeDelta of 600x200, and the anchors
    // need not move.
    engine::SetRectSize(*child, {1000, 500});
    EXPECT_EQ(child->Size(), (engine::Vec2{1000, 500}));
    EXPECT_EQ(child->sizeDelta, (engine::Vec2{600, 200}));
}

}  // namespace
