// The engine's logger: levels, one global switch, and pluggable sinks.
//
//   engine::Log::Write(engine::LogLevel::Info, "hello");
//   auto mem = engine::Log::AddMemorySink();   // tests read mem->Entries()
//   engine::Log::ReportUnhandled(std::current_exception());
//
// Texts are written exactly as given (UTF-8), whole (a NUL inside a text is written too).
// Everything runs on the main thread; the sinks themselves are guarded by a mutex so a stray
// worker thread cannot tear a line.
//
// Text that comes from outside (server answers and error bodies, host files, page and SDK
// values) goes into a log line only through OutsideText, around the outside value alone:
//   Log::Error("request failed: " + engine::OutsideText(body));
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class LogLevel { Info, Warning, Error };

std::string_view LevelName(LogLevel level);

struct LogEntry {
    LogLevel level = LogLevel::Info;
    std::string text;
    bool unhandled = false;  // an "unhandled failure" entry of a fire-and-forget flow
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void Write(const LogEntry& entry) = 0;
};

// Keeps every entry in memory; tests read it.
class MemorySink : public LogSink {
public:
    void Write(const LogEntry& entry) override;
    std::vector<LogEntry> Entries() const;
    std::vector<std::string> Texts() const;  // texts only, in order
    std::vector<LogEntry> Unhandled() const;
    bool Contains(std::string_view text) const;  // any entry whose text contains `text`
    size_t Count(std::string_view text) const;   // entries whose text equals `text`
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

// Counts the unhandled-failure entries of a run (a program's exit status reports them).
class FailureCounter : public LogSink {
public:
    void Write(const LogEntry& entry) override {
        if (entry.unhandled) ++count_;
    }
    int Count() const { return count_; }

private:
    int count_ = 0;
};

class Log {
public:
    // The global switch (the engine logger's own "log enabled"). While off nothing is written,
    // unhandled failures included.
    static bool Enabled();
    static void SetEnabled(bool on);

    static void Write(LogLevel level, std::string_view text);
    static void Info(std::string_view text) { Write(LogLevel::Info, text); }
    static void Warning(std::string_view text) { Write(LogLevel::Warning, text); }
    static void Error(std::string_view text) { Write(LogLevel::Error, text); }

    // An unhandled failure of a fire-and-forget flow: an Error entry marked `unhandled`,
    // text "Unhandled failure: <what>".
    static void ReportUnhandled(std::exception_ptr error);
    static void ReportUnhandled(std::string_view what);

    // Sinks. The stderr sink is on by default; tests and the terminal view switch it off.
    static void SetStderr(bool on);
    // Appends every later line to `path` (created when missing). False, with the reason in
    // `error`, when it cannot be opened or is neither a file nor a pipe that is being read; the
    // open never waits for a reader. A failed write of a line is reported once per opened file,
    // on the other sinks, naming the file and the system's reason.
    [[nodiscard]] static bool OpenFile(const std::string& path, std::string* error = nullptr);
    static void CloseFile();
    static std::shared_ptr<MemorySink> AddMemorySink();
    static void AddSink(std::shared_ptr<LogSink> sink);
    static void RemoveSink(const std::shared_ptr<LogSink>& sink);
};

// How much of an outside text a log line shows (bytes of the escaped text).
inline constexpr size_t kOutsideTextLimit = 4096;

// `text` made safe for one log line: line breaks, tabs and every other control character
// (C0, DEL, C1), the Unicode line and paragraph separators and the bidirectional controls are
// written as escapes ("\n", "\r", "\t", "\x1b", "\u0085", "\u202e"); a byte that is not
// valid UTF-8 as "\xNN". So an outside text can neither start a line of its own nor drive a
// terminal. Cut after `limit` bytes at a character boundary, with " ... (N more bytes)".
std::string OutsideText(std::string_view text, size_t limit = kOutsideTextLimit);

// Text of an exception pointer ("unknown failure" when it holds no std::exception).
std::string DescribeException(std::exception_ptr error);

}  // namespace engine
