/*
 * Serves package files over HTTP and spoils chosen answers on purpose. A file request is logged,
 * its names are checked, the fault for that file is taken, and the body is left to a provider that
 * httplib calls chunk by chunk. One mutex guards the faults, their request counts and the log; it
 * is released before a body is sent, so a stalled answer does not hold it. Each answer works on
 * its own copy of the fault, so a later change does not reach a body already under way.
 */
#include "HotUpdateHost.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/packages/Manifest.h"

namespace {

constexpr size_t kChunk = 256 * 1024;
// Ends a stall whose client never hangs up, so the worker thread comes back after five minutes.
constexpr auto kStallLimit = std::chrono::seconds(300);

// Closes the descriptor when its last owner goes. It is held through a shared_ptr, because the
// provider outlives Serve; a plain copy would close the same descriptor twice.
struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

HostFaultMode ParseHostFaultMode(const std::string& text) {
    if (text == "none") return HostFaultMode::None;
    if (text == "stall") return HostFaultMode::Stall;
    if (text == "drip") return HostFaultMode::Drip;
    if (text == "close") return HostFaultMode::Close;
    if (text == "flip") return HostFaultMode::Flip;
    if (text == "404") return HostFaultMode::NotFound;
    if (text == "500") return HostFaultMode::ServerError;
    if (text == "302") return HostFaultMode::Redirect;
    throw std::invalid_argument("unknown host fault mode \"" + text +
                                "\" (none, stall, drip, close, flip, 404, 500, 302)");
}

// Register adds its own slash after the root, so "/res/" becomes "/res" and "/" becomes "".
HotUpdateHost::HotUpdateHost(HotUpdateHostConfig config) : config_(std::move(config)) {
    while (!config_.root.empty() && config_.root.back() == '/') config_.root.pop_back();
}

// "a.bundle:stall:4096:2" gives after 4096 and count 2, and the rate keeps its default. A file
// name with a colon cannot be given this way.
HostFault HotUpdateHost::ParseFaultSpec(const std::string& spec) {
    std::vector<std::string> parts;
    size_t pos = 0;
    for (;;) {
        size_t colon = spec.find(':', pos);
        // For the last part colon is npos; the length is then too large and substr stops at the
        // end of the text.
        parts.push_back(spec.substr(pos, colon - pos));
        if (colon == std::string::npos) break;
        pos = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 5 || parts[0].empty()) {
        throw std::invalid_argument("--host-fault \"" + spec +
                                    "\" is not file:mode[:after[:count[:rate]]]");
    }
    HostFault f;
    f.file = parts[0];
    f.mode = ParseHostFaultMode(parts[1]);
    if (parts.size() > 2) f.after = std::stoull(parts[2]);
    if (parts.size() > 3) f.count = std::stoi(parts[3]);
    if (parts.size() > 4) f.rate = std::stod(parts[4]);
    // Written as a negation so that NaN, which stod accepts, is refused as well.
    if (!(f.rate > 0))
        throw std::invalid_argument("--host-fault \"" + spec + "\": the rate must be above 0");
    return f;
}

// Setting a fault again restarts its count, even with the same values. Mode None leaves no entry,
// so TakeFault then finds nothing for the file.
void HotUpdateHost::SetFault(const HostFault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    served_.erase(fault.file);
    if (fault.mode == HostFaultMode::None) {
        faults_.erase(fault.file);
    } else {
        faults_[fault.file] = fault;
    }
}

HostFault HotUpdateHost::TakeFault(const std::string& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = faults_.find(file);
    if (it == faults_.end()) return {};
    const int n = ++served_[file];
    // With count 2, requests 1 and 2 get the fault and request 3 gets the default HostFault, whose
    // mode None means a normal answer.
    if (it->second.count > 0 && n > it->second.count) return {};
    return it->second;
}

void HotUpdateHost::Serve(const httplib::Request& req, httplib::Response& res) {
    const std::string package = req.matches[1];
    const std::string file = req.matches[2];
    {
        // Logged before any check, so refused and faulted requests show up in the log too.
        std::lock_guard<std::mutex> lock(mutex_);
        nlohmann::json params = nlohmann::json::object();
        for (const auto& [k, v] : req.params) params[k] = v;
        requests_.push_back(
            {{"path", req.path}, {"range", req.get_header_value("Range")}, {"params", params}});
    }
    if (!engine::packages::IsPlainName(package) || !engine::packages::IsPlainName(file)) {
        res.status = 404;
        res.set_content("not a package file: " + req.path + "\n", "text/plain");
        return;
    }
    // Taken once per request, and by file name alone: files of the same name in two packages share
    // a fault and its count.
    const HostFault fault = TakeFault(file);
    if (fault.mode == HostFaultMode::NotFound || fault.mode == HostFaultMode::ServerError) {
        res.status = fault.mode == HostFaultMode::NotFound ? 404 : 500;
        res.set_content("fault " + std::to_string(res.status) + " for " + file + "\n",
                        "text/plain");
        return;
    }
    if (fault.mode == HostFaultMode::Redirect) {
        // A client that follows this comes back to the same route and is counted again: with count
        // 1 the second request gets the file, with count 0 it is redirected again.
        res.set_redirect(req.path, 302);
        res.set_content("moved to " + req.path + "\n", "text/plain");
        return;
    }
    const std::string path = config_.packagesDir + "/" + package + "/" + file;
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    auto open = std::make_shared<OpenFile>();
    if (!ec) open->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ec || open->fd < 0) {
        res.status = 404;
        res.set_content("no such file: " + req.path + "\n", "text/plain");
        return;
    }
    // Bytes sent in this answer, across the provider's calls, and when the drip began.
    struct Progress {
        // Counts bytes of this answer, while the provider's offset is a position in the file. For
        // a range starting at 1000, the first call has offset 1000 but sent 0.
        uint64_t sent = 0;
        std::optional<std::chrono::steady_clock::time_point> dripStart;
    };
    auto progress = std::make_shared<Progress>();
    res.set_content_provider(
        static_cast<size_t>(size), "application/octet-stream",
        [open, fault, progress](size_t offset, size_t length, httplib::DataSink& sink) {
            size_t want = std::min(length, kChunk);
            const uint64_t sent = progress->sent;
            const bool limited =
                fault.mode == HostFaultMode::Stall || fault.mode == HostFaultMode::Close;
            if (limited) {
                if (sent >= fault.after) {
                    if (fault.mode == HostFaultMode::Close) return false;
                    const auto until = std::chrono::steady_clock::now() + kStallLimit;
                    // Polling the socket lets the thread leave soon after the client disconnects.
                    while (sink.is_writable() && std::chrono::steady_clock::now() < until) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    return false;
                }
                // Cuts the chunk so the answer stops exactly at `after`: with 4096, the first call
                // sends 4096 bytes and the next one enters the branch above.
                want = static_cast<size_t>(std::min<uint64_t>(want, fault.after - sent));
            }
            if (fault.mode == HostFaultMode::Drip) {
                if (sent < fault.after) {
                    want = static_cast<size_t>(std::min<uint64_t>(want, fault.after - sent));
                } else {
                    // Whatever the rate allows since the drip began, at least one byte.
                    const auto now = std::chrono::steady_clock::now();
                    if (!progress->dripStart) progress->dripStart = now;
                    const auto dueAt = [&](uint64_t dripped) {
                        return *progress->dripStart +
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(dripped / fault.rate));
                    };
                    const uint64_t dripped = sent - fault.after;
                    // Waits for the next byte in short steps to notice a disconnect. At rate 0.5
                    // the first byte is due after 2 s.
                    while (std::chrono::steady_clock::now() < dueAt(dripped + 1)) {
                        if (!sink.is_writable()) return false;
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    const double elapsed =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                      *progress->dripStart)
                            .count();
                    const auto due = static_cast<uint64_t>(elapsed * fault.rate);
                    // Catches up after a late wakeup: at rate 1000 with 20 bytes dripped, 0.05 s
                    // allows 50, so 30 go out. The minimum of 1 covers rounding in `due`.
                    want = static_cast<size_t>(
                        std::min<uint64_t>(want, due > dripped ? due - dripped : 1));
                }
            }
            std::vector<char> buf(want);
            const ssize_t n = ::pread(open->fd, buf.data(), want, static_cast<off_t>(offset));
            // The length is already announced, so a failed or empty read can only abort the
            // answer. A short read is fine: the next call continues after it.
            if (n <= 0) return false;
            // Here `after` is a file position: 300000 falls in the chunk at 262144, at index
            // 37856. A range without that byte stays intact.
            if (fault.mode == HostFaultMode::Flip && fault.after >= offset &&
                fault.after < offset + static_cast<uint64_t>(n)) {
                buf[fault.after - offset] = static_cast<char>(~buf[fault.after - offset]);
            }
            progress->sent += static_cast<uint64_t>(n);
            return sink.write(buf.data(), static_cast<size_t>(n));
        });
}

void HotUpdateHost::Register(httplib::Server& server) {
    server.Get("/_debug/host/requests", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex_);
        res.set_content(requests_.dump(), "application/json");
    });
    server.Delete("/_debug/host/requests", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_ = nlohmann::json::array();
        res.set_content("{}", "application/json");
    });
    server.Post("/_debug/host/faults", [this](const httplib::Request& req, httplib::Response& res) {
        try {
            const auto j = nlohmann::json::parse(req.body);
            HostFault f;
            f.file = j.at("file").get<std::string>();
            f.mode = ParseHostFaultMode(j.value("mode", std::string("none")));
            f.after = j.value("after", uint64_t{0});
            f.count = j.value("count", 0);
            f.rate = j.value("rate", f.rate);
            if (!(f.rate > 0)) throw std::invalid_argument("the rate must be above 0");
            SetFault(f);
            res.set_content("{}", "application/json");
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(std::string("bad fault: ") + e.what() + "\n", "text/plain");
        }
    });
    server.Delete("/_debug/host/faults", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.clear();
        served_.clear();
        res.set_content("{}", "application/json");
    });
    // The package may not start with an underscore, which keeps this pattern off the /_debug paths
    // when the root is empty.
    server.Get(config_.root + R"(/([^/_][^/]*)/([^/]+))",
               [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
}
