/*
 * Tests that device information is read from an os-release file and a product name file given
 * through ComponentSetDeviceInformationSources. The OS name is unquoted and trimmed, both texts
 * are cut to 255 bytes without splitting a UTF-8 character, and the OS name falls back to the
 * kernel's name and release. Each test writes its source files into a fresh temporary directory,
 * and TearDown points the sources back to empty paths.
 */
#include "runtime/device_information.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/test_hooks.h"

namespace device_information_test {

using namespace tilo2::core;

namespace {

class DeviceInformationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X characters in place, so the pattern must be a writable array rather
    // than a literal.
    char pattern[] = "/tmp/tilo2-device-info-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // Clearing the sources keeps later tests from reading a directory that is deleted on the next
    // line.
    ComponentSetDeviceInformationSources("", "");
    std::filesystem::remove_all(root_);
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = root_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is used; binary mode keeps the newlines exactly as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string root_;
};

TEST_F(DeviceInformationTest, ReadsTrimsAndKeepsTheTexts) {
  // The value is double-quoted with escaped inner quotes; the expected text drops the outer quotes
  // and the backslashes.
  const std::string osRelease = Write(
      "os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 \\\"bookworm\\\"\"\n");
  // The leading spaces and the trailing newline are both trimmed away.
  const std::string product = Write("product_name", "  Virtual\n");
  ComponentSetDeviceInformationSources(osRelease, product);
  const auto information = GetDeviceInformation();
  EXPECT_EQ(information->operatingSystem, "Debian GNU/Linux 12 \"bookworm\"");
  EXPECT_EQ(information->systemProductName, "Virtual");

  // Read once: later changes to the sources are not seen.
  Write("product_name", "Other\n");
  // Comparing the shared pointers, not the texts, shows that the same object comes back.
  EXPECT_EQ(GetDeviceInformation(), information);
}

TEST_F(DeviceInformationTest, TextsAreCutTo255Bytes) {
  const std::string longName(300, 'x');
  // 254 ASCII bytes then a two-byte character: the cut backs off before it.
  const std::string accented = std::string(254, 'a').append("\xC3\xA9").append("tail");
  // Single quotes are also removed around the value.
  const std::string osRelease = Write("os-release", "PRETTY_NAME='" + accented + "'\n");
  const std::string product = Write("product_name", longName + "\n");
  ComponentSetDeviceInformationSources(osRelease, product);
  const auto information = GetDeviceInformation();
  // With plain ASCII there is no character to protect, so 300 bytes become exactly 255.
  EXPECT_EQ(information->systemProductName, std::string(255, 'x'));
  EXPECT_EQ(information->operatingSystem, std::string(254, 'a'));
}

TEST_F(DeviceInformationTest, UnreadableSources) {
  // No os-release (or one without PRETTY_NAME): the kernel's name and release.
  struct utsname names {};
  ASSERT_EQ(uname(&names), 0);
  const std::string kernel = std::string(names.sysname) + " " + names.release;
  // The product path is missing in both cases, so the product name is empty each time.
  for (const std::string& osRelease : {root_ + "/missing", Write("os-release", "NAME=x\n")}) {
    ComponentSetDeviceInformationSources(osRelease, root_ + "/missing");
    const auto information = GetDeviceInformation();
    EXPECT_EQ(information->operatingSystem, kernel);
    EXPECT_EQ(information->systemProductName, "");
  }
}

}  // namespace

}  // namespace device_information_test
