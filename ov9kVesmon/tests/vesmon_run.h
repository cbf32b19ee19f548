// What the tests that run ov9kVesmon as a process share: the stand-in's free board and a folder of its own
// per test that holds the sample inputs and gets the program's files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace vesmon_run {

// A single board 0 that needs the firmware image (free once loaded).
inline const char kFree[] = "type=161,io=0xE000,plx=0xD000,irq=11,bus=2,lines=4,firmware";

// Each test runs in the folder `prefix` + the test's name, made afresh with copies of `samples`.
class RunFolder : public ::testing::Test {
protected:
    RunFolder(std::string prefix, std::initializer_list<const char*> samples)
        : prefix_(std::move(prefix)), samples_(samples) {}

    void SetUp() override {
        namespace fs = std::filesystem;
        home = fs::current_path();
        dir = home / (prefix_ + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* name : samples_) {
            fs::copy_file(fs::path(OV9K_SAMPLES_DIR) / name, dir / name);
        }
        fs::current_path(dir);
    }
    void TearDown() override { std::filesystem::current_path(home); }

    // Names in the folder that begin with `prefix` and end with `suffix`, in no particular order.
    std::vector<std::string> files(const std::string& prefix, const std::string& suffix) const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            std::string name = e.path().filename().string();
            if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                found.push_back(name);
            }
        }
        return found;
    }

    std::filesystem::path home, dir;

private:
    std::string prefix_;
    std::vector<const char*> samples_;
};

} // namespace vesmon_run
