// The socket streams under RFCOMM links and the simulated pipes.

#include "hal/socket_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace tilo2::core::hal {
namespace socket_stream_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The link owns one end of a socketpair; the test reads and writes the other directly as the
// remote side.
struct Pair {
  std::shared_ptr<SocketLink> link;
  OwnedFd peer;
};

Pair MakePair(bool waitSendQueue) {
  int fds[2];
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {std::make_shared<SocketLink>(OwnedFd(fds[0]), waitSendQueue), OwnedFd(fds[1])};
}

TEST(SocketLink, FlushWaitsForTheSendQueueOnlyWhenAsked) {
  Pair waiting = MakePair(true);
  auto out = waiting.link->MakeOutput();
  std::string data(1000, 'x');
  ASSERT_EQ(out->Store(data.data(), data.size(), Clock::now() + std::chrono::seconds(10)), 1000u);
  // With waiting on, 1000 unread bytes keep Flush from succeeding; it returns false at its 30 ms
  // deadline.
  EXPECT_FALSE(out->Flush(Clock::now() + milliseconds(30)));  // the peer has not read yet
  char sink[2000];
  // Once the peer has read all 1000 bytes the queue is empty and Flush succeeds.
  ASSERT_EQ(::recv(waiting.peer.Get(), sink, sizeof sink, 0), 1000);
  EXPECT_TRUE(out->Flush(Clock::now() + std::chrono::seconds(10)));

  Pair plain = MakePair(false);
  auto plainOut = plain.link->MakeOutput();
  ASSERT_EQ(plainOut->Store(data.data(), data.size(), Clock::now() + std::chrono::seconds(10)),
            1000u);
  // Without waiting, Flush succeeds even with a deadline of now and the bytes still unread.
  EXPECT_TRUE(plainOut->Flush(Clock::now()));
}

// True once the thread sleeps in the kernel (its Flush waits), within 10 s.
bool WaitUntilAsleep(pid_t thread) {
  // Each thread has its own stat file under /proc/self/task, named by its kernel thread id.
  const std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < limit) {
    std::ifstream stat(path);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the last ')' and a space; searching from the end skips any ')'
    // inside the parenthesised thread name. 'S' is an interruptible sleep.
    const size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S')
      return true;
    std::this_thread::yield();
  }
  return false;
}

// A waiting flush ends when its event comes, not at its deadline: the peer
// draining the queue, the link ending, the stream closing.
TEST(SocketLink, FlushEndsWhenTheQueueDrainsOrTheLinkEnds) {
  // Each case names the event, the action the other thread takes, and the result Flush must
  // return.
  struct Case {
    const char* what;
    void (*act)(Pair& pair);
    bool flushed;
  };
  const Case cases[] = {
      {"the peer reads",
       [](Pair& pair) {
         char sink[2000];
         EXPECT_EQ(::recv(pair.peer.Get(), sink, sizeof sink, 0), 1000);
       },
       true},
      {"the link is severed", [](Pair& pair) { pair.link->Sever(); }, false},
      {"the link is closed", [](Pair& pair) { pair.link->Close(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair = MakePair(true);
    auto out = pair.link->MakeOutput();
    std::string data(1000, 'x');
    ASSERT_EQ(out->Store(data.data(), data.size(), Clock::now() + std::chrono::seconds(10)), 1000u);
    // This thread does the flushing, so its kernel thread id is taken here, before the actor
    // starts.
    const pid_t flusher = static_cast<pid_t>(::syscall(SYS_gettid));
    // The actor acts only once this thread sleeps inside Flush, so the event arrives during the
    // wait.
    std::thread actor([&] {
      EXPECT_TRUE(WaitUntilAsleep(flusher));
      c.act(pair);
    });
    const auto start = Clock::now();
    // The 30 s deadline against the 15 s bound shows the event, not the deadline, ended Flush.
    EXPECT_EQ(out->Flush(start + std::chrono::seconds(30)), c.flushed);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    actor.join();
  }
}

// A queue nobody drains keeps the flush to its deadline: false, not before it.
TEST(SocketLink, FlushThatNeverDrainsEndsAtItsDeadline) {
  Pair pair = MakePair(true);
  auto out = pair.link->MakeOutput();
  std::string data(1000, 'x');
  ASSERT_EQ(out->Store(data.data(), data.size(), Clock::now() + std::chrono::seconds(10)), 1000u);
  // For each limit, the shortest 1 ms, Flush returns false no earlier than the limit and within 5
  // s after.
  for (const auto limit : {milliseconds(1), milliseconds(7), milliseconds(150)}) {
    const auto start = Clock::now();
    EXPECT_FALSE(out->Flush(start + limit));
    EXPECT_GE(Clock::now() - start, limit);
    EXPECT_LT(Clock::now() - start, limit + std::chrono::seconds(5));
  }
}

TEST(SocketLink, StoreIntoAFullPipeReturnsWhatWentOutByItsDeadline) {
  Pair pair = MakePair(false);
  auto out = pair.link->MakeOutput();
  // 8 << 20 is 8 MiB; with the peer never reading, the store must stop at its deadline with only
  // part sent.
  std::string data(8 << 20, 'y');  // far more than a socket buffer holds
  const auto start = Clock::now();
  const size_t sent = out->Store(data.data(), data.size(), start + milliseconds(100));
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, data.size());
  EXPECT_GE(Clock::now() - start, milliseconds(100));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(SocketLink, ClosedStreamsRefuseAndLoadsTellCloseFromEnd) {
  Pair pair = MakePair(false);
  auto in = pair.link->MakeInput();
  auto out = pair.link->MakeOutput();
  char buffer[4];
  EXPECT_EQ(in->Load(buffer, 0), 0u);
  pair.link->Sever();  // the link vanished: an end, not a cancellation
  // After the sever, Load reports the end with 0 and Store throws Error.
  EXPECT_EQ(in->Load(buffer, sizeof buffer), 0u);
  EXPECT_THROW(out->Store("x", 1, Clock::now() + milliseconds(100)), Error);
  // Closed streams turn Load into Cancelled and make Store and Flush throw Error.
  in->Close();
  out->Close();
  EXPECT_THROW(in->Load(buffer, sizeof buffer), Cancelled);
  EXPECT_THROW(out->Store("x", 1, Clock::now()), Error);
  EXPECT_THROW(out->Flush(Clock::now()), Error);
  EXPECT_TRUE(pair.link->Closed());
}

}  // namespace
}  // namespace socket_stream_test
}  // namespace tilo2::core::hal
