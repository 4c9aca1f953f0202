// The hybrid printer record's life, its registry, the paper-state accessors,
// connect and disconnect on either backend and the status query.
//
// As for printers, every operation that reaches a backend runs under the
// record's operation mutex, and the backend state is published only once a
// connect fully succeeded. The paper fields have their own leaf locks, which
// results and events take on backend threads; none is held across a
// backend call or an app callback.

#include "device/hybrid_module.h"

#include "device/client.h"
#include "device/code_tables.h"
#include "device/command_list.h"
#include "device/conn_listener.h"
#include "device/hybrid_access.h"
#include "device/hybrid_backend.h"
#include "device/printer_access.h"
#include "device/printer_kind.h"
#include "device/printer_status.h"
#include "device/registry.h"
#include "device/service_connect.h"
#include "device/target.h"
#include "engine/builder_ops.h"
#include "engine/builder_records.h"
#include "engine/engine_ops.h"
#include "engine/hybrid_ops.h"
#include "engine/shared_connection.h"
#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "service/device_service.h"

namespace tilo2::core::device {

namespace {

// The only model text the direct backend reports; HybridDirectModel ignores its record argument
// and answers this for every record.
constexpr const char* kDirectModel = "RP-X5E";

// Device-service results of the buffer clear that count as success: done,
// timed out, device busy.
constexpr int kClearTimeout = 3;
constexpr int kClearBusy = 46;

// Each row pairs a stored value with its device-service and print-engine values, as the header's
// tables describe; the operations pass app values to IsListed against these tables.
constexpr TdcCodeMap_t kPaperTypeRows[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {-2, 0, 0}};
constexpr TdcCodeMap_t kMicrFontRows[] = {{0, 0, 0}, {1, 1, 1}, {-2, 0, 0}};
constexpr TdcCodeMap_t kFortyColumnRows[] = {{1, 1, 1}, {0, 0, 0}, {-2, 1, 1}};
constexpr TdcCodeMap_t kForceRows[] = {{1, 1, 1}, {0, 0, 0}};
constexpr TdcCodeMap_t kMethodRows[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2},
                                        {3, 3, 3}, {4, 4, 4}, {5, 5, 5}};

// A record's registry key is the key of its current printer state, so TdcFindHybridPrinter matches
// a record by what its published backend state holds.
const void* HybridKey(void* record) {
  return ReadPrinterState(static_cast<TdcPrinter_t*>(record)).Key();
}

// Never destroyed: callbacks may still look records up while the process exits.
DeviceRegistry<TdcPrinter_t>& HybridRegistry() {
  // A function-local static is initialised once, even when the first calls race; the object is
  // never deleted, so no destructor runs at exit.
  static auto* registry = new DeviceRegistry<TdcPrinter_t>(&HybridKey);
  return *registry;
}

// kStoredNone is the value EnsurePaperSupport treats as not learned, so the next operation that
// needs the units asks the printer again. If supportLock cannot be taken, nothing changes and
// nothing is reported.
void ForgetPaperSupport(TdcPrinter_t* record) {
  LockGuard lock(record->supportLock);
  if (lock) record->paperSupport = kStoredNone;
}

// Paper type, insertion mode and the applied sides after a connect or a
// disconnect; the inserted paper survives both.
void StartPaperState(TdcPrinter_t* record) {
  {
    // paperLock guards paperType, insertedPaper and both applied sides. The inner block releases
    // it before TdcSetInsertionMode takes insertionLock, so the two locks are never held together
    // here.
    LockGuard lock(record->paperLock);
    if (lock) {
      // Receipt is selected after each connect and disconnect, so a send after a reconnect makes
      // no paper switch until the app selects a paper again.
      record->paperType = TDC_PAPER_RECEIPT;
      // Zeroed sides mean that a later send which reaches the side check in TdcGetPaperSwitchFlag
      // switches the paper first.
      record->slipApplied = 0;
      record->endorseApplied = 0;
    }
  }
  TdcSetInsertionMode(record, TDC_INSERTION_NONE);
}

const char* HybridDirectModel(const TdcPrinter_t*) { return kDirectModel; }

// Learns the units the print handle knows, then registers the callbacks.
int AttachHybridDirect(TdcBackendEnv_t*, TdcPrinter_t* record, PrintHandle_t* handle) {
  // TakePaperSupport returns false only for kStatusFlagsUnknown, and then paperSupport is left as
  // it was.
  if (!TakePaperSupport(record, handle->paperSupport.load())) {
    // Learned later, when an operation needs it.
    log_error_line("ERROR", kEngineSource, __LINE__);
  }
  const int registered = TdcSetHybridDirectCallbacks(handle);
  // A failed registration also forgets the units learned above, so no stale support bits stay
  // behind for the next attach.
  if (registered != 0) ForgetPaperSupport(record);
  return registered;
}

// Device-service connect; every failing step undoes the earlier ones.
int ConnectHybridService(TdcEnvData_t* env, TdcPrinter_t* record, const TdcTarget_t& target,
                         int32_t portType, int32_t timeoutMs, PrinterStateCopy* state) {
  ScopedBackendEnv backendEnv(portType, TDC_MODE_SERVICE, env);
  ServiceLink link(backendEnv.get());
  // A failed connect returns its own code, because nothing has been learned yet that would need
  // forgetting.
  if (const int connected = link.Connect(target.address, portType, timeoutMs); connected != 0) {
    return connected;
  }
  // GetSystemVersion fills the three bytes in the order TdcSetPaperSupport takes them: endorse,
  // validation, MICR.
  uint8_t units[3] = {0, 0, 0};
  // Within what is left of the connect's limit, like every later step.
  if (const int asked = Client().GetSystemVersion(target.address, units, link.Left()); asked != 0) {
    // A client timeout maps to TDC_ERR_TIMEOUT and any other client failure maps to
    // TDC_ERR_CONNECT. paperSupport is not touched yet, so Undo alone is enough.
    return link.Undo(asked == kClientErrTimeout ? TDC_ERR_TIMEOUT : TDC_ERR_CONNECT);
  }
  // Each nonzero byte sets its bit, so units {1, 0, 1} store kSupportEndorse | kSupportMicr, which
  // is 0x5.
  TdcSetPaperSupport(record, units[0], units[1], units[2]);
  // Every failure from here on forgets the units it learned.
  const auto fail = [&](int code) {
    ForgetPaperSupport(record);
    return link.Undo(code);
  };
  if (const int watched = TdcSetConnectionCallbacks(link.connection()); watched != 0) {
    return fail(watched);
  }
  void* device = nullptr;
  // This failure forgets the units and returns the open code as it is, without going through
  // link.Undo.
  if (const int opened = link.Open(target.deviceId, kDeviceHybridPrinter, &device); opened != 0) {
    ForgetPaperSupport(record);
    return opened;
  }
  auto* printer = static_cast<TdevPrinterHandle_t*>(device);
  // The listener is keyed by the record. TdcRemoveConnectionListener(record) takes it off again on
  // each later failure and in TdcDestroyHybridPrinter.
  const int listened =
      TdcAddConnectionListener(link.connection(), record, &TdcOnHybridConnectionEvent);
  if (listened != 0) return fail(listened);
  const int registered = TdcSetHybridServiceCallbacks(printer);
  // From here on, each failure removes the listener before fail runs Undo, so the listener does
  // not outlive a connect that failed.
  if (registered != 0) {
    TdcRemoveConnectionListener(record);
    return fail(registered);
  }
  // The clear runs within link.Left(), the remaining budget. A result of 0, kClearTimeout or
  // kClearBusy lets the connect go on, and only then is *state written. No failure path writes
  // *state.
  const int cleared = Client().HybridClearBufferSync(backendEnv.get(), printer, link.Left());
  if (cleared != 0 && cleared != kClearTimeout && cleared != kClearBusy) {
    log_error_line("ERROR", kHybridSource, __LINE__);
    TdcRemoveConnectionListener(record);
    return fail(TDC_ERR_CONNECT);
  }
  *state = PrinterStateCopy::Service(link.connection(), printer);
  return TDC_SUCCESS;
}

// Ends a pending wait for a sheet, then gives the hybrid share back.
int CloseDirect(TdcBackendEnv_t* env, PrintHandle_t* handle) {
  return TiloCloseHybridPrinter(env, handle);
}

void Disconnected(TdcPrinter_t* record) {
  // Run after a disconnect: it resets the paper type, the applied sides and the insertion mode and
  // keeps insertedPaper. It then forgets the units, so the next connect learns them anew.
  StartPaperState(record);
  ForgetPaperSupport(record);
}

TdcStatus_t HybridDirectStatus(TdcBackendEnv_t* env, TdcPrinter_t* record, PrintHandle_t* handle) {
  uint32_t flags = 0;
  // When the backend status call fails, the caller gets a fresh TdcNewStatus record instead of one
  // built from the flags.
  if (TiloGetHybridStatus(env, handle, &flags) != 0) return TdcNewStatus();
  return TdcMakeHybridStatus(record, flags);
}

// The third argument is unused; only the status word feeds TdcMakeHybridServiceStatus.
TdcStatus_t HybridServiceStatus(TdcPrinter_t* record, uint32_t word, int32_t) {
  return TdcMakeHybridServiceStatus(record, word);
}

// These are the hooks that ConnectPrinterKind, DisconnectPrinterKind and GetPrinterKindStatus are
// given for the hybrid kind, in PrinterKindInfo's field order; the first one is null.
constexpr PrinterKindInfo kHybridKind{
    nullptr,
    &HybridDirectModel,
    kSharedUserHybrid,
    &AttachHybridDirect,
    &CloseDirect,
    &ConnectHybridService,
    &StartPaperState,
    &Disconnected,
    &HybridDirectStatus,
    &HybridServiceStatus,
    &EndServiceSheetWaits,
};

}  // namespace

// These wrap the row arrays for the header's extern declarations.
const CodeTable kPaperTypeTable{kPaperTypeRows};
const CodeTable kMicrFontTable{kMicrFontRows};
const CodeTable kFortyColumnTable{kFortyColumnRows};
const CodeTable kForceTable{kForceRows};
const CodeTable kMethodTable{kMethodRows};

// ---- Paper-state helpers ------------------------------------------

void SetAppliedSides(TdcPrinter_t* record, int32_t slip, int32_t endorse) {
  LockGuard lock(record->paperLock);
  // If the lock fails, both sides stay as they were and the caller is not told.
  if (!lock) return;
  record->slipApplied = slip;
  record->endorseApplied = endorse;
}

// Unlike StartPaperState, this also zeroes insertedPaper and leaves paperType as it is.
void ResetPaperState(TdcPrinter_t* record) {
  {
    LockGuard lock(record->paperLock);
    if (lock) {
      record->slipApplied = 0;
      record->endorseApplied = 0;
      record->insertedPaper = 0;
    }
  }
  // The insertion mode is set only after paperLock has been released.
  TdcSetInsertionMode(record, TDC_INSERTION_NONE);
}

// ---- Record life and registry ---------------------------------------------------------

int TdcCreateHybridPrinter(int32_t modelLang, TdcPrinter_t** out) {
  const int created = NewPrinterRecord(kStoredNone, modelLang, out);
  // A new record starts with its units not learned, so the first operation that needs them queries
  // the printer.
  if (created == TDC_SUCCESS) ForgetPaperSupport(*out);
  return created;
}

int TdcDestroyHybridPrinter(TdcPrinter_t* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  // The listener goes first, so no connection event reaches the record while Retire waits for
  // holds and frees it with DeletePrinterRecord.
  TdcRemoveConnectionListener(record);
  HybridRegistry().Retire(record, &DeletePrinterRecord);
  return TDC_SUCCESS;
}

void TdcRegisterHybridPrinter(TdcPrinter_t* record) {
  if (record != nullptr) HybridRegistry().Register(record);
}

void TdcUnregisterHybridPrinter(TdcPrinter_t* record) {
  if (record != nullptr) HybridRegistry().Unregister(record);
}

// A non-null result is held and must be given back with ReleaseHybridPrinter.
TdcPrinter_t* TdcFindHybridPrinter(const void* handle) { return HybridRegistry().Find(handle); }

void ReleaseHybridPrinter(TdcPrinter_t* record) {
  if (record != nullptr) HybridRegistry().Release(record);
}

bool HoldHybridPrinter(TdcPrinter_t* record) {
  // The result is false for a null record or when the registry refuses the hold; only a true
  // result needs a ReleaseHybridPrinter.
  return record != nullptr && HybridRegistry().Hold(record);
}

// ---- Paper state accessors -------------------------------------------------------------

int TdcSetPaperType(TdcPrinter_t* record, int32_t paperType) {
  if (record == nullptr) return TDC_ERR_PARAM;
  LockGuard lock(record->paperLock);
  if (!lock) return TDC_ERR_FAILURE;
  // Any value is stored here; TdcSelectPaperType checks it against kPaperTypeTable and the units
  // before calling.
  record->paperType = paperType;
  return TDC_SUCCESS;
}

int32_t TdcGetPaperType(TdcPrinter_t* record) {
  if (record == nullptr) return 1;
  LockGuard lock(record->paperLock);
  return record->paperType;
}

int TdcSetInsertedPaper(TdcPrinter_t* record, int32_t paperType) {
  if (record == nullptr) return TDC_ERR_PARAM;
  LockGuard lock(record->paperLock);
  if (!lock) return TDC_ERR_FAILURE;
  // insertedPaper survives connect and disconnect; only ResetPaperState and a successful paper
  // switch in the send change it.
  record->insertedPaper = paperType;
  return TDC_SUCCESS;
}

int32_t TdcGetInsertedPaper(TdcPrinter_t* record) {
  if (record == nullptr) return 1;
  LockGuard lock(record->paperLock);
  return record->insertedPaper;
}

int TdcSetInsertionMode(TdcPrinter_t* record, int32_t mode) {
  if (record == nullptr) return TDC_ERR_PARAM;
  // insertionLock is separate from paperLock, so callers such as TdcGetPaperSwitchFlag read the
  // mode before they take paperLock.
  LockGuard lock(record->insertionLock);
  if (!lock) return TDC_ERR_FAILURE;
  record->insertionMode = mode;
  return TDC_SUCCESS;
}

int32_t TdcGetInsertionMode(TdcPrinter_t* record) {
  if (record == nullptr) return 1;
  LockGuard lock(record->insertionLock);
  return record->insertionMode;
}

bool TakePaperSupport(TdcPrinter_t* record, uint32_t handleSupport) {
  // kStatusFlagsUnknown means the handle has not learned its units yet; in that case the stored
  // bits are kept.
  if (handleSupport == kStatusFlagsUnknown) return false;
  // Each flag becomes a 0 or 1 argument, and TdcSetPaperSupport rebuilds the same bits; for
  // example, 0x6 gives (0, 1, 1).
  TdcSetPaperSupport(record, (handleSupport & kSupportEndorse) != 0 ? 1 : 0,
                     (handleSupport & kSupportValidation) != 0 ? 1 : 0,
                     (handleSupport & kSupportMicr) != 0 ? 1 : 0);
  return true;
}

int TdcSetPaperSupport(TdcPrinter_t* record, uint8_t endorse, uint8_t validation, uint8_t micr) {
  if (record == nullptr) return TDC_ERR_PARAM;
  // Any nonzero byte counts as present, so (2, 0, 9) stores 0x5.
  int32_t bits = 0;
  if (endorse != 0) bits |= kSupportEndorse;
  if (validation != 0) bits |= kSupportValidation;
  if (micr != 0) bits |= kSupportMicr;
  LockGuard lock(record->supportLock);
  if (!lock) return TDC_ERR_FAILURE;
  // All the bits are replaced at once, so kStoredNone is gone after any successful set.
  record->paperSupport = bits;
  return TDC_SUCCESS;
}

int32_t TdcGetPaperSupport(TdcPrinter_t* record) {
  if (record == nullptr) return 1;
  LockGuard lock(record->supportLock);
  return record->paperSupport;
}

int TdcQueryPaperSupport(TdcEnvData_t* env, TdcPrinter_t* record) {
  if (record == nullptr) return TDC_ERR_PARAM;
  PrinterOperation operation(record);
  const PrinterStateCopy& state = operation.Snapshot();
  const HybridBackend* backend = HybridBackendOf(state.mode);
  // The snapshot is taken whether or not the lock was gained, but it is used only when Locked() is
  // true. A missing backend or handle also gives TDC_ERR_ILLEGAL.
  if (!operation.Locked() || backend == nullptr || !state.HasHandle()) return TDC_ERR_ILLEGAL;
  uint32_t support = 0;
  // Unlike EnsurePaperSupport, this does not pass the answered word to TakePaperSupport.
  return backend->querySupport(env, record, state, &support) == 0 ? TDC_SUCCESS : TDC_ERR_ILLEGAL;
}

// ---- Connect and disconnect -------------------------------------------------------

int TdcConnectHybridPrinter(TdcEnvData_t* env, TdcPrinter_t* record, const char* target,
                            int32_t timeoutMs) {
  // The target and timeout are checked before any lock is taken; ValidConnectTimeout decides which
  // timeouts are accepted.
  if (record == nullptr || target == nullptr || !ValidConnectTimeout(timeoutMs)) {
    return TDC_ERR_PARAM;
  }
  return ConnectPrinterKind(kHybridKind, env, record, target, timeoutMs);
}

int TdcDisconnectHybridPrinter(TdcEnvData_t* env, TdcPrinter_t* record) {
  // Unlike connect, nothing is checked here before DisconnectPrinterKind.
  return DisconnectPrinterKind(kHybridKind, env, record);
}

// ---- Status ------------------------------------------------------------------------------

ConnectionRead ReadHybridPrinterConnection(TdcPrinter_t* record) {
  return ReadRecordConnection<PrinterRecordKind>(record);
}

TdcStatus_t TdcGetHybridPrinterStatus(TdcEnvData_t* env, TdcPrinter_t* record) {
  return GetPrinterKindStatus(kHybridKind, env, record);
}

}  // namespace tilo2::core::device
