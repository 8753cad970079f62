/*
 * Checks how a background controller resizes its items when the size of its own rect changes.
 * Build turns a JSON node into a live object, Resize sets the rect, and Steps runs the physics
 * steps in which the fit happens, so sizes are read after Steps. The tests expect one fit per
 * change: the rect's size is recorded even when an empty item stops the fit, and proportions given
 * through Set wait for the next change. Fit failures appear as error lines in the sink, while Set
 * throws.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Errors.h"
#include "engine/scene/Template.h"
#include "engine/ui/Rect.h"
#include "screen/AspectRatioController.h"
#include "screen/ScreenFixture.h"

namespace {

using engine::Vec2;

// A background "BG" (rect + controller) with item children "I0", "I1", ... of size 100 x 100.
class AspectRatioTest : public ScreenTest {
protected:
    // Items refer to their child by the name "I<n>", so children must be larger than the highest
    // index meant to resolve. A second call points root_ and controller_ at the new object and
    // leaves the earlier one alive.
    void Build(const nlohmann::json& items, int children, bool withRect = true) {
        nlohmann::json node = {{"name", "BG"},
                               {"components", nlohmann::json::array()},
                               {"children", nlohmann::json::array()}};
        if (withRect) node["components"].push_back({{"type", "Rect"}});
        node["components"].push_back(
            {{"type", "AspectRatioController"}, {"fields", {{"bgItems", items}}}});
        for (int i = 0; i < children; ++i)
            node["children"].push_back(
                {{"name", "I" + std::to_string(i)}, {"components", {{{"type", "Rect"}}}}});
        root_ = engine::Instantiate(*engine::Template::FromJson(node, "Test/BG"));
        controller_ = root_->GetComponent<AspectRatioController>();
        ASSERT_NE(controller_, nullptr);
    }
    static nlohmann::json Item(float w, float h, int child) {
        return {{"Width", w},
                {"Height", h},
                {"ItemPrefab", {{"ref", "I" + std::to_string(child)}, {"component", "Rect"}}}};
    }
    // Needs a Build with withRect true, since the Rect is used without a null check.
    void Resize(float w, float h) { root_->GetComponent<engine::Rect>()->sizeDelta = {w, h}; }
    Vec2 ItemSize(int child) const {
        return root_->FindChild("I" + std::to_string(child))->GetComponent<engine::Rect>()->Size();
    }
    static void Steps(int n = 3) {  // physics steps of 0.02 s
        // The extra 0.001 s keeps the last step inside the run despite rounding: n = 3 runs 0.061
        // s, past the step at 0.06 s.
        engine::FrameLoop::Instance().RunFor(0.02 * n + 0.001);
    }

    engine::SceneObject* root_ = nullptr;
    AspectRatioController* controller_ = nullptr;
};

struct FitCase {
    Vec2 rect;
    float w, h;
    Vec2 expected;
};
void PrintTo(const FitCase& c, std::ostream* os) {
    *os << "rect " << c.rect.x << "x" << c.rect.y << ", item " << c.w << ":" << c.h << " -> "
        << c.expected.x << "x" << c.expected.y;
}

class AspectRatioFit : public AspectRatioTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(AspectRatioFit, ItemCoversTheRect) {
    const FitCase& c = GetParam();
    Build(nlohmann::json::array({Item(c.w, c.h, 0)}), 1);
    Resize(c.rect.x, c.rect.y);
    Steps();
    EXPECT_EQ(ItemSize(0), c.expected);
}

// A 16:9 item in 1440x1080 keeps the height and gets the width 1080 * 16 / 9 = 1920; a 9:16 item
// in 1920x1080 keeps the width and gets the height 1920 * 16 / 9 = 3413.33. Where the rect is more
// stretched than the item along the item's long side, both sides become the rect's long side:
// 2400x1080 with 16:9 gives 2400x2400, not 2400x1350.
INSTANTIATE_TEST_SUITE_P(
    Table, AspectRatioFit,
    ::testing::Values(
        FitCase{{1920, 1080}, 16, 9, {1920, 1080}},  // equal proportion
        FitCase{{2400, 1080}, 16, 9, {2400, 2400}}, FitCase{{1440, 1080}, 16, 9, {1920, 1080}},
        FitCase{{1080, 1920}, 9, 16, {1080, 1920}}, FitCase{{1080, 2400}, 9, 16, {2400, 2400}},
        FitCase{{1080, 1440}, 9, 16, {1080, 1920}}, FitCase{{1000, 800}, 1, 1, {1000, 1000}},
        FitCase{{800, 1000}, 1, 1, {1000, 1000}}, FitCase{{1920, 1080}, 9, 16, {1920, 3413.3333f}},
        FitCase{{1080, 1920}, 16, 9, {3413.3333f, 1920}}));

// A text as Width is passed over without an error line. Fitted as 1:1 the bad item would be
// 1440x1440, so 100x100 shows that it was skipped.
TEST_F(AspectRatioTest, FitsEveryItemInOrderAndLeavesNonNumbersUnchanged) {
    nlohmann::json bad = Item(1, 1, 2);
    bad["Width"] = "wide";
    Build(nlohmann::json::array({Item(16, 9, 0), Item(9, 16, 1), bad}), 3);
    Resize(1440, 1080);
    Steps();
    EXPECT_EQ(ItemSize(0), (Vec2{1920, 1080}));
    EXPECT_EQ(ItemSize(1), (Vec2{1440, 2560}));
    EXPECT_EQ(ItemSize(2), (Vec2{100, 100}));
    EXPECT_TRUE(ErrorTexts().empty());
}

// An item whose sides give no proportion keeps its size, with one line per fit, and the
// items after it are fitted.
TEST_F(AspectRatioTest, ItemWithoutAProportionIsLeftAsItIs) {
    struct Row {
        const char* name;
        nlohmann::json item;
    };
    nlohmann::json noHeight = Item(16, 9, 0);
    noHeight.erase("Height");
    // A missing Height ends like a zero one. In the last row 3e38 / 1e-30 is about 3e68, past the
    // float maximum of about 3.4e38, so finite sides alone do not give a usable proportion.
    const std::vector<Row> rows = {
        {"zero height", Item(16, 0, 0)},        {"zero width", Item(0, 9, 0)},
        {"both zero", Item(0, 0, 0)},           {"missing height", noHeight},
        {"huge width", Item(3e38f, 1e-30f, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sink_->Clear();
        Build(nlohmann::json::array({row.item, Item(16, 9, 1)}), 2);
        Resize(1440, 1080);
        Steps();
        EXPECT_EQ(ItemSize(0), (Vec2{100, 100}));
        EXPECT_EQ(ItemSize(1), (Vec2{1920, 1080}));
        ASSERT_EQ(ErrorTexts().size(), 1u);
        EXPECT_TRUE(sink_->Contains("background item 0 of 'BG' has the sides")) << ErrorTexts()[0];
        engine::SceneObject::DestroyImmediate(root_);
    }
}

TEST_F(AspectRatioTest, UnchangedRectDoesNothingEvenAfterSet) {
    Build(nlohmann::json::array({Item(16, 9, 0), Item(16, 9, 1)}), 2);
    Resize(1440, 1080);
    Steps();
    ASSERT_EQ(ItemSize(0), (Vec2{1920, 1080}));
    controller_->Set(0, 1, 1);
    controller_->Set(2, 1, 1);  // index == count: nothing
    Steps();
    EXPECT_EQ(ItemSize(0), (Vec2{1920, 1080}));
    // In 1440x1000 the 1:1 item becomes 1440x1440, while item 1 still has 16:9 and gets the width
    // 1000 * 16 / 9 = 1777.78.
    Resize(1440, 1000);  // the next change applies the new proportion
    Steps();
    EXPECT_EQ(ItemSize(0), (Vec2{1440, 1440}));
    EXPECT_EQ(ItemSize(1), (Vec2{1777.7778f, 1000}));
}

TEST_F(AspectRatioTest, SetErrors) {
    Build(nlohmann::json::array({Item(16, 9, 0), nullptr}), 1);
    EXPECT_THROW(controller_->Set(-1, 1, 1), std::out_of_range);
    EXPECT_THROW(controller_->Set(1, 1, 1), NullReferenceError);
    Build(nullptr, 0);
    EXPECT_THROW(controller_->Set(0, 1, 1), NullReferenceError);
}

TEST_F(AspectRatioTest, EmptyItemStopsTheFitOfThatStepOnly) {
    Build(nlohmann::json::array({Item(16, 9, 0), nullptr, Item(9, 16, 1)}), 2);
    Resize(1440, 1080);
    Steps();
    EXPECT_EQ(ItemSize(0), (Vec2{1920, 1080}));
    EXPECT_EQ(ItemSize(1), (Vec2{100, 100}));
    EXPECT_EQ(ErrorTexts().size(), 1u);  // the size was recorded: later steps do not retry
    EXPECT_TRUE(sink_->Contains("background item 1 of 'BG' is empty"));

    // At 1920x1080 item 0 has the same size as before, so only the change to 2400x1080 shows that
    // fitting goes on. Each of the three changes adds one error line.
    Resize(1920, 1080);
    Steps();
    EXPECT_EQ(ItemSize(0), (Vec2{1920, 1080}));
    Resize(2400, 1080);
    Steps();
    EXPECT_EQ(ItemSize(0), (Vec2{2400, 2400}));
    EXPECT_EQ(ItemSize(1), (Vec2{100, 100}));
    EXPECT_EQ(ErrorTexts().size(), 3u);
}

// The rect is destroyed after Build, when the controller is already set up. Item 2 has no
// ItemPrefab at all but is not reached, because the fit stops at item 1.
TEST_F(AspectRatioTest, ItemWithoutRectOrWithADestroyedRectStopsTheFit) {
    nlohmann::json noPrefab = Item(1, 1, 0);
    noPrefab.erase("ItemPrefab");
    Build(nlohmann::json::array({Item(16, 9, 0), Item(16, 9, 1), noPrefab}), 2);
    engine::SceneObject::DestroyImmediate(root_->FindChild("I1"));
    Resize(1440, 1080);
    Steps();
    EXPECT_EQ(ItemSize(0), (Vec2{1920, 1080}));
    EXPECT_TRUE(sink_->Contains("background item 1 of 'BG' has no ItemPrefab rect"));
}

// Without a rect there is no size to record, so the error comes back step after step instead of
// once per change.
TEST_F(AspectRatioTest, ObjectWithoutRectLogsEveryStepWithItems) {
    Build(nlohmann::json::array({Item(16, 9, 0)}), 1, false);
    Steps(4);
    EXPECT_GE(ErrorTexts().size(), 3u);
    EXPECT_TRUE(sink_->Contains("the object 'BG' has no Rect"));
    EXPECT_EQ(ItemSize(0), (Vec2{100, 100}));
}

// The rect is missing here too, yet nothing is logged: an empty item list ends the step before the
// rect matters.
TEST_F(AspectRatioTest, NoItemsNoWork) {
    Build(nlohmann::json::array(), 0, false);
    Steps();
    EXPECT_TRUE(ErrorTexts().empty());
}

}  // namespace
