// The hot-update host: GET <root>/<Package>/<file> from a folder of packages built by the pack
// tool (<dir>/<Package>/<file>), with range requests, and per-file faults for tests.
//
//   HotUpdateHost host({.packagesDir = "out/packages", .root = "/res"});
//   host.Register(server);
//   host.SetFault({.file = "ab12....bundle", .mode = HostFaultMode::Stall, .after = 4096});
//
// Faults (per file name, optionally only for its first `count` requests):
//   stall   send `after` bytes, then nothing until the client gives up
//   drip    send `after` bytes, then the rest at `rate` bytes a second (a slow host)
//   close   send `after` bytes, then close the connection
//   flip    flip every bit of the byte at file offset `after`
//   404     answer 404 Not Found;  500  answer 500 Internal Server Error
//   302     answer 302 Found, pointing at the same file
// Debug endpoints: POST /_debug/host/faults (JSON {"file","mode","after","count","rate"}; "mode":
// "none" clears that file), DELETE /_debug/host/faults, GET /_debug/host/requests (one
// {"path","range","params"} per request), DELETE /_debug/host/requests.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

enum class HostFaultMode { None, Stall, Drip, Close, Flip, NotFound, ServerError, Redirect };

// "none", "stall", "drip", "close", "flip", "404", "500", "302"; throws std::invalid_argument
// otherwise.
HostFaultMode ParseHostFaultMode(const std::string& text);

struct HostFault {
    std::string file;
    HostFaultMode mode = HostFaultMode::None;
    uint64_t after = 0;
    int count = 0;      // apply to the first `count` requests of the file; 0: to all
    double rate = 0.5;  // drip: bytes a second after the first `after`
};

struct HotUpdateHostConfig {
    std::string packagesDir;
    std::string root;  // URL path prefix, "" or "/res"
};

class HotUpdateHost {
public:
    explicit HotUpdateHost(HotUpdateHostConfig config);
    void Register(httplib::Server& server);
    void SetFault(const HostFault& fault);
    // "file:mode[:after[:count[:rate]]]", as the command line gives it.
    static HostFault ParseFaultSpec(const std::string& spec);

private:
    // The fault for this request of `file` (counts the request).
    HostFault TakeFault(const std::string& file);
    void Serve(const httplib::Request& req, httplib::Response& res);

    HotUpdateHostConfig config_;
    std::mutex mutex_;
    std::map<std::string, HostFault> faults_;
    std::map<std::string, int> served_;  // requests per file since its fault was set
    nlohmann::json requests_ = nlohmann::json::array();
};
