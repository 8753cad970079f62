/*
 * Draws the active panels as text each frame, on a terminal or plain stream. Install creates the
 * single View and hooks it into the frame loop; each frame handles typed keys, collects the dialog
 * blocks that are new or changed, and updates the progress line. In interactive mode that line
 * stays at the bottom and is erased and rewritten around other output, while plain mode appends a
 * line when its content moves on. Log entries can share the output through a sink, so drawing and
 * logging take the same mutex. Uninstall undoes the hooks before destroying the View.
 */
#include "engine/render/TerminalView.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/log/Log.h"
#include "engine/log/Utf8.h"
#include "engine/loop/FrameLoop.h"
#include "engine/render/TerminalPanel.h"
#include "engine/scene/SceneObject.h"
#include "engine/ui/Button.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"

namespace engine {

namespace {

constexpr int kBarCells = 20;
constexpr int kMaxBoxInner = 72;
constexpr const char* kEraseLine = "\r\x1b[K";

// Terminals show East Asian wide characters and many emoji over two cells, so U+4E2D counts 2 and
// 'A' counts 1.
int Columns(char32_t cp) {
    bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
                (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
                (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
    return wide ? 2 : 1;
}

// The longest prefix of `text` (TerminalSafe) that fits `cols` columns.
std::string_view FitColumns(std::string_view text, int cols, int* used = nullptr) {
    size_t i = 0, end = 0;
    int w = 0;
    while (i < text.size()) {
        size_t at = i;
        auto cp = DecodeUtf8(text, i);
        int c = cp ? Columns(*cp) : 1;
        if (w + c > cols) {
            i = at;
            break;
        }
        w += c;
        end = i;
    }
    if (used) *used = w;
    return text.substr(0, end);
}

// Greedy wrap at spaces (hard break for a word longer than the width).
std::vector<std::string> Wrap(const std::string& paragraph, int width) {
    std::vector<std::string> lines;
    std::string_view rest = paragraph;
    while (TerminalColumns(rest) > width) {
        std::string_view head = FitColumns(rest, width);
        size_t cut = head.size();
        // Width 10 turns "hello big world" into "hello big" and "world": the last space in the
        // first ten columns is at index 9. A space at index 0 is no break point, as cutting there
        // would take nothing off.
        if (size_t sp = head.rfind(' '); sp != std::string_view::npos && sp > 0) cut = sp;
        // An empty head means the first character alone is wider than the width; taking all the
        // rest keeps the loop from running forever.
        if (cut == 0) cut = head.empty() ? rest.size() : head.size();
        std::string_view line = rest.substr(0, cut);
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        lines.emplace_back(line);
        rest.remove_prefix(cut);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    lines.emplace_back(rest);
    return lines;
}

std::string Pad(std::string_view s, int cols) {
    std::string out(s);
    out.append(static_cast<size_t>(std::max(0, cols - TerminalColumns(s))), ' ');
    return out;
}

// Key input: the terminal's mode before the view changed it, for the signal handlers too.
volatile sig_atomic_t keyFd = -1;
struct termios savedMode {};
constexpr std::array<int, 4> kRestoreSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::array<struct sigaction, kRestoreSignals.size()> previousActions{};

void RestoreMode() {
    if (keyFd >= 0) tcsetattr(keyFd, TCSANOW, &savedMode);
}

// Restores the terminal, then lets the signal do what it did before.
extern "C" void RestoreOnSignal(int sig) {
    RestoreMode();
    keyFd = -1;
    for (size_t i = 0; i < kRestoreSignals.size(); ++i)
        if (kRestoreSignals[i] == sig) sigaction(sig, &previousActions[i], nullptr);
    // The signal is blocked while its handler runs, so this one is delivered on return, under the
    // action put back above.
    raise(sig);
}

// Keys arrive one by one, unechoed, without waiting for a line; Ctrl-C still signals.
bool StartKeys(int fd) {
    if (fd < 0 || isatty(fd) != 1 || tcgetattr(fd, &savedMode) != 0) return false;
    struct termios raw = savedMode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) return false;
    // Set before the handlers go in, since one that ran with -1 would leave the terminal in the
    // changed mode.
    keyFd = fd;
    struct sigaction sa {};
    sa.sa_handler = RestoreOnSignal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < kRestoreSignals.size(); ++i) {
        sigaction(kRestoreSignals[i], &sa, &previousActions[i]);
        if (previousActions[i].sa_handler == SIG_IGN)  // an ignored signal stays ignored
            sigaction(kRestoreSignals[i], &previousActions[i], nullptr);
    }
    return true;
}

void StopKeys() {
    if (keyFd < 0) return;
    for (size_t i = 0; i < kRestoreSignals.size(); ++i)
        sigaction(kRestoreSignals[i], &previousActions[i], nullptr);
    RestoreMode();
    keyFd = -1;
}

// What was typed since the last frame; never waits.
std::string ReadKeys(int fd) {
    std::string keys;
    char buf[64];
    pollfd pfd{fd, POLLIN, 0};
    while (poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN)) {
        ssize_t n = read(fd, buf, sizeof buf);
        // At end of input poll keeps reporting the descriptor readable while read returns 0, so
        // without this the loop would not end.
        if (n <= 0) break;
        keys.append(buf, static_cast<size_t>(n));
    }
    return keys;
}

bool Shown(const Component* c) {
    return c && !c->Destroyed() && c->Object() && c->Object()->ActiveInHierarchy();
}

std::string TextOf(const Text* t) {
    return t && !t->Destroyed() ? TerminalSafe(t->GetText()) : "";
}

struct View {
    std::function<void(std::string_view)> write;
    std::function<void()> flush;
    TerminalViewOptions options;
    int width = 80;
    FrameLoop::TickerId ticker = 0;
    std::shared_ptr<LogSink> logSink;
    // Recursive because Frame holds it while buttons are pressed, and a press that logs on the
    // same thread may come back in through PrintAbove.
    std::recursive_mutex mutex;  // the log sink may write from another thread
    // Interactive: the line standing at the bottom, if any.
    std::optional<std::string> line;
    // Plain: what the last progress line showed.
    std::optional<std::string> plainKey;
    // The block last drawn for each dialog shown in the latest frame. Keyed by id because a new
    // panel can reuse a destroyed one's address.
    std::map<uint64_t, std::string> printedDialogs;
    bool keys = false;  // reading keys from options.keyInput

    void Out(std::string_view s) { write(s); }

    void EraseLine() {
        if (line) Out(kEraseLine);
    }
    void RestoreLine() {
        if (line) Out(*line);
    }

    // The block must end in a newline, or the restored line would continue its last row.
    void PrintAbove(const std::string& block) {
        std::lock_guard lock(mutex);
        if (options.interactive) EraseLine();
        Out(block);
        if (options.interactive) RestoreLine();
        flush();
    }

    std::string ProgressLine(const TerminalPanel& p, int limit) const {
        float fill = p.bar && !p.bar->Destroyed() ? p.bar->FillAmount() : 0.0f;
        // Expects a fill from 0 to 1, as both cell counts become string lengths; 0.52 rounds to 10
        // of 20 cells.
        int cells = static_cast<int>(std::lround(fill * kBarCells));
        std::string tail = " [" + std::string(static_cast<size_t>(cells), '#') +
                           std::string(static_cast<size_t>(kBarCells - cells), '.') + "] " +
                           TextOf(p.percent);
        std::string ver = TextOf(p.version);
        if (!ver.empty()) tail += "  " + ver;
        std::string status = TextOf(p.status);
        if (limit > 0) {
            // With limit 79, "50%" and no version, the tail takes 2 + 20 + 2 + 3 = 27 columns and
            // leaves 52, so a 60-column status is cut to 49 plus "...". The bar has priority: a
            // status that does not fit is dropped when 3 columns or fewer remain, and with
            // negative room the tail itself is cut.
            int room = limit - TerminalColumns(tail);
            if (room < 0) return std::string(FitColumns(tail, limit));
            if (TerminalColumns(status) > room)
                status = room > 3 ? std::string(FitColumns(status, room - 3)) + "..." : "";
        }
        return status + tail;
    }

    std::string DialogBlock(const TerminalPanel& p) const {
        // Four columns go to the "| " and " |" borders: width 60 leaves 56 for text, and width 80
        // leaves 76, capped at 72.
        int inner = std::min(kMaxBoxInner, std::max(20, width - 4));
        std::vector<std::string> lines;
        std::string body =
            p.text && !p.text->Destroyed() ? TerminalSafe(p.text->GetText(), true) : "";
        size_t start = 0;
        while (true) {
            // Paragraphs are wrapped one at a time so the text's own line breaks survive; an empty
            // body still yields one blank row.
            size_t nl = body.find('\n', start);
            std::string para =
                body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            for (auto& l : Wrap(para, inner)) lines.push_back(l);
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        if (Shown(p.link)) {
            std::string url = TerminalSafe(p.LinkText());
            for (auto& l : Wrap((keys ? "[Enter] Link: " : "Link: ") + url, inner))
                lines.push_back(l);
        }
        if (keys && Shown(p.retry)) {
            std::string label = TextOf(p.retry->Object()->GetComponentInChildren<Text>());
            for (auto& l : Wrap("[r] " + (label.empty() ? std::string("Retry") : label), inner))
                lines.push_back(l);
        }
        int w = 0;
        for (auto& l : lines) w = std::max(w, TerminalColumns(l));
        std::string rule = "+" + std::string(static_cast<size_t>(w + 2), '-') + "+\n";
        std::string out = rule;
        for (auto& l : lines) out += "| " + Pad(l, w) + " |\n";
        return out + rule;
    }

    // The button a key presses on the newest dialog drawn (null: none).
    Button* KeyButton(char key) const {
        const TerminalPanel* newest = nullptr;
        // The list is in creation order, so the last match is the newest. Requiring an entry in
        // printedDialogs keeps a key from acting on a dialog that has not been drawn yet.
        for (const TerminalPanel* p : TerminalPanel::All())
            if (p->kind == PanelKind::Dialog && Shown(p) && p->Enabled() &&
                printedDialogs.count(p->Id()))
                newest = p;
        if (!newest) return nullptr;
        Button* b = key == '\r' || key == '\n' ? newest->link
                    : key == 'r' || key == 'R' ? newest->retry
                                               : nullptr;
        return Shown(b) ? b : nullptr;
    }

    void PressKeys() {
        // The button is looked up afresh for each key: after Enter closes a dialog, an "r" typed
        // in the same frame no longer finds it, nor one the press just opened.
        for (char key : ReadKeys(options.keyInput))
            if (Button* b = KeyButton(key)) b->Press();  // a press may open or close dialogs
    }

    void Frame() {
        std::lock_guard lock(mutex);
        // Keys go first so that what a press changes is drawn in this same frame.
        if (keys) PressKeys();
        const TerminalPanel* loading = nullptr;
        std::map<uint64_t, std::string> dialogsNow;
        std::string blocks;
        for (const TerminalPanel* p : TerminalPanel::All()) {
            if (!Shown(p) || !p->Enabled()) continue;
            if (p->kind == PanelKind::Progress) {
                loading = p;  // creation order: the newest active screen wins
                continue;
            }
            std::string block = DialogBlock(*p);
            auto it = printedDialogs.find(p->Id());
            if (it == printedDialogs.end() || it->second != block) blocks += block;
            dialogsNow[p->Id()] = std::move(block);
        }
        printedDialogs = std::move(dialogsNow);  // a hidden dialog prints again when re-shown

        if (options.interactive) {
            if (!blocks.empty()) {
                EraseLine();
                line.reset();
                Out(blocks);
            }
            if (loading) {
                // One column stays free: a line that filled the row could wrap, and the erase
                // sequence clears just the cursor's row.
                std::string now = ProgressLine(*loading, width - 1);
                if (!line || *line != now) {
                    Out(kEraseLine);
                    Out(now);
                    line = std::move(now);
                }
            } else if (line) {
                Out(kEraseLine);
                line.reset();
            }
        } else {
            Out(blocks);
            if (loading) {
                float fill =
                    loading->bar && !loading->bar->Destroyed() ? loading->bar->FillAmount() : 0.0f;
                // Plain output gets a new line when status, version or the whole tenth of the fill
                // changes: 0.57 gives 5. The small addend lifts rounding shortfalls, so 0.299999
                // counts as 3, not 2. TextOf turns control characters into spaces, so the
                // separator cannot occur within a text.
                std::string key = TextOf(loading->status) + '\x1f' + TextOf(loading->version) +
                                  '\x1f' +
                                  std::to_string(static_cast<int>(std::floor(fill * 10 + 1e-4f)));
                if (!plainKey || *plainKey != key) {
                    Out(ProgressLine(*loading, 0) + "\n");
                    plainKey = std::move(key);
                }
            } else {
                // Forgetting the key makes the next progress panel print even if it looks the
                // same.
                plainKey.reset();
            }
        }
        flush();
    }
};

std::unique_ptr<View>& Current() {
    static std::unique_ptr<View> view;
    return view;
}

// Removed from the logger before its view goes away.
class ViewLogSink : public LogSink {
public:
    explicit ViewLogSink(View* view) : view_(view) {}
    void Write(const LogEntry& entry) override {
        view_->PrintAbove("[" + std::string(LevelName(entry.level)) + "] " +
                          TerminalSafe(entry.text, true) + "\n");
    }

private:
    View* view_;
};

int TerminalWidth(FILE* f) {
    struct winsize ws {};
    if (f && ioctl(fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace

// An escape character becomes a space, so "\x1b[31m" comes out as the plain text " [31m" and the
// terminal does not act on it. Undecodable input becomes "?".
std::string TerminalSafe(std::string_view text, bool keepNewlines) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t at = i;
        auto cp = DecodeUtf8(text, i);
        if (!cp) {
            out += '?';
        } else if (*cp == '\n' && keepNewlines) {
            out += '\n';
        } else if (*cp == '\r' && keepNewlines) {
            // "\r\n" line ends keep only the "\n"
        } else if (*cp < 0x20 || *cp == 0x7F || (*cp >= 0x80 && *cp <= 0x9F)) {
            out += ' ';
        } else {
            out.append(text.substr(at, i - at));
        }
    }
    return out;
}

int TerminalColumns(std::string_view text) {
    int w = 0;
    size_t i = 0;
    while (i < text.size()) {
        auto cp = DecodeUtf8(text, i);
        w += cp ? Columns(*cp) : 1;
    }
    return w;
}

bool TerminalView::IsTerminal(FILE* f) {
    return f && isatty(fileno(f)) == 1;
}

void TerminalView::Install(FILE* out, bool interactive) {
    Install(out, TerminalViewOptions{.interactive = interactive, .routeLog = interactive});
}

// The writer keeps the pointer, so out must stay open until Uninstall, which still writes to it.
void TerminalView::Install(FILE* out, const TerminalViewOptions& options) {
    InstallWriter([out](std::string_view s) { std::fwrite(s.data(), 1, s.size(), out); },
                  [out] { std::fflush(out); }, options.interactive ? TerminalWidth(out) : 80,
                  options);
}

void TerminalView::Install(std::ostream& out, const TerminalViewOptions& options) {
    InstallWriter([&out](std::string_view s) { out << s; }, [&out] { out.flush(); }, 80, options);
}

void TerminalView::InstallWriter(std::function<void(std::string_view)> write,
                                 std::function<void()> flush, int terminalWidth,
                                 const TerminalViewOptions& options) {
    // The old view must go first: it puts the terminal mode back, and StartKeys would otherwise
    // save the changed mode as the one to restore.
    Uninstall();
    auto v = std::make_unique<View>();
    v->write = std::move(write);
    v->flush = std::move(flush);
    v->options = options;
    // A positive options.width beats the measured one. The floor of 24 matches the 20-column
    // minimum text plus borders in DialogBlock.
    v->width = std::max(24, options.width > 0 ? options.width : terminalWidth);
    v->keys = options.interactive && StartKeys(options.keyInput);
    v->ticker = FrameLoop::Instance().AddTicker(TickerStep::Render, [](float) { Draw(); });
    Current() = std::move(v);
    if (options.interactive && options.routeLog) {
        Current()->logSink = std::make_shared<ViewLogSink>(Current().get());
        Log::SetStderr(false);
        Log::AddSink(Current()->logSink);
    }
}

void TerminalView::Uninstall() {
    auto& v = Current();
    if (!v) return;
    FrameLoop::Instance().RemoveTicker(v->ticker);
    if (v->keys) StopKeys();
    if (v->logSink) {
        Log::RemoveSink(v->logSink);
        Log::SetStderr(true);
    }
    {
        // The block ends before v.reset(), because the guard must release the mutex while it still
        // exists.
        std::lock_guard lock(v->mutex);
        if (v->line) v->Out("\n");  // keep the last status line; later output starts below it
        v->flush();
    }
    v.reset();
}

bool TerminalView::Installed() {
    return Current() != nullptr;
}

void TerminalView::Draw() {
    if (auto& v = Current()) v->Frame();
}

}  // namespace engine
