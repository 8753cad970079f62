/*
 * Checks a notice dialog built from a template: its text, its link button and its retry button. In
 * place of a real browser, SetUp installs a small shell script as the URL opener, which appends
 * the link it receives to a file in the temporary directory. Tests press buttons directly and then
 * read that file to see what was opened. Because the script runs as a process of its own, a test
 * that expects links must wait for them with WaitOpened, while Opened only reads what is there
 * now.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "UiFixture.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "launcher/BaseSysTip.h"

namespace fs = std::filesystem;

class BaseSysTipTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        record_ = tempDir_ / "opened.txt";
        fs::path script = tempDir_ / "opener.sh";
        // The script appends its first argument as one line; the quotes around $1 keep blanks and
        // special characters in the link intact. The stream is a temporary, so the file is written
        // and closed before the next statement.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_.string()
                              << "'\n";
        // A newly written file is not executable, and the opener has to be run as a program.
        fs::permissions(script, fs::perms::owner_all);
        engine::Application::SetUrlOpener(script.string());
    }

    BaseSysTip* Make() {
        auto* root = engine::SceneObject::Create("root_tips");
        return Create("Prefabs/BaseUISysTip", root)->GetComponent<BaseSysTip>();
    }

    // Before the first link is opened the file does not exist; reading then fails at once and the
    // result is empty.
    std::vector<std::string> Opened() const {
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    // The opener runs as its own process: wait (real time) until it recorded `count` links.
    std::vector<std::string> WaitOpened(size_t count) const {
        // The ten seconds are only an upper limit. When it passes, whatever was recorded is
        // returned, so the caller's comparison fails instead of the test hanging.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Opened().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Opened();
    }

    fs::path record_;
};

TEST_F(BaseSysTipTest, SetShowsTheTextAndShowsOrHidesTheLinkButton) {
    for (bool isOn : {false, true}) {
        BaseSysTip* tip = Make();
        tip->Set("Server busy, try again later.", "https://example.com/help", isOn);
        EXPECT_EQ(tip->TxtContent->GetText(), "Server busy, try again later.");
        EXPECT_EQ(tip->BtnConfirm->Object()->ActiveSelf(), isOn);
        EXPECT_TRUE(tip->TxtContent->Object()->ActiveInHierarchy());
    }
}

TEST_F(BaseSysTipTest, PressingTheButtonOpensTheLinkAsOneArgumentWithoutAShell) {
    BaseSysTip* tip = Make();
    fs::path marker = tempDir_ / "pwned";
    // A shell would split this link at & and ; and run the touch command inside $(...). The marker
    // file would then exist and the recorded line would differ from the link.
    std::string url = "https://example.com/app?a=1&b=$(touch " + marker.string() + ");x='y'";
    tip->Set("A new version is available.", url, true);
    EXPECT_TRUE(tip->BtnConfirm->Press());
    EXPECT_TRUE(tip->BtnConfirm->Press());  // any number of times; the dialog stays
    auto opened = WaitOpened(2);
    EXPECT_EQ(opened, (std::vector<std::string>{url, url}));
    // Looked at only after both openings were recorded, so the opener has already handled the link
    // twice.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(tip->TxtContent->GetText(), "A new version is available.");
    EXPECT_TRUE(tip->BtnConfirm->Object()->ActiveSelf());
}

TEST_F(BaseSysTipTest, LinksOtherThanHttpOpenNothingAndTheLogSaysWhy) {
    // Besides other schemes, the list holds an empty link, one that looks like a command-line
    // option, and one that starts with https but contains a line break.
    const char* refused[] = {
        "file:///etc/passwd",       "javascript:alert(1)", "", "ftp://example.com/x", "-flag",
        "https://ok.example\n--bad"};
    BaseSysTip* tip = Make();
    for (const char* url : refused) {
        // Clearing the log makes each link produce its own message; otherwise the first refusal
        // would satisfy all later checks.
        sink_->Clear();
        tip->Set("Notice", url, true);
        tip->BtnConfirm->Press();
        EXPECT_TRUE(sink_->Contains("only http and https links are opened")) << url;
    }
    // An allowed link afterwards: once it is recorded, nothing refused was recorded before it.
    tip->Set("Notice", "http://example.com/", true);
    tip->BtnConfirm->Press();
    EXPECT_EQ(WaitOpened(1), std::vector<std::string>{"http://example.com/"});
}

TEST_F(BaseSysTipTest, HiddenLinkButtonCannotBePressed) {
    BaseSysTip* tip = Make();
    tip->Set("Maintenance.", "https://example.com/", false);
    EXPECT_FALSE(tip->BtnConfirm->Press());
    EXPECT_TRUE(Opened().empty());
}

TEST_F(BaseSysTipTest, MissingOpenerIsLoggedWithTheLink) {
    // Replaces the script from SetUp with a path where no file exists, so starting the opener
    // fails.
    engine::Application::SetUrlOpener((tempDir_ / "no-such-opener").string());
    BaseSysTip* tip = Make();
    tip->Set("Update", "https://example.com/get", true);
    tip->BtnConfirm->Press();
    EXPECT_TRUE(sink_->Contains("open this link yourself: https://example.com/get"));
}

// The retry button of a failure notice: hidden until a retry is set; a press removes the dialog
// (the button first) and then runs the retry once, so a retry that fails again opens a dialog of
// its own.
TEST_F(BaseSysTipTest, RetryButtonRunsTheRetryOnceAndRemovesTheDialog) {
    BaseSysTip* tip = Make();
    ASSERT_NE(tip->BtnRetry, nullptr);
    EXPECT_FALSE(tip->BtnRetry->Object()->ActiveSelf()) << "hidden until a retry is set";
    tip->Set("The download failed.", "", false);
    EXPECT_FALSE(tip->BtnRetry->Press());

    // Fetched now because the dialog is gone by the end of the test's frame, while its parent
    // remains and can be asked for its children.
    engine::SceneObject* tips = tip->Object()->Parent();
    int runs = 0;
    bool hiddenFirst = false;
    ASSERT_TRUE(tip->SetRetry([&] {
        ++runs;
        // The dialog is hidden from further presses but still exists while the retry runs, so
        // reading its button here is valid. It is removed by the time the frame below has run; tip
        // must not be used after that.
        hiddenFirst = !tip->BtnRetry->Object()->ActiveSelf();
    }));
    EXPECT_TRUE(tip->BtnRetry->Object()->ActiveSelf());
    EXPECT_FALSE(tip->BtnConfirm->Object()->ActiveSelf()) << "Set's link button is left alone";
    EXPECT_TRUE(tip->BtnRetry->Press());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(hiddenFirst);
    EXPECT_FALSE(tip->BtnRetry->Press()) << "pressed once";
    engine::FrameLoop::Instance().RunFrames(1);
    EXPECT_EQ(tips->ChildCount(), 0u);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(Opened().empty());

    BaseSysTip* other = Make();
    ASSERT_TRUE(other->SetRetry([] {}));
    // Setting an empty retry also reports success; it withdraws the earlier one and hides the
    // button.
    ASSERT_TRUE(other->SetRetry(nullptr));
    EXPECT_FALSE(other->BtnRetry->Object()->ActiveSelf()) << "none hides it again";
}
