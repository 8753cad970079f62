// Scratch folders for tests: a unique folder below $TMPDIR (or /tmp), removed with everything in
// it when its owner goes away. `./run test` points $TMPDIR at a folder of its own and fails when
// a test leaves anything there.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
public:
    // `prefix` (its first 120 characters) starts the folder's name; characters other than
    // letters, digits, '-' and '_' become '-'.
    explicit TempDir(std::string prefix) : owner_(::getpid()) {
        if (prefix.size() > 120) prefix.resize(120);
        for (char& c : prefix) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!plain) c = '-';
        }
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("cannot make a folder " + tmpl + ": " + std::strerror(errno));
        path_ = tmpl;
    }
    // A child that was forked and exits leaves its parent's folder alone.
    ~TempDir() {
        if (::getpid() == owner_) RemoveAll(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Removes what the folder holds and keeps the folder (a test that starts over).
    void Empty() const {
        std::error_code ec;
        std::vector<std::filesystem::path> inside;
        for (const auto& e : std::filesystem::directory_iterator(path_, ec)) inside.push_back(e);
        for (const auto& p : inside) RemoveAll(p);
    }

    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }
    operator const std::filesystem::path&() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

private:
    // Folders a test made read-only are opened again for the removal.
    static void RemoveAll(const std::filesystem::path& path) {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (fs::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(path, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            ec.clear();
        }
        fs::remove_all(path, ec);
    }

    std::filesystem::path path_;
    pid_t owner_;
};

// "<prefix>-<suite>-<test>" for the running test, for a folder's name.
inline std::string ForTest(const std::string& prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return prefix;
    return prefix + "-" + info->test_suite_name() + "-" + info->name();
}

}  // namespace testsupport
