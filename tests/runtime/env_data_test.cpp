/*
 * Tests CommonUtils::IsVirtualMachine and CommonUtils::CreateEnvData, whose isVirtual flag follows
 * the device information's product name. The fixture writes a product name file and points the
 * device information sources at it; the os-release path is never written. An unreadable file or a
 * throwing provider counts as not virtual. A layout test fixes the field order of TdcEnvData_t,
 * and TearDown resets both the provider hook and the sources.
 */
#include "runtime/env_data.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "runtime/device_information.h"
#include "runtime/test_hooks.h"

namespace env_data_test {

using namespace tilo2::core;

namespace {

class EnvDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tilo2-env-data-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // A null provider restores the built-in reader, so a throwing provider cannot leak into later
    // tests.
    ComponentSetDeviceInformationProvider(nullptr);
    ComponentSetDeviceInformationSources("", "");
    std::filesystem::remove_all(root_);
  }

  // Points the device information at a product name file holding `text`.
  void UseProductName(const std::string& text) {
    const std::string path = root_ + "/product_name";
    // trunc lets each case replace the previous case's text in the same file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ComponentSetDeviceInformationSources(root_ + "/os-release", path);
  }

  std::string root_;
};

// Stands in for the provider hook and throws, to check that the callers catch the error rather
// than pass it on.
std::shared_ptr<const DeviceInformation> ThrowingProvider() {
  throw std::runtime_error("no device information");
}

TEST_F(EnvDataTest, IsVirtualOnlyForTheExactProductName) {
  struct Case {
    const char* productName;
    int32_t isVirtual;
  };
  // The firmware's file ends in a newline, which the reader trims.
  for (const Case& c : {Case{"Virtual\n", 1}, Case{"virtual\n", 0}, Case{"VIRTUAL\n", 0},
                        Case{"Virtual Machine\n", 0}, Case{"", 0}, Case{"Standard PC\n", 0}}) {
    UseProductName(c.productName);
    EXPECT_EQ(CommonUtils::IsVirtualMachine(), c.isVirtual == 1) << c.productName;
    const std::shared_ptr<TdcEnvData_t> env = CommonUtils::CreateEnvData();
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->isVirtual, c.isVirtual) << c.productName;
    // The record's pointer fields all start null; only isVirtual carries a value.
    EXPECT_EQ(env->context1, nullptr);
    EXPECT_EQ(env->context2, nullptr);
    EXPECT_EQ(env->reserved, nullptr);
    EXPECT_EQ(env->bluetoothContext, nullptr);
    EXPECT_EQ(env->usbContext, nullptr);
  }
}

TEST_F(EnvDataTest, AnUnreadableOrThrowingSourceIsNotVirtual) {
  // A missing product file gives an empty name, which is not virtual.
  ComponentSetDeviceInformationSources(root_ + "/os-release", root_ + "/missing");
  EXPECT_FALSE(CommonUtils::IsVirtualMachine());

  UseProductName("Virtual\n");
  // Confirms the file alone makes it virtual, so the false result below comes only from the
  // throwing provider.
  ASSERT_TRUE(CommonUtils::IsVirtualMachine());
  ComponentSetDeviceInformationProvider(&ThrowingProvider);
  EXPECT_FALSE(CommonUtils::IsVirtualMachine());
  EXPECT_EQ(CommonUtils::CreateEnvData()->isVirtual, 0);
  ComponentSetDeviceInformationProvider(nullptr);
  // With the provider cleared, the file is read again and the flag returns to 1.
  EXPECT_EQ(CommonUtils::CreateEnvData()->isVirtual, 1);
}

// The device API layer reads the record by position.
TEST(EnvDataLayoutTest, FieldOrder) {
  // Only the order is checked, with context1 at offset 0; sizes and padding between fields are
  // not.
  EXPECT_EQ(offsetof(TdcEnvData_t, context1), 0u);
  EXPECT_LT(offsetof(TdcEnvData_t, context1), offsetof(TdcEnvData_t, context2));
  EXPECT_LT(offsetof(TdcEnvData_t, context2), offsetof(TdcEnvData_t, reserved));
  EXPECT_LT(offsetof(TdcEnvData_t, reserved), offsetof(TdcEnvData_t, isVirtual));
  EXPECT_LT(offsetof(TdcEnvData_t, isVirtual), offsetof(TdcEnvData_t, bluetoothContext));
  EXPECT_LT(offsetof(TdcEnvData_t, bluetoothContext), offsetof(TdcEnvData_t, usbContext));
}

}  // namespace

}  // namespace env_data_test
