// The engine's logger: levels, one global switch, and pluggable sinks.
//
//   engine::Log::Write(engine::LogLevel::Info, "hello");
//   auto mem = engine::Log::AddMemorySink();   // tests read mem->Entries()
//   engine::Log::ReportUnhandled(std::current_exception());
//
// Texts are written exactly as given (UTF-8). Everything runs on the main thread; the sinks
// themselves are guarded by a mutex so a stray worker thread cannot tear a line.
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
    static bool OpenFile(const std::string& path);  // false when the file cannot be opened
    static void CloseFile();
    static std::shared_ptr<MemorySink> AddMemorySink();
    static void AddSink(std::shared_ptr<LogSink> sink);
    static void RemoveSink(const std::shared_ptr<LogSink>& sink);
};

// Text of an exception pointer ("unknown failure" when it holds no std::exception).
std::string DescribeException(std::exception_ptr error);

}  // namespace engine
