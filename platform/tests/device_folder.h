// The device folder of a test program that serves devices itself: a temporary folder of its own for the
// whole run (OV9K_DEVICE_DIR), removed after it when every test passed.
#pragma once

#include "ov9ktest/temp_folder.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <memory>

namespace ov9ktest {

class DeviceFolder : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<TempFolder>("devices");
        ASSERT_TRUE(plat::set_env("OV9K_DEVICE_DIR", folder_->str().c_str()));
    }
    void TearDown() override {
        plat::set_env("OV9K_DEVICE_DIR", nullptr);
        folder_.reset();
    }

private:
    std::unique_ptr<TempFolder> folder_;
};

inline ::testing::Environment* const kDeviceFolder = ::testing::AddGlobalTestEnvironment(new DeviceFolder);

} // namespace ov9ktest
