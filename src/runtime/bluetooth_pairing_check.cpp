/*
 * Connects to a Bluetooth target by checking that its address is among the paired serial-port
 * devices. It acts only on a target holding "BT:". AddressKey normalises the target's address and
 * each device's address before they are compared. The system query runs on the pool, and a
 * continuation picks the matching device, logs the outcome and opens that device's serial service.
 * A final continuation passes the result through the filter given kErrConnectNumber, and a target
 * without the marker gets an already completed action.
 */
#include "runtime/bluetooth_pairing_check.h"

#include <memory>
#include <string>
#include <vector>

#include "runtime/api_log.h"
#include "runtime/async_frame.h"
#include "runtime/bluetooth_pairing.h"
#include "runtime/result_codes.h"
#include "runtime/run_async.h"

namespace tilo2::core::runtime::CommonUtils {

namespace {

using ::Orvik::Tilo::Tilo2::IAsyncAction;
using ::Orvik::Tilo::Tilo2::IAsyncOperation;
using ::Orvik::Tilo::Tilo2::String;

constexpr std::u16string_view kBluetoothPrefix = u"BT:";
constexpr char kPairedText[] = "Bluetooth is paired.";
constexpr char kNotPairedText[] = "Bluetooth isn't paired.";

// Only ASCII a–z are shifted; every other character passes unchanged.
char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

// Addresses compare upper-cased and without separators: the app may write
// "00:01:90:aa:bb:cc" where the system reports "000190AABBCC".
std::u16string AddressKey(std::u16string_view address, bool dropColons) {
  std::u16string key;
  key.reserve(address.size());
  for (const char16_t c : address) {
    // With dropColons true, "ab:cd" becomes "ABCD"; device addresses come in with it false and
    // keep any colons.
    if (dropColons && c == u':') continue;
    key.push_back(UpperAscii(c));
  }
  return key;
}

IAsyncAction CompletedAction() {
  auto state = std::make_shared<IAsyncAction::State>();
  // The state is started and given its value before it is wrapped, so a caller's get or then finds
  // it already complete.
  state->TryStart();
  state->SetValue({});
  return IAsyncAction(state);
}

}  // namespace

IAsyncAction ConnectBtDeviceAsync(const String& target) {
  const std::u16string text(target.u16());
  const size_t prefix = text.find(kBluetoothPrefix);
  if (prefix == std::u16string::npos) return CompletedAction();
  std::u16string address = text;
  // This removes the first "BT:" wherever it occurs, so any text before it stays in the address:
  // "BT:11:22" becomes "11:22".
  address.erase(prefix, kBluetoothPrefix.size());
  const std::u16string wanted = AddressKey(address, true);

  // The query starts on the pool, so whatever the service throws reaches the filter.
  auto query = RunAsync([] { return BluetoothPairing()->FindPairedSerialPortDevices(); });
  auto opened = query.then(
      [target, wanted](const IAsyncOperation<std::vector<PairedSerialPortDevice>>& found) {
        // get() rethrows a failed query here, so neither log line is written.
        const std::vector<PairedSerialPortDevice> devices = found.get();
        for (const PairedSerialPortDevice& device : devices) {
          if (AddressKey(device.address.u16(), false) != wanted) continue;
          LogBtInfo(kPairedText, {target});
          return BluetoothPairing()->OpenSerialService(device.id);
        }
        LogBtInfo(kNotPairedText, {target});
        // This is reached only when no device's key matched, and only after the not-paired line is
        // written.
        throw MakeException(kErrConnectNumber);
      });
  return opened.then(Tilo2ObserveException<void>{kErrConnectNumber});
}

}  // namespace tilo2::core::runtime::CommonUtils
