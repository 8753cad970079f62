// The SDK bridge against a fake Java side (answers, null, errors) and without one; the Java
// class proxy's arguments and failure; reports from the Java side by name.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "LauncherFixture.h"
#include "core/MsgManager.h"
#include "core/SdkCallbackMsg.h"

namespace {

using launchertest::FakeJava;

// Drives the bridge in both directions inside the test process. Queries leave through CallSdkInfo
// and end in a FakeJava that records them, while reports enter by object and method name through
// SendMessage or JavaBridge::Post and come out as SdkCallbackMsg, which recorder_ collects. The
// Java side, SdkManager::Ins, the scene and the message subscriptions are shared by the whole
// process. LauncherTest resets the first three, so a test that subscribes recorder_ must
// unsubscribe it itself. The JavaClass tests at the end use no fixture and must install and
// uninstall their own Java side.
class SdkManagerTest : public launchertest::LauncherTest {
protected:
    // The object's name matters: it is sent to Java with each query and is the address for
    // reports. The component belongs to the scene, so the pointer is dead once its object is
    // destroyed.
    SdkManager* Bridge(const std::string& name = "SdkManager") {
        return engine::SceneObject::Create(name)->AddComponent<SdkManager>();
    }
    std::vector<std::string> published_;
    // Hears nothing until a test subscribes it. It writes to published_ through this, so it must
    // not stay subscribed after the fixture is gone.
    MsgHandler<SdkCallbackMsg> recorder_{
        [this](const SdkCallbackMsg& m) { published_.push_back(m.Msg); }};
};

// One state of the Java side. The answer counts only when a side is installed and does not fail.
struct JavaRow {
    const char* name;
    bool installed;
    std::optional<std::string> answer;
    bool fails;
};

// A failed query logs the first line, the error and the return line; the proxy line only when
// the proxy was made (there is none without a Java side).
TEST_F(SdkManagerTest, QueryLinesAndAnswer) {
    const std::string idLine =
        "QUENDRA 调用sdk方法 JavaClassPath:com.vorn.Sdk.SdkBridge,this.gameObject.name:SdkManager，"
        "cls_CallbackCenter：JavaClass(com.vorn.Sdk.SdkBridge)";
    const std::vector<JavaRow> rows = {
        {"answers", true, "abc", false},
        {"returns null", true, std::nullopt, false},
        {"throws", true, "unused", true},
        {"no Java side", false, std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Entries are compared by position and number, so lines of the previous row must go first.
        sink_->Clear();
        // The installed callback keeps a pointer to this object, which dies with the row. The next
        // row replaces or removes the callback before any call, and the last row leaves none
        // installed.
        FakeJava java;
        java.answer = row.answer;
        java.fail = row.fails;
        if (row.installed)
            java.Install();
        else
            engine::JavaBridge::Uninstall();
        SdkManager* sdk = Bridge();
        const auto result = sdk->CallSdkInfo(0, "");
        const bool failed = row.fails || !row.installed;
        // A null answer and a failure both return nullopt, so only the log tells them apart. The
        // "unused" answer must not come through when the call throws.
        EXPECT_EQ(result, failed ? std::nullopt : row.answer);
        // The row that throws gives four lines: call, proxy, error, return. The other rows give
        // three, and without a Java side the error takes the place of the proxy line.
        std::vector<std::string> expected = {"QUENDRA 调用sdk方法 method:0,param:"};
        if (row.installed) expected.push_back(idLine);
        if (failed) expected.push_back("SDK调用错误: ");
        expected.push_back("QUENDRA  method:0,param: 调用返回-:" +
                           (failed ? std::string() : row.answer.value_or("")));
        const auto entries = sink_->Entries();
        // Must stop the test on a mismatch, since the loop below indexes expected by the entry
        // count.
        ASSERT_EQ(entries.size(), expected.size()) << ::testing::PrintToString(sink_->Texts());
        for (size_t i = 0; i < entries.size(); ++i) {
            if (expected[i] == "SDK调用错误: ") {
                EXPECT_EQ(entries[i].level, engine::LogLevel::Error);
                // The error text after the prefix is left open. The size check only requires that
                // there is some.
                EXPECT_EQ(entries[i].text.rfind(expected[i], 0), 0u) << entries[i].text;
                EXPECT_GT(entries[i].text.size(), expected[i].size());
            } else {
                EXPECT_EQ(entries[i].text, expected[i]);
            }
        }
        // Otherwise the next row would add a second object with the same name.
        engine::SceneObject::DestroyImmediate(sdk->Object());
    }
}

TEST_F(SdkManagerTest, ArgumentsReachTheJavaSide) {
    FakeJava java;
    java.answer = "ok";
    java.Install();
    SdkManager* sdk = Bridge("Bridge");
    sdk->CallSdkInfo(-7, "p q");
    // A missing parameter must reach Java as null, not as an empty string, although the log line
    // shows both as empty.
    sdk->CallSdkInfo(12, std::nullopt);
    ASSERT_EQ(java.calls.size(), 2u);
    // JavaValue is a variant, so equality also checks the kind: the method code must arrive as a
    // 32-bit integer.
    EXPECT_EQ(java.calls[0].args, (std::vector<engine::JavaValue>{int32_t{-7}, std::string("p q"),
                                                                  std::string("Bridge")}));
    EXPECT_EQ(java.calls[1].args, (std::vector<engine::JavaValue>{int32_t{12}, std::monostate{},
                                                                  std::string("Bridge")}));
    EXPECT_TRUE(Logged("QUENDRA 调用sdk方法 method:-7,param:p q"));
    EXPECT_TRUE(Logged("QUENDRA  method:12,param: 调用返回-:ok"));
}

TEST_F(SdkManagerTest, LastBridgeIsTheInstanceAndEachQueryNamesItsObject) {
    FakeJava java;
    java.Install();
    SdkManager* first = Bridge("First");
    SdkManager* second = Bridge("Second");
    EXPECT_EQ(SdkManager::Ins, second);
    first->CallSdkInfo(1, "");
    ASSERT_EQ(java.calls.size(), 1u);
    EXPECT_EQ(java.calls[0].args[2], engine::JavaValue(std::string("First")));
    // The older bridge has to go first. With the reverse order, nothing would show that its end
    // leaves the newer instance in place.
    engine::SceneObject::DestroyImmediate(first->Object());
    EXPECT_EQ(SdkManager::Ins, second);  // another bridge's end leaves it
    engine::SceneObject::DestroyImmediate(second->Object());
    EXPECT_EQ(SdkManager::Ins, nullptr);  // never a freed bridge
}

TEST_F(SdkManagerTest, ReportsArePublishedUnchanged) {
    MsgManager::Subscribe<SdkCallbackMsg>(recorder_);
    Bridge();
    const std::vector<std::string> reports = {" {\"code\":1} ", "", "not json", "\xE4\xB8\xAD"};
    // SendMessage delivers at once, so no frame is run before the checks, unlike with Post.
    for (const auto& r : reports) engine::SendMessage("SdkManager", "sdkCallBack", r);
    MsgManager::Unsubscribe<SdkCallbackMsg>(recorder_);
    EXPECT_EQ(published_, reports);
    // The log puts one space after the report. This report ends in a space itself, hence two here,
    // and the empty report leaves just the one.
    EXPECT_TRUE(Logged("QUENDRA  收到SDK回调 param: {\"code\":1}  "));
    EXPECT_TRUE(Logged("QUENDRA  收到SDK回调 param: "));
}

TEST_F(SdkManagerTest, JavaSidePostsArriveAtTheNextFrame) {
    MsgManager::Subscribe<SdkCallbackMsg>(recorder_);
    Bridge();
    // Joining right away puts this post ahead of the two below and makes sure it is waiting before
    // the check that nothing has arrived.
    std::thread([] { engine::JavaBridge::Post("SdkManager", "sdkCallBack", "from java"); }).join();
    engine::JavaBridge::Post("Nobody", "sdkCallBack", "lost");
    engine::JavaBridge::Post("SdkManager", "noSuchMethod", "x");
    EXPECT_TRUE(published_.empty());
    // One frame handles all three posts. An unknown object only costs a log line and does not keep
    // the post after it from being tried.
    engine::FrameLoop::Instance().RunFrames(1);
    MsgManager::Unsubscribe<SdkCallbackMsg>(recorder_);
    EXPECT_EQ(published_, std::vector<std::string>{"from java"});
    EXPECT_TRUE(sink_->Contains("no active object named 'Nobody'"));
    EXPECT_TRUE(sink_->Contains("has no method 'noSuchMethod'"));
}

// The real-time loop at one frame a minute: a post from the Java side's thread wakes it.
TEST_F(SdkManagerTest, JavaSidePostWakesTheRealtimeLoop) {
    MsgManager::Subscribe<SdkCallbackMsg>(recorder_);
    Bridge();
    std::thread java([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the loop sleeps by then
        engine::JavaBridge::Post("SdkManager", "sdkCallBack", "woken");
    });
    const auto start = std::chrono::steady_clock::now();
    // Frames are 60 seconds apart, so a post that did not wake the loop would wait for about that
    // long. The 90-second limit ends the run if the post never arrives.
    engine::FrameLoop::Instance().RunRealtime(
        {.maxSeconds = 90, .targetFps = 1.0 / 60, .stopWhen = [&] { return !published_.empty(); }});
    // A std::thread destroyed while still joinable ends the process, so the join comes before the
    // checks.
    java.join();
    MsgManager::Unsubscribe<SdkCallbackMsg>(recorder_);
    EXPECT_EQ(published_, std::vector<std::string>{"woken"});
    // Half the frame interval: well above the 50 ms delay, yet too short for the next regular
    // frame.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(JavaClass, WithoutJavaSideNoProxyAndNoCall) {
    // The Java side is process-wide and no fixture clears it here.
    engine::JavaBridge::Uninstall();
    try {
        engine::JavaClass cls("com.vorn.Sdk.SdkBridge");
        FAIL() << "a proxy without a Java side";
    } catch (const engine::JavaUnavailableError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("com.vorn.Sdk.SdkBridge"), std::string::npos) << what;
        EXPECT_NE(what.find("no Java side"), std::string::npos) << what;
    }

    // A Java side that goes away after the proxy was made.
    engine::JavaBridge::Install(
        [](const engine::JavaCall&) { return std::optional<std::string>(); });
    engine::JavaClass cls("com.vorn.Sdk.SdkBridge");
    EXPECT_EQ(cls.ToString(), "JavaClass(com.vorn.Sdk.SdkBridge)");
    // The proxy outlives the Java side it was made with. The call must notice this itself and name
    // both class and method in the error.
    engine::JavaBridge::Uninstall();
    try {
        cls.CallStatic("callSdkInfo", 0, "", "SdkManager");
        FAIL() << "no failure";
    } catch (const engine::JavaUnavailableError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("com.vorn.Sdk.SdkBridge.callSdkInfo"), std::string::npos) << what;
        EXPECT_NE(what.find("no Java side"), std::string::npos) << what;
    }
    EXPECT_THROW(cls.CallStatic("other"), std::runtime_error);
}

TEST(JavaClass, ArgumentKinds) {
    std::vector<engine::JavaValue> seen;
    // The callback writes to a local by reference, so it must be uninstalled before the test
    // returns.
    engine::JavaBridge::Install([&](const engine::JavaCall& call) -> std::optional<std::string> {
        seen = call.args;
        return std::nullopt;
    });
    engine::JavaClass cls("x.Y");
    // One argument of each kind. 1 << 40 does not fit in 32 bits and shows that the wide integer
    // is not cut, nullptr becomes the null value, and a filled optional arrives as its plain
    // string.
    EXPECT_EQ(
        cls.CallStatic("m", true, int64_t{1} << 40, 2.5, nullptr, std::optional<std::string>("s")),
        std::nullopt);
    engine::JavaBridge::Uninstall();
    EXPECT_EQ(seen, (std::vector<engine::JavaValue>{true, int64_t{1} << 40, 2.5, std::monostate{},
                                                    std::string("s")}));
    EXPECT_EQ(engine::JavaValueText(seen[3]), "null");
}

}  // namespace
