#include "engine/log/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace engine {

std::string_view LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
    }
    return "info";
}

void MemorySink::Write(const LogEntry& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
}
std::vector<LogEntry> MemorySink::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}
std::vector<std::string> MemorySink::Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.text);
    return out;
}
std::vector<LogEntry> MemorySink::Unhandled() const {
    std::lock_guard lock(mutex_);
    std::vector<LogEntry> out;
    for (const auto& e : entries_)
        if (e.unhandled) out.push_back(e);
    return out;
}
bool MemorySink::Contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const LogEntry& e) { return e.text.find(text) != std::string::npos; });
}
size_t MemorySink::Count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::count_if(entries_.begin(), entries_.end(),
                         [&](const LogEntry& e) { return e.text == text; });
}
void MemorySink::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

namespace {

struct State {
    std::mutex mutex;
    std::atomic<bool> enabled{true};
    bool toStderr = true;
    FILE* file = nullptr;
    std::vector<std::shared_ptr<LogSink>> sinks;
};

State& S() {
    static State* s = new State();  // never destroyed: logging works during static teardown
    return *s;
}

void Emit(const LogEntry& entry) {
    State& s = S();
    if (!s.enabled.load()) return;
    std::vector<std::shared_ptr<LogSink>> sinks;
    {
        std::lock_guard lock(s.mutex);
        if (s.toStderr) {
            std::fprintf(stderr, "[%s] %s\n", LevelName(entry.level).data(), entry.text.c_str());
        }
        if (s.file) {
            std::fprintf(s.file, "[%s] %s\n", LevelName(entry.level).data(), entry.text.c_str());
            std::fflush(s.file);
        }
        sinks = s.sinks;
    }
    // Sinks run outside the lock: a sink may log or remove itself.
    for (auto& sink : sinks) sink->Write(entry);
}

}  // namespace

bool Log::Enabled() { return S().enabled.load(); }
void Log::SetEnabled(bool on) { S().enabled.store(on); }

void Log::Write(LogLevel level, std::string_view text) {
    Emit(LogEntry{level, std::string(text), false});
}

std::string DescribeException(std::exception_ptr error) {
    if (!error) return "unknown failure";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

void Log::ReportUnhandled(std::exception_ptr error) { ReportUnhandled(DescribeException(error)); }

void Log::ReportUnhandled(std::string_view what) {
    Emit(LogEntry{LogLevel::Error, "Unhandled failure: " + std::string(what), true});
}

void Log::SetStderr(bool on) {
    std::lock_guard lock(S().mutex);
    S().toStderr = on;
}

bool Log::OpenFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return false;
    std::lock_guard lock(S().mutex);
    if (S().file) std::fclose(S().file);
    S().file = f;
    return true;
}

void Log::CloseFile() {
    std::lock_guard lock(S().mutex);
    if (S().file) std::fclose(S().file);
    S().file = nullptr;
}

std::shared_ptr<MemorySink> Log::AddMemorySink() {
    auto sink = std::make_shared<MemorySink>();
    AddSink(sink);
    return sink;
}

void Log::AddSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(S().mutex);
    S().sinks.push_back(std::move(sink));
}

void Log::RemoveSink(const std::shared_ptr<LogSink>& sink) {
    std::lock_guard lock(S().mutex);
    auto& v = S().sinks;
    v.erase(std::remove(v.begin(), v.end(), sink), v.end());
}

}  // namespace engine
