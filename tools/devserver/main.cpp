// devserver: the local central server (and, later, the hot-update host) for tests, the demo and
// benchmarks. Prints "listening on http://127.0.0.1:PORT" as its first line. Options:
// docs/DEVSERVER.md.
#include <httplib.h>
#include <sys/socket.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Central.h"
#include "HotUpdateHost.h"
#include "Probe.h"
#include "net/BaseNetTool.h"

namespace {

// `what` and the path go into the error text, so that the user can tell the settings file from the
// answer file. Both failures end in main's catch block.
nlohmann::json ReadJsonFile(const std::string& path, const char* what) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(std::string("cannot open the ") + what + " " + path);
    std::stringstream text;
    text << in.rdbuf();
    try {
        return nlohmann::json::parse(text.str());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("the ") + what + " " + path +
                                 " is not JSON: " + e.what());
    }
}

// Packs as "name:ver,name:ver".
nlohmann::ordered_json ParsePacks(const std::string& text) {
    nlohmann::ordered_json packs = nlohmann::ordered_json::array();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t comma = text.find(',', pos);
        // The last item has no comma and runs to the end of the text. A trailing comma adds no
        // item, but an empty item between two commas has no colon and is refused.
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(pos, comma - pos);
        size_t colon = item.find(':');
        if (colon == std::string::npos) {
            throw std::runtime_error("--packs: \"" + item + "\" is not name:version");
        }
        // Split at the first colon, so "ui:1:2" gives name "ui" and version "1:2". The version
        // stays text.
        packs.push_back({{"ver", item.substr(colon + 1)}, {"name", item.substr(0, colon)}});
        pos = comma + 1;
    }
    return packs;
}

}  // namespace

// Reads the options, builds the answer, binds the port, registers the endpoints and then blocks in
// the server. Exit codes: 2 for an exception, reported on stderr, 1 when listening fails, 0 after
// a normal stop; the option parser returns its own codes.
int main(int argc, char** argv) {
    CLI::App app{"Local central server for the launcher's tests and demo"};
    std::string host = "127.0.0.1";
    int port = 0;
    std::string settingsPath = "demo/app/player.json";
    std::string base = "/";
    std::string cipher = "aes";
    std::string answerPath;
    // Optional, so that an option left out differs from one given as 0, false or empty text: only
    // the given ones replace members of the answer file.
    std::optional<int> code;
    std::optional<std::string> msg, path, version, clientPath, clientContent, packs, switchs, plain;
    std::optional<int> skin;
    std::optional<bool> guide, client;
    bool noData = false;
    std::string faultName = "none";
    int failFirst = 0;
    double delay = 0;
    int oversizeMiB = 100;

    app.add_option("--host", host, "address to listen on")->capture_default_str();
    app.add_option("--port", port, "port to listen on; 0 picks a free one")->capture_default_str();
    app.add_option("--settings", settingsPath, "player.json with \"aesKey\" and \"aesIV\"")
        ->capture_default_str();
    app.add_option("--base", base, "path prefix of the central server; check/update follows it")
        ->capture_default_str();
    app.add_option("--cipher", cipher, "aes, or base64 for the own Base64 variant")
        ->check(CLI::IsMember({"aes", "base64"}))
        ->capture_default_str();
    app.add_option("--answer", answerPath, "JSON file with the answer (see docs/DEVSERVER.md)");
    app.add_option("--code", code, "answer code (1 = success)");
    app.add_option("--msg", msg, "answer message");
    app.add_option("--path", path, "hot-update host URL (default: this server)");
    app.add_option("--version", version, "live resource version");
    app.add_option("--skin", skin, "loading background index");
    app.add_option("--guide", guide, "approved build (true/false)");
    app.add_option("--client", client, "forced app update (true/false)");
    app.add_option("--client-path", clientPath, "app update link");
    app.add_option("--client-content", clientContent, "app update message");
    app.add_option("--packs", packs, "live package versions: name:ver,name:ver");
    app.add_option("--switchs", switchs, "feature switches as a JSON array");
    app.add_flag("--no-data", noData, "answer without a data member");
    app.add_option("--plain", plain, "send this text as the plain answer instead of the envelope");
    app.add_option("--fault", faultName, "none, http500, close, garbage or oversize")
        ->check(CLI::IsMember({"none", "http500", "close", "garbage", "oversize"}))
        ->capture_default_str();
    app.add_option("--fail-first", failFirst,
                   "apply the fault to the first N requests only; 0: all")
        ->capture_default_str();
    app.add_option("--delay", delay, "seconds to wait before each answer")->capture_default_str();
    app.add_option("--oversize-mib", oversizeMiB, "body size of the oversize fault, MiB")
        ->capture_default_str();
    HotUpdateHostConfig hostConfig;
    std::vector<std::string> hostFaults;
    app.add_option("--packages", hostConfig.packagesDir,
                   "hot-update host: folder of built packages (<dir>/<Package>/<file>)");
    app.add_option("--host-root", hostConfig.root, "hot-update host: URL path prefix, e.g. /res");
    app.add_option("--host-fault", hostFaults,
                   "hot-update host fault file:mode[:after[:count[:rate]]] (stall, drip, close, "
                   "flip, 404, 500, 302)");
    std::string siteDir;
    app.add_option("--site", siteDir,
                   "also serve the files of this folder from / (the web build's page)")
        ->check(CLI::ExistingDirectory);
    // Returns from main on a bad option and also for --help, so nothing below runs then.
    CLI11_PARSE(app, argc, argv);

    try {
        const nlohmann::json settings = ReadJsonFile(settingsPath, "settings file");
        // The order matters: reading a missing key from a const JSON object is undefined, so
        // contains comes before the subscript.
        if (!settings.is_object() || !settings.contains("aesKey") || !settings.contains("aesIV") ||
            !settings["aesKey"].is_string() || !settings["aesIV"].is_string()) {
            throw std::runtime_error("the settings file " + settingsPath +
                                     " needs the texts \"aesKey\" and \"aesIV\"");
        }
        // These are static members, so they are set here, before the server starts its worker
        // threads.
        BaseNetTool::aesKey = settings["aesKey"].get<std::string>();
        BaseNetTool::aesIV = settings["aesIV"].get<std::string>();

        CentralConfig config;
        config.base = base;
        config.useAes = cipher == "aes";
        nlohmann::ordered_json answer = nlohmann::ordered_json::object();
        if (!answerPath.empty()) {
            nlohmann::json fileAnswer = ReadJsonFile(answerPath, "answer file");
            if (!fileAnswer.is_object())
                throw std::runtime_error("the answer file must hold an object");
            // The detour through text turns the parsed file into the ordered JSON type. Its
            // members arrive sorted by name; options that add new ones append them.
            answer = nlohmann::ordered_json::parse(fileAnswer.dump());
        }
        // Options come after the file and win: code 1 in the file with --code 0 gives 0. A
        // replaced member keeps its place.
        if (code) answer["code"] = *code;
        if (msg) answer["msg"] = *msg;
        if (path) answer["path"] = *path;
        if (version) answer["version"] = *version;
        if (skin) answer["skin"] = *skin;
        if (guide) answer["guide"] = *guide;
        if (client) answer["client"] = *client;
        if (clientPath) answer["client_path"] = *clientPath;
        if (clientContent) answer["client_content"] = *clientContent;
        if (packs) answer["packs"] = ParsePacks(*packs);
        // Parsed, so the answer holds a real array and not a quoted string; text that is not JSON
        // ends the program with code 2.
        if (switchs) answer["switchs"] = nlohmann::ordered_json::parse(*switchs);
        if (noData) answer["noData"] = true;
        if (plain) answer["plain"] = *plain;
        config.answer = answer;
        config.fault.mode = ParseFaultMode(faultName);
        config.fault.failFirst = failFirst;
        config.fault.delaySeconds = delay;
        config.fault.oversizeMiB = oversizeMiB;

        httplib::Server server;
        // Small answers go out at once: with Nagle on, a header and body written apart wait
        // for the client's delayed ACK (about 40 ms a request).
        server.set_tcp_nodelay(true);
        // A connection serves many requests, as a real host's does. With the library's default
        // of 5, clients of many small files reconnect all the time, and a connect that finds the
        // listen backlog full waits out the 1 s SYN retransmit.
        server.set_keep_alive_max_count(1000);
        // The library listens with a backlog of 5: a client that opens 8 connections at once
        // may find it full and wait out the SYN retransmit. The listening socket is kept so
        // that its backlog can be raised once it listens.
        int listenFd = -1;
        server.set_socket_options([&listenFd](socket_t fd) {
            // A callback of our own replaces the library's default, so the default options have to
            // be applied by hand. It runs during the bind below, while listenFd is in scope.
            httplib::default_socket_options(fd);
            listenFd = fd;
        });
        // bind_to_any_port returns the port it picked, while bind_to_port reports just success, so
        // both are brought to one form: the port, or a negative number.
        const int bound = port == 0 ? server.bind_to_any_port(host)
                                    : (server.bind_to_port(host, port) ? port : -1);
        if (bound < 0)
            throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
        // The bind call has already made the socket listen; a second listen on it just changes the
        // backlog.
        if (listenFd >= 0) ::listen(listenFd, SOMAXCONN);
        const std::string self = "http://" + host + ":" + std::to_string(bound);
        // Needs the bound port, as `port` may be 0, and must be set before CentralState takes its
        // copy of the config.
        config.selfUrl = self;

        CentralState central(config);
        // The handlers keep using `central`, and those of the host use `hotUpdateHost`. Both live
        // until listen_after_bind returns, which happens after the worker threads have ended.
        RegisterCentral(server, central);
        RegisterProbe(server);
        HotUpdateHost hotUpdateHost(hostConfig);
        if (!hostConfig.packagesDir.empty()) {
            // Specs are parsed here, so they count only together with --packages. A later spec for
            // the same file replaces the earlier one.
            for (const auto& spec : hostFaults)
                hotUpdateHost.SetFault(HotUpdateHost::ParseFaultSpec(spec));
            hotUpdateHost.Register(server);
        }

        if (!siteDir.empty()) {
            // Browsers compile WebAssembly while it streams in only if it has this type. httplib
            // looks in mounted folders before it tries GET routes, so a site file wins over a
            // route with the same path.
            server.set_file_extension_and_mimetype_mapping("wasm", "application/wasm");
            if (!server.set_mount_point("/", siteDir))
                throw std::runtime_error("cannot serve the site folder " + siteDir);
        }

        // Printed once the socket listens, so a test that waits for this line can connect at once;
        // early connections queue in the backlog. The flush is needed because stdout is buffered
        // when it goes to a pipe.
        std::printf("listening on %s\n", self.c_str());
        std::fflush(stdout);
        return server.listen_after_bind() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devserver: %s\n", e.what());
        return 2;
    }
}
