/*
 * Checks the image, text and button components, built directly or from a JSON template, against an
 * otherwise empty scene. Values from code and from templates end in the same component state,
 * which the tests read back. The button tests follow a press through its listener list, including
 * presses that are blocked and listeners that change the list while it is being run.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "UiFixture.h"
#include "engine/ui/Button.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"

using UiComponentsTest = UiTest;

TEST_F(UiComponentsTest, FillAmountIsKeptWithinZeroAndOne) {
    struct Case {
        float in, out;
    } cases[] = {
        {0.3f, 0.3f},
        {0, 0},
        {1, 1},
        {1.5f, 1},
        {-2, 0},
        {std::numeric_limits<float>::infinity(), 1},
        {-std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    auto* img = engine::SceneObject::Create("Bar")->AddComponent<engine::Image>();
    // NaN needs a rule of its own: ordered comparisons with it are false, so a plain clamp could
    // let it through. It is expected to become 0.
    for (auto& c : cases) {
        img->SetFillAmount(c.in);
        EXPECT_EQ(img->FillAmount(), c.out) << c.in;
    }
}

TEST_F(UiComponentsTest, TemplateFieldsAreRead) {
    auto tpl = engine::Template::Parse(R"({"name": "W", "components": [
        {"type": "Text", "fields": {"text": "Loading game."}},
        {"type": "Image", "fields": {"type": "Filled", "fillAmount": 7, "sprite": "bar"}},
        {"type": "Button", "fields": {"interactable": false}}]})",
                                       "T");
    // The template's fillAmount of 7 is held to the same range as a value set from code and reads
    // back as 1.
    auto* obj = engine::Instantiate(*tpl);
    EXPECT_EQ(obj->GetComponent<engine::Text>()->GetText(), "Loading game.");
    auto* img = obj->GetComponent<engine::Image>();
    EXPECT_EQ(img->type, engine::ImageType::Filled);
    EXPECT_EQ(img->FillAmount(), 1.0f);
    EXPECT_EQ(img->sprite, "bar");
    EXPECT_FALSE(obj->GetComponent<engine::Button>()->interactable);
}

TEST_F(UiComponentsTest, UnknownImageKindIsAnErrorNamingTheValue) {
    auto tpl = engine::Template::Parse(
        R"({"name": "W", "components": [{"type": "Image", "fields": {"type": "Radial"}}]})", "T");
    // The bad value does not throw out of Instantiate; it is reported in the log, with the value
    // in quotes.
    engine::Instantiate(*tpl);
    EXPECT_TRUE(sink_->Contains("\"Radial\""));
}

TEST_F(UiComponentsTest, PressRunsListenersInOrderOnlyWhileClickable) {
    auto* obj = engine::SceneObject::Create("Btn");
    auto* btn = obj->AddComponent<engine::Button>();
    std::vector<int> calls;
    btn->AddListener([&] { calls.push_back(1); });
    auto second = btn->AddListener([&] { calls.push_back(2); });
    EXPECT_TRUE(btn->Press());
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));

    // Each case blocks the button in one way and then undoes it, so the next case tests its own
    // condition alone and the button is clickable again after the loop.
    struct Case {
        const char* what;
        std::function<void()> block, unblock;
    } blocked[] = {
        {"hidden object", [&] { obj->SetActive(false); }, [&] { obj->SetActive(true); }},
        {"not interactable", [&] { btn->interactable = false; }, [&] { btn->interactable = true; }},
        {"disabled", [&] { btn->SetEnabled(false); }, [&] { btn->SetEnabled(true); }},
    };
    for (auto& c : blocked) {
        calls.clear();
        c.block();
        EXPECT_FALSE(btn->Press()) << c.what;
        EXPECT_TRUE(calls.empty()) << c.what;
        c.unblock();
    }

    calls.clear();
    btn->RemoveListener(second);
    btn->Press();
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

TEST_F(UiComponentsTest, ListenerChangesDuringAPressApplyFromTheNextPress) {
    auto* btn = engine::SceneObject::Create("Btn")->AddComponent<engine::Button>();
    int late = 0, first = 0;
    btn->AddListener([&] {
        ++first;
        btn->RemoveAllListeners();
        btn->AddListener([&] { ++late; });
    });
    btn->AddListener([&] { ++late; });  // still runs in this press
    btn->Press();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(late, 1);
    // The list now holds just the listener added during the first press, so late goes from 1 to 2
    // while first stays at 1.
    btn->Press();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(late, 2);
}
