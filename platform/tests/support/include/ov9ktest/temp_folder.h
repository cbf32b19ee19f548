// Where a test writes: a folder of its own under the system's temporary folder, never the folder it runs in.
// The folder goes when the test passed. When it failed the folder stays, and its path is printed, so that
// what the programs under test left there can be read.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace ov9ktest {

// Whether the running test has failed; outside a test, whether any test or the program's set-up has.
inline bool test_failed() {
    const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
    if (const ::testing::TestInfo* info = unit->current_test_info()) {
        return info->result()->Failed();
    }
    return unit->failed_test_count() > 0 || unit->ad_hoc_test_result().Failed();
}

// The running test's name ("" outside a test).
inline std::string test_name() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info != nullptr ? info->name() : "";
}

class TempFolder {
public:
    // The folder's name is `prefix`, '-' and a number no other folder there has.
    explicit TempFolder(const std::string& prefix) {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path tmp = fs::temp_directory_path(ec);
        std::random_device seed;
        std::mt19937 pick(seed());
        for (int attempt = 0; attempt < 100 && !ec; ++attempt) {
            fs::path p = tmp / (prefix + "-" + std::to_string(pick() % 1000000000u));
            if (fs::create_directory(p, ec)) {
                fs::permissions(p, fs::perms::owner_all, ec);
                path_ = p;
                break;
            }
        }
        if (path_.empty()) {
            ADD_FAILURE() << "cannot make a temporary folder '" << prefix << "-N' in " << tmp.string() << ": "
                          << ec.message();
        }
    }
    ~TempFolder() {
        if (path_.empty()) {
            return;
        }
        if (test_failed()) {
            std::printf("The failed test's files are kept in %s\n", path_.string().c_str());
            std::fflush(stdout);
            return;
        }
        remove(path_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // A file of the folder.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    // Windows removes no read-only file: one that a test made so is made writable for its removal.
    static void remove(const std::filesystem::path& p) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::remove_all(p, ec);
        if (!fs::exists(p, ec)) {
            return;
        }
        for (auto it = fs::recursive_directory_iterator(p, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code ignored;
            fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        }
        fs::remove_all(p, ec);
        if (fs::exists(p, ec)) {
            std::printf("The temporary folder %s could not be removed\n", p.string().c_str());
            std::fflush(stdout);
        }
    }

    std::filesystem::path path_;
};

// A temporary folder that is the current folder while it lives: for programs that write beside them.
class CurrentTempFolder : public TempFolder {
public:
    explicit CurrentTempFolder(const std::string& prefix) : TempFolder(prefix), home_(current()) {
        std::error_code ec;
        if (!path().empty()) {
            std::filesystem::current_path(path(), ec);
        }
    }
    ~CurrentTempFolder() {
        std::error_code ec;
        std::filesystem::current_path(home_, ec);
    }

private:
    static std::filesystem::path current() {
        std::error_code ec;
        return std::filesystem::current_path(ec);
    }
    std::filesystem::path home_;
};

} // namespace ov9ktest
