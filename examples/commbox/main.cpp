// Talks through a message box on a printer's device service with the public
// CommBox class: join the box under a member id, send a message, read the
// box's history, print the messages other members send for a few seconds,
// and leave. Exits non-zero on any failure.
//
//     commbox                              # box "demo_box" on 127.0.0.9 as "till_1"
//                                          # (service-emulator --address 127.0.0.9 --demo)
//     commbox 127.0.0.12 box7 till_3       # a service elsewhere, a box, a member id
//     commbox 12                           # the same as 127.0.0.12
//     commbox "TCP:127.0.0.12[box7]" till_3  # a whole target names the box itself
#include <orvik/tilo2/commbox.h>
#include <orvik/tilo2/exceptions.h>
#include <orvik/tilo2/log.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "../common/usage.h"

namespace {

namespace tilo = Orvik::Tilo::Tilo2;
namespace box = Orvik::Tilo::Tilo2::CommBox;

constexpr const char* kDefaultAddress = "127.0.0.9";
constexpr const char* kDefaultBox = "demo_box";
constexpr const char* kDefaultMember = "till_1";
// The member every box of the demo service holds.
constexpr const char* kPeer = "demo_member";
// How long to listen, and how many messages end the listening early.
constexpr auto kListenFor = std::chrono::seconds(5);
constexpr int kEnoughMessages = 3;

// Messages arrive as events on one of the library's threads.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;
};

constexpr char kUsage[] =
    "usage: commbox [target | address | N for 127.0.0.N] [box id] [member id]\n"
    "       commbox TARGET[BOX] [member id]\n"
    "  target      a whole target, e.g. TCP:192.0.2.10 or TCPS:192.0.2.10; one that\n"
    "              names its box, e.g. \"TCP:192.0.2.10[box7]\", takes no box id\n"
    "  address     the device service there (default 127.0.0.9,\n"
    "              service-emulator --address 127.0.0.9 --demo)\n"
    "  box id      the box to join (default demo_box)\n"
    "  member id   the member to join as (default till_1)\n"
    "  -h, --help  this text\n";

// "9" is short for "127.0.0.9"; anything else is taken as the address.
std::string AddressFrom(const std::string& text) {
  if (!text.empty() && text.size() <= 3 &&
      text.find_first_not_of("0123456789") == std::string::npos)
    return "127.0.0." + text;
  return text;
}

bool IsWholeTarget(const std::string& text) {
  for (const char* prefix : {"TCP:", "TCPS:", "BT:", "USB:"})
    if (text.rfind(prefix, 0) == 0) return true;
  return false;
}

int Run(const std::string& target, const std::string& member) {
  auto commBox = box::CommBox::Create();
  Inbox inbox;
  // The handler runs on the service's receive thread: print and count only,
  // never wait for another reply there.
  const tilo::EventToken token =
      commBox->Received([&inbox](const std::shared_ptr<box::CommBox>&,
                                 const std::shared_ptr<const box::ReceivedEventArgs>& args) {
        std::printf("received from %s to %s: \"%s\"\n", args->SenderId().utf8().c_str(),
                    args->ReceiverId().utf8().c_str(), args->Message().utf8().c_str());
        std::lock_guard lock(inbox.mutex);
        ++inbox.count;
        inbox.arrived.notify_all();
      });

  std::printf("joining %s as %s\n", target.c_str(), member.c_str());
  commBox->ConnectAsync(target.c_str(), -2, member.c_str()).get();

  const std::string text = "Hello from " + member;
  const auto sent = commBox->SendMessageAsync(text.c_str(), kPeer).get();
  std::printf("sent \"%s\" to %s: delivered to %d member(s)\n", text.c_str(), kPeer,
              static_cast<int>(sent->Count()));

  const auto history = commBox->GetCommHistoryAsync().get();
  std::printf("history: %zu entries\n", history->HistoryList().size());
  for (const auto& entry : history->HistoryList()) {
    std::printf("  %s -> %s: \"%s\"\n", entry.at("senderId").utf8().c_str(),
                entry.at("receiverId").utf8().c_str(), entry.at("message").utf8().c_str());
  }

  std::printf("listening for %lld s\n", static_cast<long long>(kListenFor.count()));
  int received = 0;
  {
    std::unique_lock lock(inbox.mutex);
    inbox.arrived.wait_for(lock, kListenFor, [&] { return inbox.count >= kEnoughMessages; });
    received = inbox.count;
  }
  commBox->Received(token);
  commBox->DisconnectAsync().get();
  std::printf("%d message(s) received; left the box\n", received);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = example_usage::AnswerOptions(argc, argv, "commbox", kUsage);
      answered >= 0)
    return answered;
  const std::string first = argc >= 2 ? argv[1] : kDefaultAddress;
  // A whole target may name its box ("TCP:...[box7]"): the member comes next.
  const bool named = IsWholeTarget(first) && first.find('[') != std::string::npos;
  if (argc > (named ? 3 : 4)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string boxId = !named && argc >= 3 ? argv[2] : kDefaultBox;
  const std::string target = named ? first
                             : IsWholeTarget(first)
                                 ? first + "[" + boxId + "]"
                                 : "TCP:" + AddressFrom(first) + "[" + boxId + "]";
  const int memberArg = named ? 2 : 3;
  const std::string member = argc > memberArg ? argv[memberArg] : kDefaultMember;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // in order with stderr when piped
  std::printf("Tilo2 SDK %s\n", tilo::Log::GetSdkVersion().utf8().c_str());
  try {
    return Run(target, member);
  } catch (const tilo::RuntimeException& e) {
    std::fprintf(stderr, "commbox: failed with %08X (%s)\n", static_cast<uint32_t>(e.HResult()),
                 e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "commbox: failed: %s\n", e.what());
  }
  return 1;
}
