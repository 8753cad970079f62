// The download cache resuming a .part file against servers that honour, ignore or misanswer the
// range request (a tiny HTTP server on a loopback socket, one answer per connection).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "TempDir.h"
#include "engine/packages/DownloadCache.h"

namespace {

namespace fs = std::filesystem;
namespace pk = engine::packages;

// Runs downloads against a loopback HTTP server and checks how a fetch ends, what it leaves on
// disk and whether it says another try can help. A server thread answers one connection at a time
// from a fixed body, and the answer kind given at construction decides what a request for a later
// start byte gets. Each test sets up a folder and a server, calls Fetch on a cache over that
// folder and polls until the fetch is over or 30 seconds have passed; only then does it read the
// result.
enum class RangeAnswer { Honour, Ignore, WrongStart };

// The constructor returns only once the socket is listening, so Url() can be used at once. body_
// and answer_ do not change after construction, which is why Run() reads them without the mutex.
class RangeServer {
public:
    RangeServer(std::string body, RangeAnswer answer) : body_(std::move(body)), answer_(answer) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // sin_port stays 0, so the system picks a free port; getsockname then writes the picked
        // one into `a`, where port_ is read from.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            throw std::runtime_error("RangeServer: cannot listen on loopback");
        }
        port_ = ntohs(a.sin_port);
        // The last step, because Run() calls accept on fd_ straight away and a failed accept ends
        // the thread.
        thread_ = std::thread([this] { Run(); });
    }
    ~RangeServer() {
        // Set before the shutdown, so that Run() finds the flag when it next tests its loop
        // condition.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // A std::thread that is still joinable when destroyed terminates the program.
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/f.bin"; }
    // Hands out a copy made under the mutex, since the server thread may be writing the string. It
    // is empty until a request with a range has come in.
    std::string LastRange() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastRange_;
    }

private:
    void Run() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string request;
            char buf[4096];
            // One read may bring only part of the request, so the bytes are gathered until the
            // blank line that ends an HTTP head. A closed connection (0) or an error (negative)
            // ends the gathering early.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            size_t first = 0;
            // 13 is the length of "Range: bytes=". For "Range: bytes=50000-" lastRange_ becomes
            // "50000-", and stoull stops at the dash and gives 50000.
            const size_t at = request.find("Range: bytes=");
            if (at != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex_);
                lastRange_ = request.substr(at + 13, request.find("\r\n", at) - at - 13);
                first = std::stoull(lastRange_);
            }
            std::string head, body;
            // Without a range `first` is still 0, so such a request gets the whole file with
            // status 200 whatever the answer kind.
            if (first == 0 || answer_ == RangeAnswer::Ignore) {
                head = "HTTP/1.1 200 OK\r\n";
                body = body_;
            } else {
                // Asked for byte 50000 of 200000, Honour sends 150000 bytes as "bytes
                // 50000-199999/200000"; WrongStart sends the file from its start and admits it
                // with "bytes 0-199999/200000".
                const size_t from = answer_ == RangeAnswer::Honour ? first : 0;
                body = body_.substr(from);
                head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                       std::to_string(from) + "-" + std::to_string(body_.size() - 1) + "/" +
                       std::to_string(body_.size()) + "\r\n";
            }
            const std::string answer = head + "Content-Length: " + std::to_string(body.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body;
            // write may take fewer bytes than offered, so the loop goes on from `sent`; it gives
            // up when the client is gone.
            for (size_t sent = 0; sent < answer.size();) {
                const ssize_t n = ::write(c, answer.data() + sent, answer.size() - sent);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            ::close(c);
        }
    }

    std::string body_;
    RangeAnswer answer_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    // Guards lastRange_ alone; mutable so that the const LastRange() can lock it.
    mutable std::mutex mutex_;
    std::string lastRange_;
    std::thread thread_;
};

struct ResumeCase {
    const char* name;
    RangeAnswer answer;
    bool partMatches;  // the .part holds the file's first bytes (else other bytes)
    bool succeeds;
};

// gtest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadCacheResumeTest : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(DownloadCacheResumeTest, PartFileIsResumedOrStartedOver) {
    const ResumeCase& c = GetParam();
    // The fixed seed gives the same bytes in each run. As they follow no short pattern, a file
    // joined at the wrong place would fail its hash.
    std::mt19937 rng(7);
    std::string body(200000, '\0');
    for (auto& ch : body) ch = static_cast<char>(rng());
    const std::string name = "f.bin";
    pk::FileCheck check;
    check.size = body.size();
    check.sha256 = pk::Sha256Of({reinterpret_cast<const uint8_t*>(body.data()), body.size()});

    const testsupport::TempDir dir(std::string("dlcache-") + c.name);
    const size_t cut = 50000;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the fetch looks for the file.
    std::ofstream(dir / (name + ".part"), std::ios::binary)
        << (c.partMatches ? body.substr(0, cut) : std::string(cut, 'x'));

    RangeServer server(body, c.answer);
    pk::DownloadCache cache(dir.string());
    auto fetch = cache.Fetch(name, check, server.Url(), 30);
    // Holds in all the cases: it tells where the fetch set out to resume, not what the server made
    // of the request.
    EXPECT_EQ(fetch->ResumedFrom(), cut);
    // The deadline turns a fetch that never ends into a failed assertion below instead of a
    // hanging test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fetch->Poll() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(fetch->IsDone());
    // "50000-" is an open range: everything from the first byte that the .part lacks.
    EXPECT_EQ(server.LastRange(), std::to_string(cut) + "-");
    EXPECT_EQ(fetch->Succeeded(), c.succeeds) << fetch->Error();
    // Gone either way: moved to the final name on success, dropped on a refusal.
    EXPECT_FALSE(fs::exists(dir / (name + ".part")));
    if (c.succeeds) {
        EXPECT_EQ(pk::Sha256OfFile((dir / name).string()), check.sha256);
    } else {
        EXPECT_FALSE(fs::exists(dir / name));
        EXPECT_NE(fetch->Error().find("another byte"), std::string::npos) << fetch->Error();
    }
}

// The names become part of the test names, so they must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Servers, DownloadCacheResumeTest,
    ::testing::Values(ResumeCase{"Honoured", RangeAnswer::Honour, true, true},
                      // The whole file comes back: the .part starts over, whatever it held.
                      ResumeCase{"Ignored", RangeAnswer::Ignore, true, true},
                      ResumeCase{"IgnoredOverOtherBytes", RangeAnswer::Ignore, false, true},
                      // A partial answer from another byte is refused before anything is written.
                      ResumeCase{"WrongStart", RangeAnswer::WrongStart, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be moved to its final name (a folder with files stands there): the error
// gives the move's own cause, not the outcome of removing the partial file after it.
TEST(DownloadCacheMove, AFailedMoveNamesItsCause) {
    const std::string body(1000, 'b');
    pk::FileCheck check;
    check.size = body.size();
    check.sha256 = pk::Sha256Of({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
    const testsupport::TempDir dir("dlcache-move");
    fs::create_directories(dir / "f.bin");
    std::ofstream(dir / "f.bin" / "inside") << "x";

    // No .part lies in the folder, so the request starts at byte 0 and Honour sends the whole
    // file; the download itself works and only the move fails.
    RangeServer server(body, RangeAnswer::Honour);
    pk::DownloadCache cache(dir.string());
    auto fetch = cache.Fetch("f.bin", check, server.Url(), 30);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fetch->Poll() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(fetch->IsDone());
    EXPECT_FALSE(fetch->Succeeded());
    // "Is a directory" is the system's text for EISDIR, which rename gives when a plain file is to
    // replace a folder.
    EXPECT_NE(fetch->Error().find("f.bin.part into place: Is a directory"), std::string::npos)
        << fetch->Error();
}

// Whether another try can help, for each kind of failure of one try: the host's faults can be
// mended by trying again, this machine's and a refused name cannot (the downloader stops on them).
TEST(DownloadCacheRetry, EachFailureSaysWhetherAnotherTryCanHelp) {
    const std::string body(1000, 'b');
    pk::FileCheck good;
    good.size = body.size();
    good.sha256 = pk::Sha256Of({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
    pk::FileCheck otherBytes = good;
    // One flipped bit in the hash while the size still fits: the download arrives in full and only
    // the hash check can refuse it.
    otherBytes.sha256[0] ^= 1;
    RangeServer server(body, RangeAnswer::Honour);
    const testsupport::TempDir base("dlcache-retry");
    struct Row {
        const char* name;
        // Different for each row, so that nothing one row leaves behind can change the next.
        std::string folder;  // below `base`
        std::string file;
        std::string url;
        pk::FileCheck check;
        bool canRetry;
        const char* errorPart;
    };
    const Row rows[] = {
        {"host refuses the connection", "a", "f.bin", "http://127.0.0.1:1/f.bin", good, true,
         "GET "},
        {"host sends other bytes", "b", "f.bin", server.Url(), otherBytes, true,
         "failed its check"},
        {"name is not plain", "c", "../f.bin", server.Url(), good, false, "not a plain name"},
        {"cache folder cannot be made", "blocker/d", "f.bin", server.Url(), good, false,
         "cannot create the cache folder"},
        {"file cannot be moved into place", "e", "f.bin", server.Url(), good, false,
         "into place: Is a directory"},
    };
    fs::create_directories(base / "e" / "f.bin");
    std::ofstream(base / "e" / "f.bin" / "inside") << "x";
    // With a plain file named "blocker" in the way, the folder "blocker/d" cannot be made.
    std::ofstream(base / "blocker") << "a file where a folder belongs";
    for (const Row& row : rows) {
        pk::DownloadCache cache((base / row.folder).string());
        auto fetch = cache.Fetch(row.file, row.check, row.url, 30);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fetch->Poll() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(fetch->IsDone()) << row.name;
        EXPECT_FALSE(fetch->Succeeded()) << row.name;
        EXPECT_EQ(fetch->CanRetry(), row.canRetry) << row.name << ": " << fetch->Error();
        EXPECT_NE(fetch->Error().find(row.errorPart), std::string::npos)
            << row.name << ": " << fetch->Error();
    }
}

}  // namespace
