// Asset-loading helpers: ToTask's report order and cancellation on a handle whose load the test
// drives, and the loaders on real packages built by the pack tool.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/Errors.h"
#include "core/LogCapture.h"
#include "engine/bundles/AssetBundle.h"
#include "engine/bundles/BundleWriter.h"
#include "engine/scene/SceneObject.h"
#include "packs/BaseExtend.h"
#include "packs/BaseLoadAsset.h"
#include "queue/PackFixture.h"

namespace {

using engine::packages::AssetHandle;

// A bundle load that the test finishes by hand; counts the handles' releases.
class ManualSource : public engine::packages::detail::BundleSource {
public:
    // Update() hands this flag back unchanged, so a load stays in flight for as long as a test
    // leaves it false.
    bool done = false;
    // The test values 0.25 and 0.75 are exact in binary, so the recorded floats can be compared
    // with ==.
    float progress = 0.25f;
    // Release() only counts: the bundle stays in place, so a test can tell whether the code under
    // test released the handle or left that to its caller.
    int releases = 0;
    // Null until Handle() fills it in.
    std::shared_ptr<engine::AssetBundle> bundle;
    std::string error = "never loaded";
    bool Update() override { return done; }
    float Progress() const override { return progress; }
    std::shared_ptr<engine::AssetBundle> Bundle() const override { return bundle; }
    const std::string& Error() const override { return error; }
    void Release() override { ++releases; }
};

// Builds the bundle in memory, without the pack tool or a file on disk: the writer's bytes go
// straight back through the parser.
std::shared_ptr<engine::AssetBundle> BoxBundle() {
    engine::BundleWriter w;
    const std::string tpl = R"({"name": "Box"})";
    // Path and kind must match the Wanted entry in Handle(), which asks for this same asset.
    w.Add(engine::AssetKind::Template, "Assets/T/Box.prefab", {tpl.begin(), tpl.end()});
    return engine::AssetBundle::Parse(w.Build());
}

// The scene and the frame loop are shared by the whole process, so both are reset before and after
// each test; otherwise objects or waits could leak from one test into the next.
class BaseExtendTest : public LogCaptureTest {
protected:
    void SetUp() override {
        // The base class is set up first and torn down last, so the resets run while its log
        // capture is in place.
        LogCaptureTest::SetUp();
        engine::SceneObject::ClearAll();
        Loop().ResetClock();
    }
    void TearDown() override {
        engine::SceneObject::ClearAll();
        Loop().ResetClock();
        LogCaptureTest::TearDown();
    }
    static engine::FrameLoop& Loop() { return engine::FrameLoop::Instance(); }

    // Shared with the handle, so a test can change done or progress after ToTask has started and
    // the waiting task sees it.
    std::shared_ptr<ManualSource> source_ = std::make_shared<ManualSource>();
    // Wraps whatever source_ points to at the time of the call and overwrites its done flag and
    // bundle. A test that needs a fresh release count must replace source_ first.
    std::shared_ptr<AssetHandle> Handle(bool done) {
        source_->done = done;
        source_->bundle = BoxBundle();
        return std::make_shared<AssetHandle>(
            source_,
            std::vector<AssetHandle::Wanted>{{"Assets/T/Box.prefab", engine::AssetKind::Template}},
            false);
    }
    std::vector<float> reports_;
    // ToTask receives the address of this object, so it has to outlive the task. As a fixture
    // member it does, since the tasks are locals of the test bodies.
    engine::Progress<float> reporter_{[this](float p) { reports_.push_back(p); }};
};

TEST_F(BaseExtendTest, ToTaskReportsInsideTheCallThenOnceOneAtTheEnd) {
    auto handle = Handle(false);
    auto task = BaseExtend::ToTask(handle, &reporter_);
    EXPECT_EQ(reports_, std::vector<float>{0.25f});  // before the call returned
    EXPECT_FALSE(task.IsCompleted());
    // Each frame that finds the load unfinished adds one report: one from the call plus two frames
    // gives three.
    Loop().RunFrames(2);
    EXPECT_EQ(reports_, (std::vector<float>{0.25f, 0.25f, 0.25f}));
    source_->progress = 0.75f;
    source_->done = true;  // the next test finds it done: no progress report, a single 1
    Loop().RunFrames(1);
    EXPECT_EQ(reports_, (std::vector<float>{0.25f, 0.25f, 0.25f, 1.0f}));
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_FALSE(task.IsFaulted());
    EXPECT_EQ(source_->releases, 0);  // the caller releases
    // No wait may stay registered in the loop once the task is over.
    EXPECT_EQ(Loop().PendingWaits(), 0u);
}

// A finished load wins over a cancelled token: the task succeeds and reports 1. With the load
// still running, the cancelled token ends the task inside the call, after the one report of 0.25.
TEST_F(BaseExtendTest, ToTaskWithTokens) {
    struct Case {
        const char* name;
        bool done;
        bool cancelBefore;
        std::vector<float> reports;
        bool canceled;
    };
    const Case cases[] = {
        {"done, no token", true, false, {1.0f}, false},
        {"done, cancelled token", true, true, {1.0f}, false},
        {"running, cancelled token", false, true, {0.25f}, true},
    };
    for (const Case& c : cases) {
        reports_.clear();
        // Handle() writes into source_, so each case gets its own source.
        source_ = std::make_shared<ManualSource>();
        engine::CancellationTokenSource cts;
        if (c.cancelBefore) cts.Cancel();
        auto task =
            BaseExtend::ToTask(Handle(c.done), &reporter_, engine::LoopStep::Update, cts.Token());
        EXPECT_EQ(reports_, c.reports) << c.name;
        ASSERT_TRUE(task.IsCompleted()) << c.name;  // complete on return, either way
        EXPECT_EQ(task.IsCanceled(), c.canceled) << c.name;
        // A cancelled task also counts as faulted, so code that treats the two differently must
        // ask IsCanceled() first.
        EXPECT_EQ(task.IsFaulted(), c.canceled) << c.name;
    }
}

// One report comes from the call and one from the first frame. The two frames after Cancel() add
// neither another 0.25 nor a 1.
TEST_F(BaseExtendTest, ToTaskCancelledWhileWaitingEndsWithoutTheOne) {
    engine::CancellationTokenSource cts;
    auto task =
        BaseExtend::ToTask(Handle(false), &reporter_, engine::LoopStep::Update, cts.Token());
    Loop().RunFrames(1);
    cts.Cancel();
    Loop().RunFrames(2);
    EXPECT_TRUE(task.IsCanceled());
    EXPECT_EQ(reports_, (std::vector<float>{0.25f, 0.25f}));
    EXPECT_EQ(Loop().PendingWaits(), 0u);
}

// The missing handle does not throw out of ToTask: the error is stored in the task and thrown by
// Result().
TEST_F(BaseExtendTest, ToTaskWithoutHandleFaults) {
    auto task = BaseExtend::ToTask(nullptr, &reporter_);
    ASSERT_TRUE(task.IsFaulted());
    EXPECT_THROW(task.Result(), NullReferenceError);
    EXPECT_TRUE(reports_.empty());
}

// A progress handler that throws: the task faults with its error and the result handler never
// runs. (The loader does not release the handle; the platform's handle gives up its hold when
// the flow's last reference to it goes.)
TEST_F(BaseExtendTest, LoadGameObjectHandlerFaultLeavesHandleHeld) {
    queuetest::ConfigureApp(engine::RuntimePlatform::Android);
    auto pkg = queuetest::PrepareBuiltin("QueueA");
    int results = 0;
    auto task = BaseExtend::LoadGameObject(
        pkg, queuetest::Packages::Prefab("QueueA"),
        [](float p) {
            // Throwing only at 1 lets the load itself finish, so the fault falls between the final
            // report and the result handler.
            if (p == 1.0f) throw std::runtime_error("progress handler failed");
        },
        [&](engine::SceneObject*) { ++results; });
    // The limit keeps a task that never completes from hanging the run; the assertion after it
    // then fails.
    Loop().RunUntil([&] { return task.IsCompleted(); }, 5);
    ASSERT_TRUE(task.IsFaulted());
    EXPECT_THROW(task.Result(), std::runtime_error);
    EXPECT_EQ(results, 0);
}

class LoaderTest : public BaseExtendTest {
protected:
    void SetUp() override {
        BaseExtendTest::SetUp();
        queuetest::ConfigureApp(engine::RuntimePlatform::Android);
        pkg_ = queuetest::PrepareBuiltin("QueueA");
        // Drops whatever preparing the package logged, so tests that expect an empty log or look
        // at its first entry see only the loader's own lines.
        sink_->Clear();
    }
    // Drives the loop from the test's thread, since a waiting task advances only when frames run.
    // A faulted task throws its stored error here.
    template <class T>
    T Await(engine::Task<T>& task) {
        Loop().RunUntil([&] { return task.IsCompleted(); }, 5);
        return task.Result();
    }
    std::shared_ptr<engine::packages::ResourcePackage> pkg_;
};

TEST_F(LoaderTest, LoadGameObjectInstantiatesAtTheFinalReportAndReleases) {
    std::vector<float> progress;
    std::vector<engine::SceneObject*> results;
    auto task = BaseExtend::LoadGameObject(
        pkg_, queuetest::Packages::Prefab("QueueA"), [&](float p) { progress.push_back(p); },
        [&](engine::SceneObject* obj) {
            EXPECT_EQ(progress.back(), 1.0f);  // right after the progress handler got 1
            results.push_back(obj);
        });
    EXPECT_TRUE(Await(task));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_NE(results[0], nullptr);
    // The object is read after the task has ended and the handle is released, so the instance must
    // not depend on its bundle staying loaded.
    EXPECT_EQ(results[0]->Name(), "Box");
    EXPECT_EQ(results[0]->Parent(), nullptr);
    // Exactly one 1: an intermediate report may not reach it, or a handler would take the load for
    // finished too early.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 1.0f), 1);
    EXPECT_EQ(progress.back(), 1.0f);
    EXPECT_EQ(pkg_->LoadedBundleCount(), 0u);  // the handle was released
    EXPECT_TRUE(sink_->Contains(">>>>>>> " + queuetest::Packages::Prefab("QueueA") + "  is OK"));
}

TEST_F(LoaderTest, LoadGameObjectUnknownLocationCompletesInsideTheCall) {
    std::vector<float> progress;
    std::vector<engine::SceneObject*> results;
    auto task = BaseExtend::LoadGameObject(
        pkg_, "Assets/QueueA/Missing.prefab", [&](float p) { progress.push_back(p); },
        [&](engine::SceneObject* obj) { results.push_back(obj); });
    ASSERT_TRUE(task.IsCompleted());
    // The task yields true even though nothing was loaded, so a caller has to test the object
    // passed to the result handler, not this value.
    EXPECT_TRUE(task.Result());
    EXPECT_EQ(progress, std::vector<float>{1.0f});
    // The result handler still runs once, with null, so a caller waiting for it is not left
    // hanging.
    EXPECT_EQ(results, std::vector<engine::SceneObject*>{nullptr});
    auto entries = sink_->Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().text, "asset location is invalid");
    EXPECT_EQ(entries.front().level, engine::LogLevel::Error);
}

// With nobody to receive the object, none may be left in the scene, yet the asset's handle must
// still be released.
TEST_F(LoaderTest, LoadGameObjectWithoutResultHandlerMakesNoInstance) {
    const size_t before = engine::SceneObject::Roots().size();
    auto task =
        BaseExtend::LoadGameObject(pkg_, queuetest::Packages::Prefab("QueueA"), nullptr, nullptr);
    EXPECT_TRUE(Await(task));
    EXPECT_EQ(engine::SceneObject::Roots().size(), before);
    EXPECT_EQ(pkg_->LoadedBundleCount(), 0u);
}

TEST_F(LoaderTest, LoadGameObjectWithoutProgressHandlerStillHandsOverTheResult) {
    engine::SceneObject* result = nullptr;
    auto task = BaseExtend::LoadGameObject(pkg_, queuetest::Packages::Prefab("QueueA"), nullptr,
                                           [&](engine::SceneObject* obj) { result = obj; });
    EXPECT_TRUE(Await(task));
    ASSERT_NE(result, nullptr);
}

TEST_F(LoaderTest, TypedLoaders) {
    auto text = BaseExtend::LoadTextAssetsAsync(pkg_, queuetest::Packages::Text("QueueA"));
    auto t = Await(text);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Text(), "hello QueueA");

    auto audio = BaseExtend::LoadAudioAsync(pkg_, queuetest::Packages::Audio("QueueA"));
    auto a = Await(audio);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Frames(), 80u);

    auto obj = BaseExtend::LoadGameObjectAsync(pkg_, queuetest::Packages::Prefab("QueueA"));
    engine::SceneObject* o = Await(obj);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->Name(), "Box");
    EXPECT_EQ(pkg_->LoadedBundleCount(), 0u);  // every handle released
    EXPECT_TRUE(sink_->Entries().empty());     // these loaders make no check and log nothing
}

TEST_F(LoaderTest, LoadersOnTheWrongKindOrAnUnknownLocationYieldNone) {
    // Both locations exist in the package and only the asset kind is wrong; that ends in a null
    // result, not in a faulted task.
    auto textOnAudio = BaseExtend::LoadTextAssetsAsync(pkg_, queuetest::Packages::Audio("QueueA"));
    EXPECT_EQ(Await(textOnAudio), nullptr);
    auto audioOnText = BaseExtend::LoadAudioAsync(pkg_, queuetest::Packages::Text("QueueA"));
    EXPECT_EQ(Await(audioOnText), nullptr);
    auto objOnText = BaseExtend::LoadGameObjectAsync(pkg_, queuetest::Packages::Text("QueueA"));
    EXPECT_EQ(Await(objOnText), nullptr);
    auto missing = BaseLoadAsset::LoadGameObject(pkg_, "Assets/QueueA/Missing.prefab");
    EXPECT_EQ(Await(missing), nullptr);
    // Of the four failed loads only the BaseLoadAsset one checks its location first, so the
    // message appears once.
    EXPECT_EQ(sink_->Count("asset location is invalid"), 1u);
    // Failed loads must give up their handles too.
    EXPECT_EQ(pkg_->LoadedBundleCount(), 0u);
}

TEST_F(LoaderTest, BaseLoadAssetChecksThenInstantiates) {
    auto task = BaseLoadAsset::LoadGameObject(pkg_, queuetest::Packages::Prefab("QueueA"));
    engine::SceneObject* o = Await(task);
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(sink_->Contains(">>>>>>> " + queuetest::Packages::Prefab("QueueA") + "  is OK"));
}

TEST_F(LoaderTest, NoPackageFaultsBeforeLoggingOrLoading) {
    bool called = false;
    auto a = BaseExtend::LoadGameObject(
        nullptr, "x", [&](float) { called = true; }, [&](engine::SceneObject*) { called = true; });
    auto b = BaseExtend::LoadGameObjectAsync(nullptr, "x");
    auto c = BaseExtend::LoadTextAssetsAsync(nullptr, "x");
    auto d = BaseExtend::LoadAudioAsync(nullptr, "x");
    auto e = BaseLoadAsset::LoadGameObject(nullptr, "x");
    // No frame has run since the calls, so all five tasks must already have faulted when they were
    // returned.
    EXPECT_THROW(a.Result(), NullReferenceError);
    EXPECT_THROW(b.Result(), NullReferenceError);
    EXPECT_THROW(c.Result(), NullReferenceError);
    EXPECT_THROW(d.Result(), NullReferenceError);
    EXPECT_THROW(e.Result(), NullReferenceError);
    // This one returns a plain bool and no task, so its error is thrown directly from the call.
    EXPECT_THROW(BaseExtend::CheckLocationValid(nullptr, "x"), NullReferenceError);
    EXPECT_FALSE(called);
    EXPECT_TRUE(sink_->Entries().empty());
    // The checks on a real package come after the empty-log assertion because a location check may
    // itself write to the log.
    EXPECT_TRUE(BaseExtend::CheckLocationValid(pkg_, queuetest::Packages::Text("QueueA")));
    EXPECT_FALSE(BaseExtend::CheckLocationValid(pkg_, "Assets/QueueA/none.txt"));
}

}  // namespace
