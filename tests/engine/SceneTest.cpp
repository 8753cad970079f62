/*
 * Exercises scene objects and their components: callback order, activation, destruction, lookup by
 * name, JSON templates and calls by name. Recorder components append tagged lines to the one list
 * behind Trace(), and tests compare that list to prove what ran and in which order. Tests that
 * need frames drive the loop by hand, so update counts follow from the steps they request.
 * Template tests go from text through Parse to Instantiate, which fills fields and links before
 * the components wake.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFixture.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"

using engine::Component;
using engine::SceneObject;

namespace {

// The list is a function-local static shared by the tests of a process, returned by reference so
// that callers can append to it and clear it.
std::vector<std::string>& Trace() {
    static std::vector<std::string> t;
    return t;
}

class Recorder : public Component {
public:
    std::string tag = "r";
    int updates = 0, fixed = 0;
    // Both pointers are non-owning and stay null unless ReadFields sets them.
    Recorder* peer = nullptr;
    SceneObject* target = nullptr;

    void ReadFields(const engine::FieldReader& f) override {
        tag = f.String("tag", tag);
        peer = f.Ref<Recorder>("peer");
        target = f.Object("target");
        // The callable captures this, so it must not be called after the component is gone.
        RegisterCallable("Echo",
                         [this](const std::string& s) { Trace().push_back(tag + ":echo:" + s); });
    }
    void Awake() override {
        // Reading the peer's tag here makes the line show whether the link and the peer's own
        // fields were already set when Awake ran.
        Trace().push_back(tag + ":awake" + (peer ? ":peer=" + peer->tag : ""));
    }
    void Start() override { Trace().push_back(tag + ":start"); }
    void Update() override { ++updates; }
    void FixedUpdate() override { ++fixed; }
    void OnDestroy() override { Trace().push_back(tag + ":destroy"); }
};
ENGINE_REGISTER_COMPONENT(Recorder)

class Ticker : public Component {
public:
    int ticks = 0;
    void Awake() override {
        // The component is passed as an argument, not captured: arguments are copied into the
        // coroutine frame, while captures would die with the temporary lambda at the end of this
        // statement.
        StartRoutine([](Ticker* self) -> engine::Task<void> {
            while (true) {
                co_await engine::Delay(0.1);
                ++self->ticks;
            }
        }(this));
    }
};

class SceneTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The list outlives a test, so lines of an earlier one would break the exact comparisons.
        Trace().clear();
    }
};

}  // namespace

TEST_F(SceneTest, CallbacksRunInOrderAndStartPrecedesTheFirstUpdate) {
    auto* obj = SceneObject::Create("a");
    auto* r = obj->AddComponent<Recorder>();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"r:awake"}));
    Loop().Tick(0.02);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"r:awake", "r:start"}));
    EXPECT_EQ(r->updates, 1);
    EXPECT_EQ(r->fixed, 0) << "physics steps run before Start in the first frame";
    // 0.1 s in frames of 0.02 s gives five fixed updates, now that Start has run.
    Loop().RunFor(0.1, 0.02);
    EXPECT_EQ(r->fixed, 5);
}

TEST_F(SceneTest, InactiveObjectsGetNoUpdatesAndStartWhenActivated) {
    auto* obj = SceneObject::Create("a");
    // Must come before AddComponent, which on an active object runs Awake at once, as the test
    // above shows.
    obj->SetActive(false);
    auto* r = obj->AddComponent<Recorder>();
    Loop().RunFrames(3);
    EXPECT_TRUE(Trace().empty()) << "no Awake on an inactive object";
    EXPECT_EQ(r->updates, 0);
    obj->SetActive(true);
    obj->AwakeAll();
    Loop().RunFrames(1);
    EXPECT_EQ(r->updates, 1);
}

TEST_F(SceneTest, DestroyRunsAtTheEndOfTheFrameAndEndsRoutines) {
    auto* obj = SceneObject::Create("a");
    auto* t = obj->AddComponent<Ticker>();
    obj->AddComponent<Recorder>();
    // Waits of 0.1 s end at about 0.1, 0.2 and 0.3 s, hence 3 ticks; a fourth would need 0.4 s.
    Loop().RunFor(0.35, 0.05);
    EXPECT_EQ(t->ticks, 3);
    SceneObject::Destroy(obj);
    EXPECT_NE(SceneObject::Find("a"), nullptr) << "destroyed at the end of the frame";
    Loop().Tick(0.05);
    EXPECT_EQ(SceneObject::Find("a"), nullptr);
    // Ticker's loop has no exit of its own, so its wait can only vanish by being withdrawn.
    EXPECT_EQ(Loop().PendingWaits(), 0u) << "the routine ended with its component";
    EXPECT_EQ(Trace().back(), "r:destroy");
}

TEST_F(SceneTest, FindSearchesActiveObjectsByName) {
    auto* root = SceneObject::Create("root");
    auto* a = SceneObject::Create("x", root);
    auto* hidden = SceneObject::Create("hidden", root);
    hidden->SetActive(false);
    // The object itself is left active; its inactive parent is what hides it from Find, while a
    // FindChild path still passes through that parent.
    SceneObject::Create("inner", hidden);
    EXPECT_EQ(SceneObject::Find("x"), a);
    EXPECT_EQ(SceneObject::Find("inner"), nullptr);
    EXPECT_EQ(root->FindChild("hidden/inner")->Name(), "inner");
    EXPECT_EQ(root->FindChild("nope"), nullptr);
}

TEST_F(SceneTest, UnloadKeepsObjectsMarkedToSurvive) {
    auto* keep = SceneObject::Create("keep");
    // Only the parent is marked, so the child survives through it.
    SceneObject::Create("child", keep);
    keep->DontDestroyOnLoad();
    SceneObject::Create("drop");
    SceneObject::UnloadScene();
    EXPECT_NE(SceneObject::Find("child"), nullptr);
    EXPECT_EQ(SceneObject::Find("drop"), nullptr);
}

TEST_F(SceneTest, TemplateSetsFieldsWithReferencesBeforeAwake) {
    // Root's peer lies two levels below it, so the path "A/B" can resolve only once the
    // descendants exist.
    const char* text = R"({
      "name": "Root",
      "components": [{"type": "Recorder", "fields": {"tag": "root", "peer": {"ref": "A/B", "component": "Recorder"},
                                                     "target": {"ref": "A"}}}],
      "children": [{"name": "A", "position": [1, 2, 3],
                    "children": [{"name": "B", "components": [{"type": "Recorder", "fields": {"tag": "b"}}]}]}]
    })";
    auto tpl = engine::Template::Parse(text, "test");
    auto* parent = SceneObject::Create("parent");
    SceneObject* obj = engine::Instantiate(*tpl, parent);
    EXPECT_EQ(obj->Parent(), parent);
    auto* r = obj->GetComponent<Recorder>();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->peer, nullptr);
    EXPECT_EQ(r->peer->tag, "b");
    EXPECT_EQ(r->target, obj->FindChild("A"));
    EXPECT_EQ(obj->FindChild("A")->localPosition, (engine::Vec3{1, 2, 3}));
    // The peer shows as "b", not the default "r", so B's fields were read before Root's Awake;
    // Root also wakes before its descendant.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"root:awake:peer=b", "b:awake"}));
}

TEST_F(SceneTest, DamagedTemplatesAreRefusedWithTheirFault) {
    struct Case {
        const char* text;
        const char* fault;
    };
    const Case cases[] = {
        {"[1,2]", "an object node must be a JSON object"},
        {"{\"name\": 5}", "\"name\" must be a string"},
        {"{\"position\": [1, 2]}", "\"position\" must be an array of 3 numbers"},
        {"{\"components\": [{\"fields\": {}}]}", "each component needs a string \"type\""},
        {"{\"children\": {}}", "\"children\" must be an array"},
        {"{not json", "not valid JSON"},
    };
    for (const auto& c : cases) {
        try {
            engine::Template::Parse(c.text, "bad");
            // Reached when nothing was thrown; the failure is non-fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const engine::TemplateError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
            // The name given to Parse must appear in the message, so that a reader can tell which
            // template is at fault.
            EXPECT_NE(std::string(e.what()).find("'bad'"), std::string::npos) << e.what();
        }
    }
}

TEST_F(SceneTest, DeeplyNestedTemplateIsRefusedNotOverflowed) {
    std::string text;
    // The brackets are balanced by the second loop, so the text is well-formed JSON and only its
    // depth of 5000 objects can cause the refusal.
    for (int i = 0; i < 5000; ++i) text += "{\"children\":[";
    text += "{}";
    for (int i = 0; i < 5000; ++i) text += "]}";
    EXPECT_THROW(engine::Template::Parse(text, "deep"), engine::TemplateError);
}

TEST_F(SceneTest, UnknownComponentTypeIsLoggedAndSkipped) {
    auto tpl =
        engine::Template::Parse(R"({"name": "X", "components": [{"type": "NoSuchThing"}]})", "t");
    SceneObject* obj = engine::Instantiate(*tpl);
    // Only the component is dropped; the object is still created.
    EXPECT_TRUE(obj->Components().empty());
    EXPECT_TRUE(log_->Contains("unknown component type 'NoSuchThing'"));
}

TEST_F(SceneTest, CallByNameReachesTheComponentAndReportsUnknownTargets) {
    auto tpl = engine::Template::Parse(
        R"({"name": "Boot", "components": [{"type": "Recorder", "fields": {"tag": "boot"}}]})",
        "t");
    // The returned pointer is not needed, since SendMessage looks the object up by name. Building
    // from a template matters because Echo is registered in ReadFields.
    engine::Instantiate(*tpl);
    EXPECT_TRUE(engine::SendMessage("Boot", "Echo", "hi"));
    EXPECT_EQ(Trace().back(), "boot:echo:hi");
    // An unknown object and an unknown method both give false and a log entry instead of an
    // exception.
    EXPECT_FALSE(engine::SendMessage("Nobody", "Echo", "x"));
    EXPECT_FALSE(engine::SendMessage("Boot", "Missing", "x"));
    EXPECT_TRUE(log_->Contains("no active object named 'Nobody'"));
    EXPECT_TRUE(log_->Contains("has no method 'Missing'"));
}
