/*
 * Turns log calls into entries and hands each one to stderr, an optional log file and the
 * registered sinks. Write and ReportUnhandled both end in Emit, which builds the line and writes
 * stderr and the file under one mutex, then calls the sinks after releasing it. The setup calls
 * change the same shared state under that mutex, so a new target or sink applies from the next
 * entry that takes the lock. OutsideText works apart from this path: it escapes and shortens text
 * before it becomes part of an entry.
 */
#include "engine/log/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/log/Utf8.h"

namespace engine {

std::string_view LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            return "error";
    }
    // Reached only by a value that is none of the enumerators, which then reads as info.
    return "info";
}

void MemorySink::Write(const LogEntry& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
}
std::vector<LogEntry> MemorySink::Entries() const {
    std::lock_guard lock(mutex_);
    // The copy is made while the lock is held, so the caller can walk it while other entries
    // arrive.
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
    // An empty text matches as soon as one entry exists, and nothing matches in an empty sink.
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
    // Guards every field here except enabled. It is not recursive, so code that holds it must not
    // log.
    std::mutex mutex;
    // Atomic because Emit, Enabled and SetEnabled use it without taking the mutex.
    std::atomic<bool> enabled{true};
    bool toStderr = true;
    int file = -1;  // the log file, written without a buffer so a failed write is seen at once
    std::string filePath;
    bool fileFailed = false;  // a failed write of the open file has been reported
    std::vector<std::shared_ptr<LogSink>> sinks;
};

State& S() {
    static State* s = new State();  // never destroyed: logging works during static teardown
    return *s;
}

std::string Line(const LogEntry& entry) {
    std::string line;
    // The longest frame is "[warning] " plus the line break, 11 bytes, so 12 spare bytes avoid a
    // second allocation.
    line.reserve(entry.text.size() + 12);
    line += '[';
    line += LevelName(entry.level);
    line += "] ";
    line += entry.text;  // whole: a NUL inside the text does not end the line
    line += '\n';
    return line;
}

// The errno of the failed write, 0 when every byte went out.
int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // A signal interrupted the call before any byte was written, so the same bytes are
            // tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take only part of the bytes: if 60 of 100 go out, the next pass sends the
        // remaining 40.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

void Emit(const LogEntry& entry) {
    State& s = S();
    if (!s.enabled.load()) return;
    std::vector<std::shared_ptr<LogSink>> sinks;
    std::optional<LogEntry> fileFailure;
    {
        std::lock_guard lock(s.mutex);
        const std::string line = Line(entry);
        if (s.toStderr) std::fwrite(line.data(), 1, line.size(), stderr);
        if (s.file >= 0) {
            const int err = WriteAll(s.file, line);
            // Later lines are still tried after a failure; the flag only silences repeated reports
            // until OpenFile resets it.
            if (err != 0 && !s.fileFailed) {
                s.fileFailed = true;
                // Built by hand, since calling Log::Write here would lock the held mutex again. It
                // is not marked unhandled, so failure counts ignore it.
                fileFailure = LogEntry{LogLevel::Error,
                                       "Log::Emit(): cannot write the log file " + s.filePath +
                                           ": " + std::strerror(err) +
                                           "; lines from here on may be missing in it (free space "
                                           "on its disk or choose another log file)",
                                       false};
                if (s.toStderr) {
                    const std::string failure = Line(*fileFailure);
                    std::fwrite(failure.data(), 1, failure.size(), stderr);
                }
            }
        }
        // The copied pointers keep each sink alive through the calls below, so a sink removed
        // meanwhile can still receive this entry.
        sinks = s.sinks;
    }
    // Sinks run outside the lock: a sink may log or remove itself.
    for (auto& sink : sinks) sink->Write(entry);
    if (fileFailure)
        for (auto& sink : sinks) sink->Write(*fileFailure);
}

// How a character of an outside text is written: itself (empty result) or an escape.
std::string EscapeOf(std::optional<char32_t> cp, unsigned char firstByte) {
    char buf[12];
    // No code point was decoded, so the raw byte is all there is to show: 0xff becomes \xff.
    if (!cp) {
        std::snprintf(buf, sizeof buf, "\\x%02x", firstByte);
        return buf;
    }
    switch (*cp) {
        case U'\n':
            return "\\n";
        case U'\r':
            return "\\r";
        case U'\t':
            return "\\t";
        default:
            break;
    }
    if (*cp < 0x20 || *cp == 0x7F) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(*cp));
        return buf;
    }
    const bool c1 = *cp >= 0x80 && *cp <= 0x9F;
    const bool separator = *cp == 0x2028 || *cp == 0x2029;
    const bool bidi = *cp == 0x200E || *cp == 0x200F || (*cp >= 0x202A && *cp <= 0x202E) ||
                      (*cp >= 0x2066 && *cp <= 0x2069);
    if (c1 || separator || bidi) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(*cp));
        return buf;
    }
    return {};
}

}  // namespace

bool Log::Enabled() {
    return S().enabled.load();
}
void Log::SetEnabled(bool on) {
    S().enabled.store(on);
}

void Log::Write(LogLevel level, std::string_view text) {
    Emit(LogEntry{level, std::string(text), false});
}

std::string DescribeException(std::exception_ptr error) {
    // Rethrowing a null exception pointer is undefined, so it is answered before the try.
    if (!error) return "unknown failure";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

void Log::ReportUnhandled(std::exception_ptr error) {
    ReportUnhandled(DescribeException(error));
}

void Log::ReportUnhandled(std::string_view what) {
    // A failure's text may carry outside text (an answer body inside a request's error).
    Emit(LogEntry{LogLevel::Error, "Unhandled failure: " + OutsideText(what), true});
}

std::string OutsideText(std::string_view text, size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit) + 8);
    size_t i = 0;
    while (i < text.size()) {
        const size_t at = i;
        // Moves i past the character, or past one byte if the sequence is invalid, so the loop
        // always advances.
        const auto cp = DecodeUtf8(text, i);
        const std::string escape = EscapeOf(cp, static_cast<unsigned char>(text[at]));
        const std::string_view piece =
            escape.empty() ? text.substr(at, i - at) : std::string_view(escape);
        // The limit counts escaped bytes and a piece goes in whole or not at all. With limit 3,
        // "ab" and a line break stop at "ab", because the two-byte escape would make 4.
        if (out.size() + piece.size() > limit) {
            i = at;
            break;
        }
        out += piece;
    }
    if (i < text.size()) {
        // Counts unread source bytes, not escaped ones; the example above ends in " ... (1 more
        // byte)". This suffix comes on top of the limit.
        const size_t left = text.size() - i;
        out += " ... (" + std::to_string(left) + (left == 1 ? " more byte)" : " more bytes)");
    }
    return out;
}

void Log::SetStderr(bool on) {
    std::lock_guard lock(S().mutex);
    S().toStderr = on;
}

bool Log::OpenFile(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // Non-blocking, so a pipe that nothing reads is refused at once instead of waiting forever.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int err = errno;
        if (err == ENXIO) return fail("it is a pipe that nothing reads");
        return fail(std::string(std::strerror(err)));
    }
    struct stat st {};
    // Checks the opened descriptor rather than the path, so the answer is about the very file that
    // will be written. Character devices such as a terminal pass too.
    if (::fstat(fd, &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        ::close(fd);
        return fail("it is neither a file nor a pipe");
    }
    // Lines are written whole: a pipe that is read slowly makes the writer wait, not drop them.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The previous file is replaced only now, so a failed open leaves the current log in use.
    std::lock_guard lock(S().mutex);
    if (S().file >= 0) ::close(S().file);
    S().file = fd;
    S().filePath = path;
    S().fileFailed = false;
    return true;
}

void Log::CloseFile() {
    std::lock_guard lock(S().mutex);
    if (S().file >= 0) ::close(S().file);
    // Makes Emit skip the file and keeps a second CloseFile from closing a descriptor number that
    // may since belong to something else.
    S().file = -1;
    S().filePath.clear();
}

std::shared_ptr<MemorySink> Log::AddMemorySink() {
    // The list and the caller share ownership, so the entries stay readable after RemoveSink.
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
    // Compares by pointer and drops every match, so a sink added twice, which gets each entry
    // twice, is gone after one call. An unknown sink changes nothing.
    v.erase(std::remove(v.begin(), v.end(), sink), v.end());
}

}  // namespace engine
