/*
 * Builds test answers from the request alone, with no state shared between requests, so the
 * handlers need no lock. Short answers are set whole; the drip and the stall use content
 * providers, which httplib calls again until the announced length is sent or one returns false.
 * Both keep a worker thread busy while they wait.
 */
#include "Probe.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

void Echo(const httplib::Request& req, httplib::Response& res) {
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();
    for (const auto& [k, v] : req.headers) {
        // httplib adds these four entries itself; the client did not send them.
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
            continue;
        }
        headers[k] = v;
    }
    nlohmann::ordered_json out = {{"method", req.method}, {"headers", headers}, {"body", req.body}};
    res.set_content(out.dump(), "application/json");
}

}  // namespace

void RegisterProbe(httplib::Server& server) {
    server.Get("/_debug/echo", Echo);
    server.Post("/_debug/echo", Echo);

    // POST too, so a central server's error answer can be played by pointing "centerUrl" here.
    const auto status = [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        // Without a `body` parameter, /_debug/status/503 answers "status 503".
        res.set_content(req.has_param("body") ? req.get_param_value("body")
                                              : "status " + std::string(req.matches[1]),
                        "text/plain");
    };
    server.Get(R"(/_debug/status/(\d+))", status);
    server.Post(R"(/_debug/status/(\d+))", status);

    server.Get("/_debug/redirect", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/_debug/echo");
    });

    // n bytes, byte i = (i * 7 + 3) mod 251; Range requests are answered with 206.
    server.Get(R"(/_debug/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const size_t n = std::stoul(req.matches[1]);
        std::string body(n, '\0');
        // Bytes 0, 1 and 36 are 3, 10 and 4. The pattern repeats every 251 bytes, so data shifted
        // by a power of two does not match.
        for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>((i * 7 + 3) % 251);
        res.set_content(body, "application/octet-stream");
    });

    // n bytes of 'x' at `rate` bytes a second (default 10), in steps of a tenth of a second.
    server.Get(R"(/_debug/drip/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const size_t n = std::stoul(req.matches[1]);
        const double rate = req.has_param("rate") ? std::stod(req.get_param_value("rate")) : 10.0;
        const auto start = std::chrono::steady_clock::now();
        res.set_content_provider(
            n, "application/octet-stream",
            [rate, start](size_t offset, size_t length, httplib::DataSink& sink) {
                for (;;) {
                    const double elapsed =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count();
                    // Total bytes allowed since the request came in, not per call, so late wakeups
                    // are made up for. At rate 10, 0.25 s allows 2 bytes. A range starting at 50
                    // waits about 5 s for its first byte.
                    const auto due = static_cast<size_t>(elapsed * rate);
                    if (due > offset) {
                        const std::string bytes(std::min(length, due - offset), 'x');
                        return sink.write(bytes.data(), bytes.size());
                    }
                    if (!sink.is_writable()) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
    });

    // Sends 16 bytes of a 1 MiB body, then nothing for `seconds` (default 5), then drops.
    server.Get("/_debug/stall", [](const httplib::Request& req, httplib::Response& res) {
        const double seconds =
            req.has_param("seconds") ? std::stod(req.get_param_value("seconds")) : 5.0;
        res.set_content_provider(
            size_t{1} << 20, "application/octet-stream",
            [seconds](size_t offset, size_t, httplib::DataSink& sink) {
                // The first call sends 16 bytes, so the next one arrives with offset 16, sleeps
                // once and aborts. A range that starts later gets no bytes at all.
                if (offset == 0) return sink.write("0123456789abcdef", 16);
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                return false;
            });
    });
}
