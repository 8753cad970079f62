/*
 * Turns text into named calls on the boot object, and feeds such calls from a file, pipe or
 * standard input while the frame loop runs. Both parsers end in one shared check, so an option and
 * an input line obey the same rules for method and argument. For the control input, a reader
 * thread cuts bytes into lines and queues them under a mutex; a poller on the frame loop swaps the
 * queue out, then parses and delivers each line. Start() has to run before anything is read, and
 * destruction stops both sides.
 */
#include "PageCalls.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "engine/log/Log.h"
#include "engine/scene/SceneObject.h"
#include "launcher/Init.h"

namespace app {

namespace {

// A control line longer than this without a line feed ends the input (no page sends such a call).
constexpr size_t kMaxLine = 16u << 20;

bool IsMethodName(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '_')) return false;
    return true;
}

PageCall Checked(std::string_view method, std::string_view argument) {
    if (!IsMethodName(method))
        throw std::invalid_argument("\"" + std::string(method) +
                                    "\" is not a method name (letters, digits and \"_\" only)");
    std::string arg(argument);
    // Text that the conversion would change is refused here, so the argument is passed on exactly
    // as given.
    if (ToUtf8Text(arg) != arg)
        throw std::invalid_argument("the argument of " + std::string(method) +
                                    " is not UTF-8 text (a web page only sends UTF-8)");
    return {std::string(method), std::move(arg)};
}

}  // namespace

PageCall ParsePageCallOption(std::string_view text) {
    // Only the first "=" splits: "A=b=c" gives method "A" and argument "b=c", while "=x" gives an
    // empty method, which Checked refuses.
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        throw std::invalid_argument(
            "expected METHOD=JSON, e.g. ResetScreen={\"width\":1920,\"height\":1080}");
    return Checked(text.substr(0, eq), text.substr(eq + 1));
}

std::optional<PageCall> ParsePageCallLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The blank test comes first, so front() is never called on an empty line. "#" counts only in
    // the first column: " #x" has its blank at 0, hence an empty method, and throws.
    if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#')
        return std::nullopt;
    const size_t blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos) return Checked(line, "");
    return Checked(line.substr(0, blank), line.substr(blank + 1));
}

void DeliverPageCall(const PageCall& call) {
    engine::SendMessage(kPageObject, call.method, call.argument);
}

PageCallInput::PageCallInput(std::string path) : path_(std::move(path)) {
    if (path_ == "-") {
        name_ = "standard input";
        // ownFd_ stays false on this path, so the destructor leaves standard input open.
        fd_ = STDIN_FILENO;
        return;
    }
    name_ = path_;
    // Non-blocking, so that opening a named pipe does not wait for its writer.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error("cannot open the page-call input " + path_ + ": " +
                                 std::strerror(errno));
    ownFd_ = true;
}

PageCallInput::~PageCallInput() {
    // The poller's lambda holds `this`, so it goes first. The descriptor is closed only after the
    // join, since the reader may still be polling it; lines still queued are dropped.
    if (poller_) engine::FrameLoop::Instance().RemovePoller(poller_);
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (ownFd_) ::close(fd_);
}

void PageCallInput::Start() {
    reader_ = std::thread([this] { Read(); });
    poller_ = engine::FrameLoop::Instance().AddPoller([this] {
        DeliverQueued();
        return false;  // nothing in flight that game time must wait for
    });
}

void PageCallInput::Push(std::string line) {
    {
        std::lock_guard lock(mutex_);
        // Blank and comment lines are counted too, so the number in an error message matches the
        // line in the input, starting at 1.
        queue_.emplace_back(++lineCount_, std::move(line));
    }
    engine::FrameLoop::Wake();  // delivered now, not at the real-time loop's next tick
}

void PageCallInput::Read() {
    std::string pending;
    char buffer[4096];
    std::string error;
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);  // wakes up to see stop_
        if (ready < 0 && errno != EINTR) {
            error = std::strerror(errno);
            break;
        }
        // A timeout (0) or an interrupted poll goes back to the loop condition, so a stop is
        // noticed within about 100 ms even on a silent input.
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            error = std::strerror(errno);
            break;
        }
        if (n == 0) break;  // end of the file, or the pipe's last writer closed it
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        // With "A 1\nB 2\nC" pending, this queues "A 1" and "B 2" and leaves start at 8; the erase
        // then keeps "C" for the next read to complete.
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            Push(pending.substr(start, nl - start));
        pending.erase(0, start);
        if (pending.size() > kMaxLine) {
            error = "a line is longer than " + std::to_string(kMaxLine) + " bytes";
            // Emptied so that the push after the loop does not queue the cut-off start of the long
            // line as a call.
            pending.clear();
            break;
        }
    }
    if (!stop_ && !pending.empty()) Push(std::move(pending));  // a last line without line feed
    {
        std::lock_guard lock(mutex_);
        readError_ = std::move(error);
        // Set after the last Push, so whoever sees it under the lock knows that the queue will not
        // grow again.
        ended_ = true;
    }
    engine::FrameLoop::Wake();
}

size_t PageCallInput::DeliverQueued() {
    std::vector<std::pair<size_t, std::string>> lines;
    bool reportEnd = false;
    std::string error;
    size_t total = 0;
    {
        std::lock_guard lock(mutex_);
        // Lines that arrive during delivery land in the emptied queue and wait for the next pass.
        lines.swap(queue_);
        if (ended_ && !readError_.empty()) error = std::exchange(readError_, {});
        // The end is reported by a pass that finds no lines, thus after the last calls: with 3
        // lines queued at the end, one pass delivers them and the next logs "3 lines".
        reportEnd = ended_ && lines.empty() && !endReported_;
        total = lineCount_;
    }
    for (auto& [number, text] : lines) {
        // Caught per line, so a malformed call is logged and the ones after it still go out.
        try {
            if (auto call = ParsePageCallLine(text)) DeliverPageCall(*call);
        } catch (const std::invalid_argument& e) {
            engine::Log::Error("launcher: page call on line " + std::to_string(number) + " of " +
                               name_ + " skipped: " + e.what());
        }
    }
    if (!error.empty())
        engine::Log::Error("launcher: reading page calls from " + name_ + " failed: " + error +
                           "; later calls are not read");
    if (reportEnd) {
        endReported_ = true;
        engine::Log::Info("launcher: end of the page calls from " + name_ + " (" +
                          std::to_string(total) + " lines)");
    }
    return lines.size();
}

bool PageCallInput::Finished() {
    std::lock_guard lock(mutex_);
    return ended_ && queue_.empty();
}

}  // namespace app
