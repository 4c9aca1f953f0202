#pragma once
// What Printer and HybridPrinter share around their device calls: the range
// of a model language, where a call is made from, the job a send takes, and
// their connect and disconnect.

#include <cstdint>
#include <memory>
#include <utility>

#include "api/connect_checks.h"
#include "api/printer/common_printer.h"
#include "device/command_list.h"
#include "device/device_types.h"
#include "device/printer_module.h"
#include "device/printer_operations.h"
#include "foundation/layer_namespaces.h"
#include "orvik/tilo2/async.h"
#include "orvik/tilo2/string.h"
#include "runtime/async_frame.h"
#include "runtime/device_frame.h"
#include "runtime/result_codes.h"

namespace tilo2::core::api {

// The error numbers of ErrParameter and ErrIllegalState.
inline constexpr ErrorNumber kPrinterErrParameter = 1;
inline constexpr ErrorNumber kPrinterErrIllegalState = 5;

// The device API's model languages (0 to 6).
inline constexpr int32_t kLastModelLang = 6;

// Where a call on the record is made (PrinterCallerThread): 0 a thread
// that may wait for the printer, else kCallerOwnThread or
// kCallerServiceCallback.
inline constexpr int kCallerOwnThread = 1;
inline constexpr int kCallerServiceCallback = 2;
inline int CallerThread(TdcPrinter_t* record) {
  return PrinterCallerThread(record, InCoreCallback());
}

// The threads a wait for an operation of the record would need, as it is
// connected at the call (RefuseWaitOn): a close. A send needs none of them:
// a direct one only queues its job, one through the device service only
// writes it.
inline ServingThreadSet ServingThreads(TdcPrinter_t* record) {
  return PrinterServingThreads(record);
}
// Those of a status query: a direct one runs on the connection's queue; one
// through the device service asks it over HTTP, on threads of its own, and
// needs no receive thread.
inline ServingThreadSet StatusServingThreads(TdcPrinter_t* record) {
  const ServingThreadSet threads = PrinterServingThreads(record);
  return threads.serviceReceive ? ServingThreadSet{} : threads;
}

// A send's job: what was added before the call, taken on the app's thread so
// that an Add or a clear that follows the call is not in it.
struct TakenJob {
  std::shared_ptr<CommandSnapshot> commands = std::make_shared<CommandSnapshot>();
  int taken = 0;  // the take's result; a released printer's job is empty
};
inline TakenJob TakeJob(TdcPrinter_t* record) {
  TakenJob job;
  if (record != nullptr) {
    job.taken = TakePrinterCommands(&record->commands.commandList, job.commands.get());
  }
  return job;
}

// A printer's ConnectAsync (ConnectDirectAsync): once connected, the
// CommonPrinter's interval takes effect (a value set while disconnected, or
// refused before).
template <class Kind, class Connect>
::Orvik::Tilo::Tilo2::IAsyncAction ConnectPrinterAsync(const DeviceFrame<Kind>& frame,
                                                       const ConnectMethod& method,
                                                       const CommonPrinter* common,
                                                       const ::Orvik::Tilo::Tilo2::String& target,
                                                       int32_t timeout, const ConnectWords& words,
                                                       Connect connect) {
  return ConnectDirectAsync(
      frame, method, target, timeout, words, std::move(connect),
      [common](TdcPrinter_t& record) { TdcSetInterval(&record, common->Interval()); });
}

// A printer's DisconnectAsync: work(record) on the pool. The close waits for
// the printer's own threads (and, over the device service, for replies read
// on a receive thread): started there it goes on once the handler returns,
// but a wait for it there would wait for itself. The threads are taken before
// the operation starts: its own close may end the handle.
template <class Kind, class Work>
::Orvik::Tilo::Tilo2::IAsyncAction DisconnectPrinterAsync(const DeviceFrame<Kind>& frame,
                                                          AsyncMethod method, Work work) {
  const ServingThreadSet threads = ServingThreads(frame.Handle());
  return RefuseWaitOn(frame.CallAsync(method, NoLogArguments, std::move(work)), threads);
}

}  // namespace tilo2::core::api
