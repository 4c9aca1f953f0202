#pragma once
// Shared by the tests of the Keyboard, BarcodeScanner and SimpleSerial
// classes: a device-service emulator offering one device of each kind on the
// test's own address and targets; the outcome of an operation and the
// recorders of what handlers saw come from tests/support/async_result.h.
//
// Addresses (io_test::address): 5800-5999.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "../io/io_test_support.h"
#include "../service/service_emulator_support.h"
#include "../support/async_result.h"
#include "orvik/tilo2/async.h"
#include "orvik/tilo2/device.h"
#include "orvik/tilo2/error_status.h"
#include "orvik/tilo2/exceptions.h"
#include "service_emulator.h"

namespace input_test {

using namespace ::Orvik::Tilo::Tilo2;
using namespace std::chrono_literals;
using io_test::Eventually;

constexpr auto kDeadline = std::chrono::seconds(30);

// The emulator on address n with a keyboard "k1", a scanner "s1" and a simple
// serial device "r1".
inline std::unique_ptr<service_emulator::ServiceEmulator> StartService(int n) {
  auto e = service_test::startServiceEmulator(n);
  if (!e) return e;
  e->setDevice("k1", service_emulator::Device{"type_keyboard", 0, 0, ""});
  e->setDevice("s1", service_emulator::Device{"type_scanner", 0, 0, ""});
  e->setDevice("r1", service_emulator::Device{"type_simple_serial", 0, 0, ""});
  return e;
}

inline String Target(int n, const char* id) {
  return String("TCP:" + io_test::address(n) + "[" + id + "]");
}

using test_support::HResultOf;
using test_support::RecordConnectionEvents;
using test_support::Recorder;
using test_support::ResultOf;

}  // namespace input_test
