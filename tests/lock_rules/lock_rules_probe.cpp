// Compiled, never run, by lock_rules_probe.cmake: case 0 follows the lock
// rules of the records and must compile clean under -Wthread-safety
// -Wthread-safety-beta -Werror; every other case breaks one rule and must be
// rejected.

#include "device/device_types.h"
#include "device/display_module.h"
#include "device/keyboard_module.h"
#include "device/printer_access.h"
#include "engine/print_handle.h"
#include "foundation/lock_guard.h"

namespace tilo2::core {

void LockRulesProbe(TdcPrinter_t* printer, TdcKeyboard_t* keyboard, TdcLineDisplay_t* display,
                    PrintHandle_t* handle) {
#if TILO2_PROBE_CASE == 0
  {
    LockGuard lock(printer->stateLock);
    printer->mode = TDC_MODE_CLOSED;
  }
  {
    LockGuard lock(printer->intervalLock);
    printer->interval = 1000;
  }
  {
    PrinterOperation operation(printer);
    printer->transaction = 0;
  }
  {
    LockGuard lock(keyboard->stateLock);
    keyboard->device = nullptr;
  }
  {
    LockGuard lock(display->stateLock);
    display->link = {};
  }
  {
    LockGuard lock(handle->asbLock);
    handle->rawAsb[0] = 0xFF;
  }
  {
    PrinterOperation operation(printer);
    printer->commands.ops = nullptr;
  }
  {
    LockGuard lock(printer->settings->portTypeLock);
    printer->settings->portType = TDC_PORT_TCP;
  }
  {
    LockGuard lock(device::displayCommandListLock);
    display->commands = nullptr;
  }
#elif TILO2_PROBE_CASE == 1
  printer->mode = TDC_MODE_CLOSED;  // a printer's mode without its state lock
#elif TILO2_PROBE_CASE == 2
  keyboard->mode = TDC_MODE_CLOSED;  // a peripheral's mode without its state lock
#elif TILO2_PROBE_CASE == 3
  printer->interval = 1000;  // the interval without intervalLock
#elif TILO2_PROBE_CASE == 4
  {
    PrinterOperation operation(printer);
    operation.Unlock();
    printer->transaction = 0;  // the transaction marker after the operation let go
  }
#elif TILO2_PROBE_CASE == 5
  {
    // The operation lock is not the state lock.
    PrinterOperation operation(printer);
    printer->link = {};
  }
#elif TILO2_PROBE_CASE == 6
  display->link = {};  // a display's backend link without its state lock
#elif TILO2_PROBE_CASE == 7
  handle->rawAsb[0] = 0xFF;  // the engine's status bytes without asbLock
#elif TILO2_PROBE_CASE == 8
  printer->commands.ops = nullptr;  // a printer's operation table outside an operation
#elif TILO2_PROBE_CASE == 9
  printer->settings->portType = TDC_PORT_TCP;  // the port type without its lock
#elif TILO2_PROBE_CASE == 10
  display->commands = nullptr;  // a display's command list without the list lock
#endif
  (void)printer;
  (void)keyboard;
  (void)display;
  (void)handle;
}

}  // namespace tilo2::core
