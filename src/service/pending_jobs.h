#pragma once
// The jobs still waiting for their result: print and display jobs and the
// hybrid printer's operations, each sent as one request whose outcome comes
// later as a service event. Every such job gets exactly one result: the
// service's own, or one made here when the connection is given up (4..20,
// the lost link) or the job's bound passes (timeout + the reply bound). A
// result of the service that comes after one made here finds nothing.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/layer_namespaces.h"
#include "service/host_connection.h"
#include "service/request_messages.h"

namespace tilo2::core::service {

struct HandleBase;

// The operation of a job, as the hybrid printer's result slot names it; print
// and display jobs are print operations.
inline constexpr int32_t kJobPrint = 1;

// Registers a job before its request goes out: the result may arrive before
// the send returns. The bound counts from now. Returns the job's ticket, 0
// when it cannot be kept (the job then goes untracked, as before).
uint64_t AddPendingJob(TdevConnection_t* connection, const std::shared_ptr<HandleBase>& handle,
                       int32_t sequence, int32_t operation, int32_t timeoutMs,
                       const char* printJobId);
// After the send: a failed send forgets the job (its caller reports the
// failure, so no result follows); a job given up while it was being sent
// gets its result now.
void SettlePendingJob(uint64_t ticket, int sendResult);

// A taken job's result on its way to the app. Until it is dropped, after the
// result's call, the job still counts for its handle (DeviceJobCount), and
// EndDeviceJobs waits for it: a close that went ahead would leave the result
// with no record to reach.
class JobDelivery {
 public:
  explicit JobDelivery(uint64_t ticket) : ticket_(ticket) {}
  ~JobDelivery();
  JobDelivery(const JobDelivery&) = delete;
  JobDelivery& operator=(const JobDelivery&) = delete;

 private:
  uint64_t ticket_;
};
using JobDeliveryRef = std::shared_ptr<JobDelivery>;

// What a received result is to the jobs.
enum class JobMatch {
  kTaken,      // it ends a waiting job: deliver it
  kLate,       // it answers a job that already has its result: drop it
  kUntracked,  // no job of this client waits for it: deliver it as it is
};
// Takes the job a result answers: the one sent with that sequence number;
// else, for a service that does not echo sequence numbers, the oldest job of
// the device waiting for that operation. A taken job's *delivery is kept
// while its result is delivered (without one it ends at once).
JobMatch TakePendingJob(TdevConnection_t* connection, const char* deviceId, int32_t sequence,
                        int32_t operation, JobDeliveryRef* delivery = nullptr);

// The connection is given up: every job still waiting on it gets result now,
// before the owner hears of the loss.
void EndPendingJobs(TdevConnection_t* connection, int32_t result);

// Whether a job of the handle sent for operation still waits for its result.
bool DeviceJobWaiting(const void* handle, int32_t operation);
// A request the client sends without a job of its own (sequence, on the
// connection, for the device): its answer counts as late and reaches no one.
void ExpectNoAnswer(TdevConnection_t* connection, const std::string& deviceId, int32_t sequence);

// Jobs waiting now (tests).
int32_t PendingJobCount();
// How often a job timer was woken by another thread (tests).
int64_t JobTimerWakes();

// Takes the connection's next sequence number, has build(sequence, &message)
// make the message, registers the job and sends it under the send lock
// (waited for within the job's timeout, kClientErrBusy when still busy): the
// builder's failure translated, else the channel's result.
template <class Build>
int SendServiceJob(TdevConnection_t* connection, const std::shared_ptr<HandleBase>& handle,
                   int32_t operation, int32_t timeoutMs, const char* printJobId, Build&& build) {
  TdevBuffer_t* message = nullptr;
  const int32_t sequence = TdevNextSequence(connection);
  const int built = build(sequence, &message);
  const uint64_t ticket = built == kBuildOk ? AddPendingJob(connection, handle, sequence, operation,
                                                            timeoutMs, printJobId)
                                            : 0;
  const int sent = ConnectionSendBuilt(connection, built, message, timeoutMs);
  SettlePendingJob(ticket, sent);
  return sent;
}

}  // namespace tilo2::core::service
