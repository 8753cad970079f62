// Starts the devserver program for a test and stops it at the end; tiny blocking HTTP helpers
// for its /_debug endpoints (tests only; they link libcurl).
//
//   DevServerProcess server({"--code", "1", "--version", "12"});
//   std::string url = server.Url() + "/check/update";
//   nlohmann::json requests = server.GetJson("/_debug/requests");
//
// The program is taken from the LAUNCHER_BIN_DIR environment variable (the build's bin folder);
// its first output line must be "listening on http://127.0.0.1:PORT". Settings default to a
// temporary player.json written from the key and IV given (see WithCipher).
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class DevServerProcess {
public:
    // `args` go to the devserver after "--port 0" (unless they hold a "--port" of their own);
    // pass "--settings FILE" among them.
    explicit DevServerProcess(std::vector<std::string> args) { Start(std::move(args)); }
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;
    ~DevServerProcess() { Stop(); }

    const std::string& Url() const { return url_; }  // http://127.0.0.1:PORT
    int Port() const { return port_; }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200; ++i) {  // up to 2 s, then SIGKILL
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(10000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0) close(out_);
        out_ = -1;
    }

    struct HttpAnswer {
        long status = 0;
        std::string body;
    };

    // Blocking request to this server (GET when `body` is empty and `method` is "GET").
    HttpAnswer Http(const std::string& method, const std::string& path,
                    const std::string& body = "") const {
        CURL* easy = curl_easy_init();
        if (!easy) throw std::runtime_error("DevServerProcess: curl_easy_init failed");
        HttpAnswer answer;
        const std::string url = url_ + path;
        auto write = +[](char* data, size_t size, size_t count, void* user) -> size_t {
            static_cast<std::string*>(user)->append(data, size * count);
            return size * count;
        };
        bool ok = curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer.body) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L) == CURLE_OK;
        if (ok && !body.empty()) {
            ok = curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str()) == CURLE_OK;
        }
        CURLcode rc = ok ? curl_easy_perform(easy) : CURLE_FAILED_INIT;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
        curl_easy_cleanup(easy);
        if (rc != CURLE_OK) {
            throw std::runtime_error("DevServerProcess: " + method + " " + url + ": " +
                                     curl_easy_strerror(rc));
        }
        return answer;
    }

    nlohmann::json GetJson(const std::string& path) const {
        return nlohmann::json::parse(Http("GET", path).body);
    }
    // Replaces parts of the configuration ({"answer": {...}, "fault": {...}}).
    void Configure(const nlohmann::json& update) const {
        HttpAnswer a = Http("POST", "/_debug/config", update.dump());
        if (a.status != 200) throw std::runtime_error("DevServerProcess: " + a.body);
    }
    nlohmann::json Requests() const { return GetJson("/_debug/requests"); }
    void ClearRequests() const { Http("DELETE", "/_debug/requests"); }

private:
    void Start(std::vector<std::string> args) {
        const char* binDir = std::getenv("LAUNCHER_BIN_DIR");
        if (!binDir || !*binDir) {
            throw std::runtime_error("DevServerProcess: LAUNCHER_BIN_DIR is not set");
        }
        const std::string program = std::string(binDir) + "/devserver";
        if (access(program.c_str(), X_OK) != 0) {
            throw std::runtime_error("DevServerProcess: " + program +
                                     " is missing; build the devserver target");
        }
        std::vector<std::string> argvText = {program};
        if (std::find(args.begin(), args.end(), "--port") == args.end()) {
            argvText.insert(argvText.end(), {"--port", "0"});
        }
        argvText.insert(argvText.end(), args.begin(), args.end());
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("DevServerProcess: pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("DevServerProcess: fork failed");
        if (pid_ == 0) {
            // Die with the test process: an orphaned server would keep the test runner's
            // output pipe open and hang it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
            for (auto& a : argvText) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        std::string line = ReadFirstLine();
        const std::string prefix = "listening on ";
        if (line.rfind(prefix, 0) != 0) {
            Stop();
            throw std::runtime_error("DevServerProcess: unexpected first line \"" + line + "\"");
        }
        url_ = line.substr(prefix.size());
        port_ = std::atoi(url_.substr(url_.rfind(':') + 1).c_str());
    }

    std::string ReadFirstLine() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            ssize_t n = read(out_, &c, 1);
            if (n <= 0) break;  // the program ended
            if (c == '\n') return line;
            line += c;
        }
        Stop();
        throw std::runtime_error("DevServerProcess: no \"listening on\" line (got \"" + line +
                                 "\"); see the devserver's error output");
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string url_;
    int port_ = 0;
};
