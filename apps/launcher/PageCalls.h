// The hosting web page's calls by name, for runs on this machine: `--page-call METHOD=JSON`
// before the boot object starts, and a control input (a file or standard input) with one
// "METHOD JSON" call per line while the client runs. Every call is delivered on the main thread
// through engine::SendMessage to the boot object "Init", as the page does.
//
//   for (auto& text : options.pageCalls) app::DeliverPageCall(app::ParsePageCallOption(text));
//   app::PageCallInput input("-");   // reads standard input on a thread of its own
//   input.Start();                   // delivers the lines at the frame loop's poller step
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/loop/FrameLoop.h"

namespace app {

inline constexpr const char* kPageObject = "Init";

struct PageCall {
    std::string method;
    std::string argument;
};

// "METHOD=JSON", split at the first "=". Throws std::invalid_argument with the reason when the
// method is not a name (letters, digits, "_") or the argument is not UTF-8 text.
PageCall ParsePageCallOption(std::string_view text);

// "METHOD JSON": the method ends at the first blank or tab, the argument is the rest after that
// one character (empty without it); a trailing CR is dropped. Empty lines, lines of blanks and
// lines starting with "#" give none. Throws std::invalid_argument like ParsePageCallOption.
std::optional<PageCall> ParsePageCallLine(std::string_view line);

// engine::SendMessage(kPageObject, method, argument); its errors go to the engine's log.
void DeliverPageCall(const PageCall& call);

// Reads the control input on a reader thread that only queues lines; the frame loop's poller
// delivers them in order on the main thread. A file is read to its end (a named pipe until its
// last writer closes); the thread is stopped and joined when the input is destroyed.
class PageCallInput {
public:
    // `path` "-" is standard input. Throws std::runtime_error naming the file when it cannot
    // be opened.
    explicit PageCallInput(std::string path);
    ~PageCallInput();
    PageCallInput(const PageCallInput&) = delete;
    PageCallInput& operator=(const PageCallInput&) = delete;

    // Starts the reader and adds the poller that delivers the queued calls.
    void Start();
    // Delivers the calls queued so far (the poller's work); returns how many lines it took.
    size_t DeliverQueued();
    // The reader has reached the end of the input and every line has been taken.
    bool Finished();

private:
    void Read();
    void Push(std::string line);

    std::string path_;
    std::string name_;  // for messages: the path, or "standard input"
    int fd_ = -1;
    bool ownFd_ = false;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    engine::FrameLoop::PollerId poller_ = 0;
    bool endReported_ = false;  // main thread only

    std::mutex mutex_;  // guards the fields below; never held while a call is delivered
    std::vector<std::pair<size_t, std::string>> queue_;  // line number, text
    size_t lineCount_ = 0;
    bool ended_ = false;
    std::string readError_;
};

}  // namespace app
