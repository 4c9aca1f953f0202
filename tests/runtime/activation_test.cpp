/*
 * Tests the library's activation entry points. DllGetActivationFactory looks up a factory by exact
 * class name, and DllCanUnloadNow reports whether anything of the library still lives: a factory
 * reference, an Object, an operation handle or a detached thread. The tests that count module
 * references first wait, through WaitForNoModuleReferences, for work left over by earlier tests to
 * drain. While they run, nothing else in the process is expected to hold the library.
 */
#include "orvik/tilo2/activation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "foundation/platform.h"
#include "foundation/thread_start.h"
#include "runtime/activation.h"
#include "runtime/run_async.h"

namespace activation_test {

using namespace tilo2::core;
using namespace Orvik::Tilo::Tilo2;

namespace {

// Work of earlier tests (a finished operation's last reference on a pool
// worker) may still be on its way out.
bool WaitForNoModuleReferences() {
  // The wait is bounded at sixty seconds. DllCanUnloadNow is polled with a yield between tries, so
  // the wait ends as soon as the last reference goes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (DllCanUnloadNow() != kSOk) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The smallest Object subclass; each live instance counts toward the library's living objects,
// which the unload test below relies on.
class Sample : public Object {
 public:
  String GetRuntimeClassName() const override { return "Orvik.Tilo.Tilo2.Sample"; }
};

TEST(ActivationTest, StaticClassFactoryHasNoDefaultConstructor) {
  IActivationFactory* factory = nullptr;
  ASSERT_EQ(DllGetActivationFactory(u"Orvik.Tilo.Tilo2.ErrorStatus", &factory), kSOk);
  ASSERT_NE(factory, nullptr);
  // The out slot starts non-null so the test can see ActivateInstance clear it on failure.
  auto instance = std::static_pointer_cast<Object>(std::make_shared<Sample>());
  EXPECT_EQ(factory->ActivateInstance(&instance), kENotImpl);
  EXPECT_EQ(instance, nullptr);
  EXPECT_EQ(factory->ActivateInstance(nullptr), kEPointer);
  // A count of 0 after one Release shows that the lookup handed over exactly one reference, the
  // caller's.
  EXPECT_EQ(factory->Release(), 0u);
}

TEST(ActivationTest, UnknownNamesAndNullArguments) {
  // A non-null sentinel that is never dereferenced shows that every failing lookup writes null
  // into the out slot rather than leaving it as it was.
  IActivationFactory* sentinel = reinterpret_cast<IActivationFactory*>(0x1);
  struct Case {
    const char16_t* name;
    bool withOut;
    int32_t result;
  };
  const Case cases[] = {
      {u"Orvik.Tilo.Tilo2.NoSuchClass", true, static_cast<int32_t>(0x80040111u)},
      {u"", true, static_cast<int32_t>(0x80040111u)},
      // Names are exact: no short form, no other case.
      {u"ErrorStatus", true, static_cast<int32_t>(0x80040111u)},
      {u"orvik.tilo.tilo2.errorstatus", true, static_cast<int32_t>(0x80040111u)},
      {nullptr, true, static_cast<int32_t>(0x80004003u)},
      {u"Orvik.Tilo.Tilo2.ErrorStatus", false, static_cast<int32_t>(0x80004003u)},
  };
  for (const Case& c : cases) {
    IActivationFactory* factory = sentinel;
    EXPECT_EQ(DllGetActivationFactory(c.name, c.withOut ? &factory : nullptr), c.result);
    // Without an out slot there is nothing to inspect; only the result code is checked.
    if (c.withOut) {
      EXPECT_EQ(factory, nullptr);
    }
  }
}

TEST(ActivationTest, CanUnloadOnlyWhenNothingOfTheLibraryLives) {
  ASSERT_TRUE(WaitForNoModuleReferences());
  // 0 means nothing of the library lives; 1, as below, means something still does.
  EXPECT_EQ(DllCanUnloadNow(), 0);

  IActivationFactory* factory = nullptr;
  ASSERT_EQ(DllGetActivationFactory(u"Orvik.Tilo.Tilo2.ErrorStatus", &factory), kSOk);
  EXPECT_EQ(DllCanUnloadNow(), 1);
  // AddRef and Release return the new count: 1 from the lookup, 2 after AddRef, then 1 again.
  EXPECT_EQ(factory->AddRef(), 2u);
  EXPECT_EQ(factory->Release(), 1u);
  EXPECT_EQ(DllCanUnloadNow(), 1);  // the caller's reference remains
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), 0);

  {
    Sample object;
    EXPECT_EQ(DllCanUnloadNow(), 1);
    Sample copy(object);  // a copy is an object of its own
    // Each object counts on its own, so the original and its copy make two.
    EXPECT_EQ(ModuleAliveCount(), 2);
  }
  EXPECT_EQ(DllCanUnloadNow(), 0);

  {
    IAsyncAction action = RunAsync([] {});
    action.get();
    EXPECT_EQ(DllCanUnloadNow(), 1);  // the handle keeps the operation
  }
  // The finished operation's last reference may drop on a pool worker after the handle goes, so
  // this waits instead of checking at once.
  EXPECT_TRUE(WaitForNoModuleReferences());
}

// A detached thread runs code of the library after every object is gone.
TEST(ActivationTest, ADetachedThreadKeepsTheLibraryLoadedUntilItEnds) {
  ASSERT_TRUE(WaitForNoModuleReferences());
  struct Shared {
    PlatformCond_t release = nullptr;
    Shared() { platform_cond_init(&release); }
    ~Shared() { platform_cond_destroy(&release); }
  };
  const auto shared = std::make_shared<Shared>();
  // The thread blocks with no timeout until signaled. It holds the condition through a shared_ptr,
  // so the condition lives on even if the thread outlasts this frame.
  ASSERT_TRUE(StartDetachedThread("tilo2-test", [shared] { OsCondWaitMs(&shared->release, -1); }));
  EXPECT_EQ(DllCanUnloadNow(), kSFalse);
  // DllCanUnloadNow refuses while ModuleAliveCount stays 0, so the thread keeps the library loaded
  // without counting as an object.
  EXPECT_EQ(ModuleAliveCount(), 0);  // nothing but the thread holds the library
  OsCondSignal(&shared->release);
  EXPECT_TRUE(WaitForNoModuleReferences());
}

}  // namespace

}  // namespace activation_test
