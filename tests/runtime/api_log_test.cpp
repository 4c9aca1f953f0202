/*
 * Tests the API log. It checks how CommonUtils renders LogArguments as text, the APIIO line bodies
 * written by LogApiIn, LogApiOut and LogBtInfo, and that nothing is rendered while logging is off.
 * It also checks how long arguments are cut or dropped at each level, and what InitializeLog
 * writes, refuses and creates. The ApiLogTest fixture points the local folder at a scratch folder;
 * each test turns file logging on with use_file and reads the written bodies back with bodies or
 * last_body.
 */
#include "runtime/api_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api_log_fixture.h"
#include "orvik/tilo2/callback_code.h"
#include "orvik/tilo2/error_status.h"
#include "orvik/tilo2/exceptions.h"
#include "orvik/tilo2/log.h"
#include "orvik/tilo2/object.h"
#include "orvik/tilo2/platform.h"
#include "runtime/device_information.h"
#include "runtime/result_codes.h"
#include "runtime/test_hooks.h"

namespace api_log_test {

using namespace tilo2::core;
using namespace Orvik::Tilo::Tilo2;

namespace {

// Used as the logged method on every line below.
constexpr char kMethod[] = "Orvik::Tilo::Tilo2::Printer::Printer::ConnectAsync";

// Counts its GetRuntimeClassName calls so a test can tell whether an object argument was rendered.
// The counter is mutable and atomic because the const getter bumps it.
class Named : public Object {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  String GetRuntimeClassName() const override {
    ++calls;
    return String(name_);
  }
  mutable std::atomic<int> calls{0};

 private:
  std::string name_;
};

TEST(ApiLogArgumentsTest, RenderedAsTheLineShowsThem) {
  const std::vector<uint8_t> bytes = {0x1B, 0x40};
  const std::vector<uint8_t> noBytes;
  const std::vector<int32_t> ints = {1, 255, 4096, -1};
  auto printer = std::make_shared<Named>("Orvik.Tilo.Tilo2.Printer.Printer");
  // An empty class name, which the table expects to be rendered as null.
  auto unnamed = std::make_shared<Named>("");
  struct Case {
    const char* name;
    LogArguments args;
    std::string text;
  };
  // The table's texts show the rules. Bytes print as uppercase hex, each followed by a space. Ints
  // print with at least two hex digits, and -1 shows as 0xFFFFFFFF. Pointers take sixteen digits.
  // An empty string, a nameless object and a null object all print as null. An enumeration value
  // without a member prints as its type's name.
  const Case cases[] = {
      {"target and timeout", {String("TCP:192.168.0.10"), 10000}, "(TCP:192.168.0.10, 10000)"},
      {"bytes, each followed by a space", {std::span<const uint8_t>(bytes)}, "(0x1B 0x40 )"},
      {"no bytes", {std::span<const uint8_t>(noBytes), 7}, "(, 7)"},
      {"ints, at least two digits",
       {std::span<const int32_t>(ints)},
       "(0x01 0xFF 0x1000 0xFFFFFFFF )"},
      {"null", {nullptr}, "(null)"},
      {"empty string is null", {String("")}, "(null)"},
      {"no arguments", {}, "()"},
      {"pointer", {Pointer{reinterpret_cast<const void*>(0xABCDEF)}}, "(0x0000000000ABCDEF)"},
      {"null pointer", {Pointer{nullptr}}, "(0x0000000000000000)"},
      {"enumeration member", {EnumArgument(CallbackCode::ErrorFailure)}, "(ErrorFailure)"},
      {"enumeration value without a member",
       {EnumArgument(static_cast<CallbackCode>(99))},
       "(Orvik.Tilo.Tilo2.CallbackCode)"},
      {"integers",
       {-5, int64_t{4294967296}, uint32_t{4000000000u}},
       "(-5, 4294967296, 4000000000)"},
      {"doubles, shortest round trip", {0.1, 1e21, -2.5}, "(0.1, 1e+21, -2.5)"},
      {"bools", {true, false}, "(true, false)"},
      {"object by its class name",
       {std::shared_ptr<const Object>(printer)},
       "(Orvik.Tilo.Tilo2.Printer.Printer)"},
      {"object without a name, null object",
       {std::shared_ptr<const Object>(unnamed), std::shared_ptr<const Object>()},
       "(null, null)"},
      {"text beyond ASCII", {String(u"caf\u00e9 \U0001F600")}, "(caf\xC3\xA9 \xF0\x9F\x98\x80)"},
  };
  for (const Case& c : cases) {
    // The UTF-8 form and the String form must both give the same text, the non-ASCII case
    // included.
    EXPECT_EQ(CommonUtils::FormatLogArgumentsUtf8(c.args), c.text) << c.name;
    EXPECT_EQ(CommonUtils::FormatLogArguments(c.args), String(c.text)) << c.name;
  }
}

TEST_F(ApiLogTest, LineBodiesOfEveryKind) {
  use_file();
  // The handle is rendered as sixteen lowercase hex digits in the third field of each line.
  const void* handle = LoggerHandle(0x1234ABCD);
  const LogArguments args = {String("TCP:192.168.0.10"), 10000};
  CommonUtils::LogApiIn(kLogApiEntry, handle, kMethod, args);
  // An exit line carries the result as lowercase hex (ErrFailure shows as a004820f), or 0 on
  // success. Entry and event lines leave that field empty.
  CommonUtils::LogApiOut(handle, kMethod, ErrorStatus::ErrFailure, args);
  CommonUtils::LogApiOut(handle, kMethod, 0, {});
  // kLogApiEvent marks the line "<<" instead of "->".
  CommonUtils::LogApiIn(kLogApiEvent, handle, "Orvik::Tilo::Tilo2::Printer::Printer::OnEvent",
                        {String("EventType->"), String("Disconnect")});
  // LogBtInfo writes a "-i" line with a null handle under the ConnectBtDeviceAsync name, with its
  // message placed before the arguments.
  CommonUtils::LogBtInfo("Bluetooth is paired.", {String("BT:00:01:90:aa:bb:cc")});
  const std::vector<std::string> expected = {
      "APIIO,->,000000001234abcd,,," + std::string(kMethod) + ",(TCP:192.168.0.10, 10000)",
      "APIIO,<-,000000001234abcd,,a004820f," + std::string(kMethod) + ",(TCP:192.168.0.10, 10000)",
      "APIIO,<-,000000001234abcd,,0," + std::string(kMethod) + ",()",
      "APIIO,<<,000000001234abcd,,,Orvik::Tilo::Tilo2::Printer::Printer::OnEvent,"
      "(EventType->, Disconnect)",
      "APIIO,-i,0000000000000000,,,Orvik::Tilo::Tilo2::CommonUtils::ConnectBtDeviceAsync,"
      "Bluetooth is paired.,(BT:00:01:90:aa:bb:cc)",
  };
  EXPECT_EQ(bodies(), expected);
}

// Rendering costs work a receipt's fifty calls should not pay while logging is off.
TEST_F(ApiLogTest, NothingIsRenderedWhileLoggingIsOff) {
  auto object = std::make_shared<Named>("Orvik.Tilo.Tilo2.Sample");
  const LogArguments args = {std::shared_ptr<const Object>(object)};
  // Counts how often the lazy argument builder runs.
  int built = 0;
  auto makeArgs = [&] {
    ++built;
    return args;
  };
  EXPECT_FALSE(CommonUtils::ApiLogWanted());
  CommonUtils::LogApiIn(kLogApiEntry, nullptr, kMethod, args);
  CommonUtils::LogApiOut(nullptr, kMethod, 0, args);
  CommonUtils::LogBtInfo("Bluetooth is paired.", args);
  CommonUtils::LoggerApiInWith(kLogApiEntry, nullptr, kMethod, makeArgs);
  CommonUtils::LoggerApiOutWith(nullptr, kMethod, 0, makeArgs);
  // Neither the eager calls nor the With forms rendered the object. The builder never ran, so with
  // logging off the With forms cost nothing beyond the check.
  EXPECT_EQ(object->calls.load(), 0);
  EXPECT_EQ(built, 0);

  use_file();
  EXPECT_TRUE(CommonUtils::ApiLogWanted());
  // Once logging is on, the builder runs once and the object's name is read once for the one line.
  CommonUtils::LoggerApiInWith(kLogApiEntry, nullptr, kMethod, makeArgs);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(object->calls.load(), 1);
  EXPECT_EQ(last_body(),
            "APIIO,->,0000000000000000,,," + std::string(kMethod) + ",(Orvik.Tilo.Tilo2.Sample)");
}

// Below the full level a line is cut; at the full level it is whole, except
// that the logger leaves out an argument text of 1024 bytes or more.
TEST_F(ApiLogTest, LongArgumentsAsEachLevelShowsThem) {
  const std::string header = "APIIO,->,0000000000000000,,," + std::string(kMethod);
  struct Case {
    size_t bytes;
    int level;
    bool whole;  // else: the arguments are left out at the full level, cut below it
  };
  // 200 bytes stay whole only at the full level 255. 4000 bytes are cut at level 0 and dropped at
  // level 255.
  for (const Case& c :
       {Case{200, 0, false}, Case{200, 255, true}, Case{4000, 0, false}, Case{4000, 255, false}}) {
    const std::vector<uint8_t> bytes(c.bytes, 0xA5);
    const LogArguments args = {std::span<const uint8_t>(bytes), String("tail")};
    const std::string text = CommonUtils::FormatLogArgumentsUtf8(args);
    // Each byte renders as "0xA5 " (5 characters), plus "(", ", tail" (6) and ")". For 200 bytes
    // that is 1 + 1000 + 6 + 1 = 1008, under the 1024 limit; for 4000 bytes it is 20008.
    ASSERT_EQ(text.size(), 1 + c.bytes * 5 + 6 + 1);
    const std::string whole = header + "," + text;
    use_file(c.level);
    CommonUtils::LogApiIn(kLogApiEntry, nullptr, kMethod, args);
    const std::string body = last_body();
    if (c.whole) {
      EXPECT_EQ(body, whole) << c.bytes;
    } else if (c.level == 255) {
      // At the full level an argument text of 1024 bytes or more is left out, leaving just the
      // header with no trailing comma.
      EXPECT_EQ(body, header) << c.bytes;
    } else {
      // Below the full level the line is cut to between 900 and 1024 bytes, and what remains must
      // be a prefix of the whole line.
      EXPECT_LT(body.size(), 1024u) << c.bytes;
      EXPECT_GT(body.size(), 900u) << c.bytes;
      EXPECT_EQ(whole.compare(0, body.size(), body), 0) << body;
    }
  }
}

// Supplies the OS and device name that the header lines show, once it is installed with
// ComponentSetDeviceInformationProvider.
std::shared_ptr<const DeviceInformation> TestInformation() {
  return std::make_shared<const DeviceInformation>(DeviceInformation{"Test OS 1", "Virtual"});
}

TEST_F(ApiLogTest, InitializeLogHandsTheHeaderValuesOn) {
  ComponentSetDeviceInformationProvider(&TestInformation);
  use_file();
  CommonUtils::InitializeLog();
  CommonUtils::LogApiIn(kLogApiEntry, nullptr, kMethod, {});
  // The provider is reset so that later tests see none.
  ComponentSetDeviceInformationProvider(nullptr);
  const std::vector<std::string> lines = split_lines(read_file(log_file_));
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[1], "SDK VERSION: Ver.2.7.0");
  EXPECT_EQ(lines[2], "DEVICE OS: Test OS 1");
  EXPECT_EQ(lines[4], "DEVICE NAME: Virtual");
  ASSERT_GT(lines[5].size(), std::string("STORAGE SIZE: ").size());
  // Everything after the 14-character "STORAGE SIZE: " prefix must be digits.
  EXPECT_EQ(lines[5].find_first_not_of("0123456789", 14), std::string::npos) << lines[5];
  EXPECT_EQ(CommonUtils::GetLocalFolderPath(), String(base_));
}

// The logger's header buffers hold 259 bytes and a terminator; a longer
// folder fails the caller (a device constructor) before it writes anything.
TEST_F(ApiLogTest, InitializeLogRefusesAFolderOf260Bytes) {
  use_file();
  // Paths of exactly 259 bytes (the most the header buffers hold) and 260 bytes (one too many).
  const std::string fits = FolderOfLength(base_, 259);
  const std::string tooLong = FolderOfLength(base_, 260);
  ASSERT_EQ(fits.size(), 259u);
  ASSERT_EQ(tooLong.size(), 260u);

  Platform::SetLocalFolder(String(tooLong));
  // SetLocalFolder keeps the long path as given; only InitializeLog refuses it.
  ASSERT_EQ(Platform::LocalFolder().utf8(), tooLong);
  try {
    CommonUtils::InitializeLog();
    ADD_FAILURE() << "a 260-byte folder was accepted";
  } catch (const RuntimeException& e) {
    EXPECT_EQ(e.HResult(), ErrorStatus::ErrFailure);
  }
  // The refusal comes before any line is written.
  EXPECT_TRUE(bodies().empty());

  Platform::SetLocalFolder(String(fits));
  EXPECT_NO_THROW(CommonUtils::InitializeLog());
}

// A program that starts devices but never logs leaves no folder behind; the
// first file written there (a log line, the settings file) makes it, private.
TEST_F(ApiLogTest, TheLocalFolderIsMadeByItsFirstWriteOnly) {
  ComponentSetDeviceInformationProvider(&TestInformation);
  // Logging is never turned on here, so neither InitializeLog nor a log call may create the folder
  // or its parent.
  const std::string silent = base_ + "/silent/app";
  Platform::SetLocalFolder(String(silent));
  CommonUtils::InitializeLog();
  CommonUtils::LogApiIn(kLogApiEntry, nullptr, kMethod, {});
  EXPECT_FALSE(std::filesystem::exists(base_ + "/silent"));

  const struct {
    const char* name;
    LogPeriod period;
    LogOutput output;
    const char* written;  // under the folder
  } writers[] = {
      {"log line", LogPeriod::Temporary, LogOutput::File, "Tilo2Log/Tilo2Log.txt"},
      {"settings file", LogPeriod::Permanent, LogOutput::Disable, "Tilo2LogSettings.ini"},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string folder = base_ + "/" + w.name + "/app";
    Platform::SetLocalFolder(String(folder));
    CommonUtils::InitializeLog();
    EXPECT_FALSE(std::filesystem::exists(folder));
    // Each row turns on one writer. File output logs a line; a permanent setting with output
    // disabled writes only the settings file. Either must create the folder at its first write.
    Log::SetLogSettings(w.period, w.output, String(), 0, 1, LogLevel::Normal);
    CommonUtils::LogApiIn(kLogApiEntry, nullptr, kMethod, {});
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + w.written));
    // The parent made under base_ must allow its owner alone.
    EXPECT_EQ(std::filesystem::status(base_ + "/" + w.name).permissions(),
              std::filesystem::perms::owner_all);
  }
  ComponentSetDeviceInformationProvider(nullptr);
}

}  // namespace

}  // namespace api_log_test
