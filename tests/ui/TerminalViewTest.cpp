/*
 * Checks how the loading screen and the notice dialogs are drawn as text on a terminal, and how
 * typed keys press dialog buttons. The view writes to a string stream, and tests run a frame and
 * then take what was printed since the last look. Plain output prints whole lines and only when
 * something changed, while interactive output keeps one progress line that is erased and redrawn
 * below dialogs and log lines. Key tests use a real pseudo-terminal, since the view reads keys
 * only from a terminal.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "engine/render/TerminalPanel.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "launcher/BaseSysTip.h"
#include "launcher/LoadingMap.h"

namespace {

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

class TerminalViewTest : public UiTest {
protected:
    // Sends all output to out_. keyInput is not set here and keeps its default; the key tests call
    // Install themselves to pass a descriptor.
    void Install(bool interactive, int width = 80, bool routeLog = false) {
        engine::TerminalView::Install(
            out_, {.interactive = interactive, .routeLog = routeLog, .width = width});
    }
    LoadingMap* Screen() {
        return Create("Prefabs/LoadingMap", engine::SceneObject::Create("root_loading"))
            ->GetComponent<LoadingMap>();
    }
    BaseSysTip* Dialog() {
        return Create("Prefabs/BaseUISysTip", engine::SceneObject::Create("root_tips"))
            ->GetComponent<BaseSysTip>();
    }
    // Empties the stream as well, so each check sees only what was printed after the previous one.
    std::string Take() {
        std::string s = out_.str();
        out_.str("");
        return s;
    }
    static void Frame(int n = 1) { engine::FrameLoop::Instance().RunFrames(n); }

    // The scripted boot sequence: status, 0.3, 0.7, a dialog with its link, one without, close.
    std::vector<std::string> Script() {
        // Gets one entry per step, each taken after the frame that draws it, so both transcript
        // tests can compare the same run step by step.
        std::vector<std::string> frames;
        LoadingMap* map = Screen();
        map->SetStateTxt("Check Update.");
        Frame();
        frames.push_back(Take());
        map->UpdateProgress(0.3f);
        Frame();
        frames.push_back(Take());
        map->SetStateTxt("Downloading public resources.");
        map->UpdateProgress(0.7f);
        Frame();
        frames.push_back(Take());
        Dialog()->Set("A new version is available.\nPlease update.", "https://example.com/app",
                      true);
        Frame(3);  // printed once, not every frame
        frames.push_back(Take());
        // The link is passed but switched off, so it must not appear in the printed box.
        Dialog()->Set("Server busy.", "https://hidden.example/", false);
        Frame();
        frames.push_back(Take());
        // A fade to 1 with no duration closes the screen without any visible progress in between.
        map->FadeProgress(1, 0, nullptr);
        Frame(2);
        frames.push_back(Take());
        return frames;
    }

    std::ostringstream out_;
};

// The box is as wide as its longest line, here the link with 29 characters; one blank on each side
// makes 31 dashes, and shorter lines are padded.
const char* const kUpdateBlock =
    "+-------------------------------+\n"
    "| A new version is available.   |\n"
    "| Please update.                |\n"
    "| Link: https://example.com/app |\n"
    "+-------------------------------+\n";
const char* const kBusyBlock =
    "+--------------+\n"
    "| Server busy. |\n"
    "+--------------+\n";

TEST_F(TerminalViewTest, PlainOutputTranscript) {
    Install(false);
    // The bar has 20 cells, so 30% fills 6 of them and 70% fills 14.
    std::vector<std::string> expected = {
        "Check Update. [....................] 0.00%\n",
        "Check Update. [######..............] 30.00%\n",
        "Downloading public resources. [##############......] 70.00%\n",
        kUpdateBlock,
        kBusyBlock,
        "",  // the closed screen prints nothing
    };
    EXPECT_EQ(Script(), expected);
}

TEST_F(TerminalViewTest, InteractiveOutputTranscript) {
    Install(true);
    // Moves to the start of the line and erases it to the end. A dialog is printed over the erased
    // progress line, which is then drawn again underneath.
    const std::string e = "\r\x1b[K";
    std::vector<std::string> expected = {
        e + "Check Update. [....................] 0.00%",
        e + "Check Update. [######..............] 30.00%",
        e + "Downloading public resources. [##############......] 70.00%",
        e + kUpdateBlock + e + "Downloading public resources. [##############......] 70.00%",
        e + kBusyBlock + e + "Downloading public resources. [##############......] 70.00%",
        e,  // the closed screen's line is erased
    };
    EXPECT_EQ(Script(), expected);
    engine::TerminalView::Uninstall();
    EXPECT_EQ(Take(), "");  // no line stands: nothing to end
}

TEST_F(TerminalViewTest, PlainProgressPrintsOncePerTenthWhileATweenRuns) {
    Install(false);
    LoadingMap* map = Screen();
    map->SetStateTxt("Loading game.");
    // Many frames run during these two seconds, but a new line appears only when the progress
    // reaches another tenth.
    map->FadeProgress(0.9f, 2, nullptr);
    engine::FrameLoop::Instance().RunFor(3);
    auto lines = Lines(Take());
    ASSERT_EQ(lines.size(), 10u);  // 0.0 .. 0.9, one line per tenth reached
    EXPECT_EQ(lines.back(), "Loading game. [##################..] 90.00%");
}

TEST_F(TerminalViewTest, InteractiveLineFitsTheWidthAndLogLinesPrintAboveIt) {
    Install(true, 40, true);
    LoadingMap* map = Screen();
    map->SetStateTxt("Downloading public resources for the lobby.");
    map->UpdateProgress(0.5f);
    Frame();
    // The line may use 39 of the 40 columns. The bar, the percentage and the blanks take 30, which
    // leaves 9 for the message: six letters and three dots.
    const std::string line = "Downlo... [##########..........] 50.00%";
    EXPECT_EQ(Take(), "\r\x1b[K" + line);
    EXPECT_EQ(engine::TerminalColumns(line), 39);  // one column short of the width: no wrap
    // The log line takes the place of the erased progress line, and the progress line is redrawn
    // below it.
    engine::Log::Info("fetching DefaultPackage");
    EXPECT_EQ(Take(), "\r\x1b[K[info] fetching DefaultPackage\n" + line);
    engine::TerminalView::Uninstall();
    EXPECT_EQ(Take(), "\n");  // the last line stays; later output starts below it
}

TEST_F(TerminalViewTest, TextsFromOutsideCannotDriveTheTerminal) {
    Install(false);
    Dialog()->Set(
        "\x1b]0;title\x07\x1b[2J"
        "Bad\rnews\xff",
        "https://example.com/\x1b[31m", true);
    Frame();
    std::string out = Take();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    // Each control character becomes a blank, so the bell and the escape after it leave two blanks
    // before [2J. The harmless rest of the sequence stays readable, and the invalid byte at the
    // end turns into a question mark.
    EXPECT_NE(out.find(" ]0;title  [2JBad"), std::string::npos) << out;
    EXPECT_NE(out.find("news?"), std::string::npos) << out;
}

// Width is counted in terminal columns, not bytes: a Chinese character takes three bytes but two
// columns. The run of 100 letters has no blank to break at and must be split to stay within 76
// columns.
TEST_F(TerminalViewTest, FramesAlignWideLettersAndWrapLongTexts) {
    Install(false);
    Dialog()->Set("请求更新失败！\n" + std::string(100, 'x') + " tail", "", false);
    Frame();
    auto lines = Lines(Take());
    ASSERT_GE(lines.size(), 5u);
    int width = engine::TerminalColumns(lines.front());
    EXPECT_LE(width, 76);
    // All lines, borders included, must match the first in width, otherwise the right edge of the
    // box would be ragged.
    for (auto& l : lines) EXPECT_EQ(engine::TerminalColumns(l), width) << l;
    EXPECT_EQ(lines[1].rfind("| 请求更新失败！", 0), 0u) << lines[1];
}

TEST_F(TerminalViewTest, ReshownDialogPrintsAgainAndTheNewestScreenIsShown) {
    Install(false);
    BaseSysTip* tip = Dialog();
    tip->Set("Server busy.", "", false);
    Frame();
    EXPECT_EQ(Take(), kBusyBlock);
    tip->Object()->SetActive(false);
    // The view has to draw a frame while the dialog is hidden; switching it off and on between two
    // frames would not show it as gone.
    Frame();
    tip->Object()->SetActive(true);
    Frame();
    EXPECT_EQ(Take(), kBusyBlock);

    Screen()->SetStateTxt("old");
    Screen()->SetStateTxt("new");
    Frame();
    EXPECT_EQ(Take(), "new [....................] 0.00%\n");
}

// A pseudo-terminal: the view reads keys from `slave`; the test types them into `master`.
struct Pty {
    // -1 marks an end that is not open; the destructor closes only the ends that were opened.
    int master = -1, slave = -1;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave can be opened only after access is granted and it is unlocked. If any step
        // fails it stays -1, which the test asserts on. O_NOCTTY keeps the pair from becoming the
        // test process's controlling terminal.
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    // The negation uses the result, which a cast to void alone does not do for compilers that warn
    // about an ignored write.
    void Type(const std::string& keys) const { (void)!write(master, keys.data(), keys.size()); }
    tcflag_t LocalMode() const {
        termios t{};
        tcgetattr(slave, &t);
        return t.c_lflag;
    }
};

TEST_F(TerminalViewTest, KeysPressTheDrawnDialogsButtons) {
    struct Row {
        const char* keys;
        int confirms, retries;
    };
    // R works in either case and Enter as carriage return or line feed. The last row holds other
    // keys and the sequence of an arrow key, and none of them may press a button.
    const Row rows[] = {
        {"r", 0, 1}, {"R", 0, 1}, {"\r", 1, 0}, {"\n", 1, 0}, {"x q\x1b[A", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.keys)));
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        // Read before Install changes the terminal, to be compared after Uninstall.
        const tcflag_t before = pty.LocalMode();
        engine::TerminalView::Install(out_, {.interactive = true, .keyInput = pty.slave});
        EXPECT_EQ(pty.LocalMode() & (ICANON | ECHO), 0u) << "keys arrive unechoed, one by one";
        BaseSysTip* tip = Dialog();
        // This link is neither http nor https, so confirming counts in the listener below without
        // starting an opener.
        tip->Set("Download failed.", "mailto:help", true);
        int confirms = 0, retries = 0;
        tip->BtnConfirm->AddListener([&] { ++confirms; });
        ASSERT_TRUE(tip->SetRetry([&] { ++retries; }));
        pty.Type(row.keys);  // typed before the dialog is drawn: not pressed
        Frame();
        EXPECT_EQ(confirms + retries, 0);
        std::string shown = Take();
        EXPECT_NE(shown.find("| [Enter] Link: mailto:help |"), std::string::npos) << shown;
        EXPECT_NE(shown.find("| [r] Retry "), std::string::npos) << shown;
        pty.Type(row.keys);
        Frame();
        EXPECT_EQ(confirms, row.confirms);
        EXPECT_EQ(retries, row.retries);
        engine::TerminalView::Uninstall();
        EXPECT_EQ(pty.LocalMode(), before) << "the terminal's mode is restored";
        // Drops what this row printed, so the next row's first Take starts empty.
        Take();
    }
}

TEST_F(TerminalViewTest, WithoutATerminalKeysAreNeitherReadNorNamed) {
    // A pipe can be read like a terminal but is none, so the view must ignore it even in
    // interactive mode.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    engine::TerminalView::Install(out_, {.interactive = true, .keyInput = fds[0]});
    BaseSysTip* tip = Dialog();
    tip->Set("Server busy.", "", false);
    int retries = 0;
    ASSERT_TRUE(tip->SetRetry([&] { ++retries; }));
    Frame();
    // A retry is set, yet the box has no line naming a key for it, because no key could be read.
    EXPECT_EQ(Take(), kBusyBlock);
    ASSERT_EQ(write(fds[1], "r", 1), 1);
    Frame();
    EXPECT_EQ(retries, 0);
    char left = 0;
    EXPECT_EQ(read(fds[0], &left, 1), 1) << "the view left the pipe alone";
    // Uninstalled before the descriptor it was given is closed.
    engine::TerminalView::Uninstall();
    close(fds[0]);
    close(fds[1]);
}
