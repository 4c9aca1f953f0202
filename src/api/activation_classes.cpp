// The library's table of activatable classes and the entry point that looks a
// class up in it. It names every public class's factory, so it lives above
// them all rather than in the runtime layer they build on.

#include <new>
#include <string_view>

#include "api/barcode_scanner/barcode_scanner_internal.h"
#include "api/commbox/commbox_internal.h"
#include "api/discovery/discovery_internal.h"
#include "api/keyboard/keyboard_internal.h"
#include "api/line_display/line_display_internal.h"
#include "api/printer/hybrid_printer_internal.h"
#include "api/printer/printer_internal.h"
#include "api/simple_serial/simple_serial_internal.h"
#include "orvik/tilo2/exceptions.h"
#include "runtime/activation.h"

namespace tilo2::core::api {

namespace {

using ::Orvik::Tilo::Tilo2::IActivationFactory;

IActivationFactory* MakeStaticClassFactory() { return new ActivationFactory(); }

struct ActivatableClass {
  std::u16string_view name;  // full runtime class name
  IActivationFactory* (*makeFactory)();
};

// Every activatable class of the library. Each class adds its row here, with
// a function that makes its factory.
constexpr ActivatableClass kActivatableClasses[] = {
    {u"Orvik.Tilo.Tilo2.ErrorStatus", &MakeStaticClassFactory},
    {u"Orvik.Tilo.Tilo2.Log", &MakeStaticClassFactory},
    {u"Orvik.Tilo.Tilo2.Printer.Printer", &MakePrinterFactory},
    {u"Orvik.Tilo.Tilo2.Printer.HybridPrinter", &MakeHybridPrinterFactory},
    {u"Orvik.Tilo.Tilo2.LineDisplay.LineDisplay", &MakeLineDisplayFactory},
    {u"Orvik.Tilo.Tilo2.Discovery.Discovery", &MakeDiscoveryFactory},
    {u"Orvik.Tilo.Tilo2.Discovery.FilterOption", &MakeFilterOptionFactory},
    {u"Orvik.Tilo.Tilo2.Keyboard.Keyboard", &MakeKeyboardFactory},
    {u"Orvik.Tilo.Tilo2.BarcodeScanner.BarcodeScanner", &MakeBarcodeScannerFactory},
    {u"Orvik.Tilo.Tilo2.SimpleSerial.SimpleSerial", &MakeSimpleSerialFactory},
    {u"Orvik.Tilo.Tilo2.CommBox.CommBox", &MakeCommBoxFactory},
};

}  // namespace

}  // namespace tilo2::core::api

extern "C" {

int32_t DllGetActivationFactory(const char16_t* activatableClassId,
                                Orvik::Tilo::Tilo2::IActivationFactory** factory) {
  namespace api = ::Orvik::Tilo::Tilo2;
  if (factory == nullptr) return api::kEPointer;
  *factory = nullptr;
  if (activatableClassId == nullptr) return api::kEPointer;
  const std::u16string_view name(activatableClassId);
  for (const auto& entry : tilo2::core::kActivatableClasses) {
    if (entry.name != name) continue;
    try {
      *factory = entry.makeFactory();
    } catch (const std::bad_alloc&) {
      return api::kEOutOfMemory;
    } catch (...) {
      return api::kEFail;
    }
    return api::kSOk;
  }
  return api::kEClassNotAvailable;
}
}
