// Jobs sent while a storm drops the links: the service writes results on
// links the storm resets, and a service that sends again what its client
// missed brings each of them after the reconnect. Every job the service read
// ends Success, once; none is left to its bound, none comes twice. Against a
// service that refuses the empty session its own connect made for a link and
// one that takes it. End to end against the service emulator.
//
// Addresses (io_test::address): 127.0.157.1-10.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_kinds.h"
#include "link_storm.h"

namespace replayed_jobs_test {
namespace {

using namespace ::Orvik::Tilo::Tilo2;
using namespace ::device_kinds;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::RecordConnectionEvents;
using test_support::Recorder;
using test_support::ResultOf;

constexpr int kBase = 157 * 256;  // 127.0.157.0
constexpr auto kDeadline = 30s;

// The storm (LinkStorm), and 8 jobs 40 ms apart from its start.
constexpr int kDrops = LinkStorm::kDrops;
constexpr int kJobs = 8;
constexpr auto kJobPeriod = 40ms;
// A result that never comes ends the job at 5 s + 1 s, well within the run.
constexpr int32_t kJobTimeoutMs = 5000;
constexpr int32_t kReplyBoundMs = 1000;

// What became of one run's jobs.
struct Tally {
  int handedOver = 0;  // SendDataAsync completed: a result is owed
  int sendFailed = 0;
  int read = 0;  // the service read them
  int success = 0;
  int timeout = 0;
  int other = 0;    // results of any other code
  int missing = 0;  // owed, and no result came
  int doubled = 0;  // results beyond the jobs handed over
  int ended = 0;    // the session ended (one Disconnect)

  void Add(const Tally& t) {
    handedOver += t.handedOver;
    sendFailed += t.sendFailed;
    read += t.read;
    success += t.success;
    timeout += t.timeout;
    other += t.other;
    missing += t.missing;
    doubled += t.doubled;
    ended += t.ended;
  }
};

// One run: a printer of its own on host n, the storm, its jobs during it.
Tally JobsDuringStorm(service_emulator::ServiceEmulator& e, int n, int run) {
  Tally t;
  // A printer of its own each run: a session lost in one run holds its
  // printer for the service's reconnect window.
  const std::string id = "p" + std::to_string(run);
  auto printer = prn::Printer::Create(prn::Series::RP_S3, prn::ModelLang::Ank);
  auto results = std::make_shared<Recorder<CallbackCode>>();
  const EventToken token = printer->Received(
      [results](const auto&, const std::shared_ptr<const prn::ReceivedEventArgs>& args) {
        results->Add(args->Code());
      });
  auto events = RecordConnectionEvents(*printer);
  EXPECT_EQ(ResultOf(printer->ConnectAsync(ServiceTarget(n, id), 10000)), 0);
  const auto start = Clock::now();
  LinkStorm::Start(e);
  auto disconnects = [&] {
    const auto all = events->All();
    return static_cast<int>(std::count(all.begin(), all.end(), ConnectionEvent::Disconnect));
  };
  for (int job = 0; job < kJobs; ++job) {
    std::this_thread::sleep_until(start + job * kJobPeriod);  // the jobs' pace, not a wait
    printer->ClearCommandBuffer();
    printer->AddText(String("job " + std::to_string(job) + "\n"));
    // Refused while the link is being opened again: sent again once the
    // link changed, so that each job goes out during the storm.
    for (;;) {
      const size_t seen = events->Size();
      const int32_t sent = ResultOf(printer->SendDataAsync(kJobTimeoutMs));
      if (sent == 0) {
        ++t.handedOver;
        break;
      }
      if (sent != ErrorStatus::ErrConnect || disconnects() > 0 ||
          !events->WaitFor(seen + 1, kDeadline)) {
        ++t.sendFailed;
        break;
      }
    }
  }
  EXPECT_TRUE(e.waitForLinkDrops((run + 1) * kDrops, kDeadline));
  // Every job owed a result gets one within its bound; a later one would be
  // a second.
  results->WaitFor(static_cast<size_t>(t.handedOver), kDeadline);
  const std::string mine = "<device_id>" + id + "</device_id>";
  for (const auto& m : e.received("print")) {
    if (m.raw.find(mine) != std::string::npos) ++t.read;
  }
  const auto codes = results->All();
  t.success = static_cast<int>(std::count(codes.begin(), codes.end(), CallbackCode::Success));
  t.timeout = static_cast<int>(std::count(codes.begin(), codes.end(), CallbackCode::ErrorTimeout));
  t.other = static_cast<int>(codes.size()) - t.success - t.timeout;
  t.missing = std::max(0, t.handedOver - static_cast<int>(codes.size()));
  t.doubled = std::max(0, static_cast<int>(codes.size()) - t.handedOver);
  t.ended = disconnects();
  printer->DisconnectAsync().wait();
  printer->Received(token);
  e.clearOverrides();
  return t;
}

// Five hosts at once, four runs each.
Tally StormRuns(bool lenient, int firstHost) {
  constexpr int kHosts = 5;
  constexpr int kRuns = 4;
  ::tilo2::core::SetReplyBounds(kReplyBoundMs, 0);
  service_emulator::Options options;
  options.lenientReconnect = lenient;
  const Tally all = LinkStorm::OnHostsAtOnce<Tally>(
      options, firstHost, kHosts, kRuns, [](int run) { return "p" + std::to_string(run); },
      service_emulator::Device{"type_printer", 0x2, 0, ""}, JobsDuringStorm);
  ::tilo2::core::SetReplyBounds(0, 0);
  std::printf(
      "[ measured ] jobs during the storm, a service that %s the empty session, %d runs: "
      "handed over %d (send failed %d), read by the service %d, Success %d, ErrorTimeout %d, "
      "other %d, no result %d, doubled %d; sessions ended %d\n",
      lenient ? "takes" : "refuses", kHosts * kRuns, all.handedOver, all.sendFailed, all.read,
      all.success, all.timeout, all.other, all.missing, all.doubled, all.ended);
  return all;
}

void ExpectEveryJobReadSucceeded(const Tally& t) {
  EXPECT_EQ(t.success, t.read) << "every job the service read ends Success";
  EXPECT_EQ(t.missing, 0) << "every job handed over gets a result";
  EXPECT_EQ(t.doubled, 0) << "no job gets two";
  EXPECT_GT(t.read, 0);
}

TEST(ReplayedJobs, EveryJobReadDuringAStormEndsSuccessOnce) {
  ExpectEveryJobReadSucceeded(StormRuns(false, kBase + 1));
}

TEST(ReplayedJobs, EveryJobReadDuringAStormEndsSuccessOnceOnAServiceThatTakesEmptySessions) {
  ExpectEveryJobReadSucceeded(StormRuns(true, kBase + 6));
}

}  // namespace
}  // namespace replayed_jobs_test
