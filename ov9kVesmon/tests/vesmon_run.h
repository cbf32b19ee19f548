// What the tests that run ov9kVesmon as a process share: the stand-in's free board and a folder of its own
// per test that holds the sample inputs and gets the program's files.
#pragma once

#include "ov9ktest/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vesmon_run {

// A single board 0 that needs the firmware image (free once loaded).
inline const char kFree[] = "type=161,io=0xE000,plx=0xD000,irq=11,bus=2,lines=4,firmware";

// Each test runs in a temporary folder of its own, named from `prefix` and the test's name, that holds copies
// of `samples`.
class RunFolder : public ::testing::Test {
protected:
    RunFolder(std::string prefix, std::initializer_list<const char*> samples)
        : prefix_(std::move(prefix)), samples_(samples) {}

    void SetUp() override {
        namespace fs = std::filesystem;
        folder = std::make_unique<ov9ktest::CurrentTempFolder>(prefix_ + ov9ktest::test_name());
        dir = folder->path();
        for (const char* name : samples_) {
            fs::copy_file(fs::path(OV9K_SAMPLES_DIR) / name, dir / name);
        }
    }
    void TearDown() override { folder.reset(); }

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

    std::unique_ptr<ov9ktest::CurrentTempFolder> folder;
    std::filesystem::path dir;

private:
    std::string prefix_;
    std::vector<const char*> samples_;
};

} // namespace vesmon_run
