// AddImageAsync and the bitmaps it reads: argument tests, the brightness
// steps, flattening onto white, failing and slow frames, and a printer
// released while its image waits for pixels.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common_test_support.h"
#include "orvik/tilo2/error_status.h"
#include "orvik/tilo2/imaging.h"

namespace common_image_test {

using namespace common_test;
using ::Orvik::Tilo::Tilo2::AsyncStatus;
using ::Orvik::Tilo::Tilo2::ErrorStatus;
using ::Orvik::Tilo::Tilo2::IAsyncAction;
using ::Orvik::Tilo::Tilo2::IAsyncOperation;
using ::Orvik::Tilo::Tilo2::kEInvalidArg;
using ::Orvik::Tilo::Tilo2::RuntimeException;
using ::Orvik::Tilo::Tilo2::String;
using ::Orvik::Tilo::Tilo2::Imaging::AlphaMode;
using ::Orvik::Tilo::Tilo2::Imaging::IBitmapFrame;
using ::Orvik::Tilo::Tilo2::Imaging::MemoryBitmap;

namespace {

// A failing HRESULT for the stub frames. The cast turns the unsigned literal into the negative
// int32_t that results are compared as, and the log shows it as "80070005".
constexpr int32_t kAccessDenied = static_cast<int32_t>(0x80070005u);
// Bounds WaitRequested and the owner-release polling loop, so a request or destruction that never
// comes fails the test instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(10);

using Pixels = std::vector<uint8_t>;

// A frame that fails where told to, or holds its pixel data until released.
class StubFrame final : public IBitmapFrame {
 public:
  // The width and height are not checked against the pixel count. The tooFew case relies on this
  // to hand over fewer bytes than the frame's size calls for.
  StubFrame(uint32_t width, uint32_t height, Pixels pixels)
      : width_(width), height_(height), pixels_(std::move(pixels)) {}

  int32_t failWidth = 0;   // PixelWidth throws this HRESULT
  int32_t failPixels = 0;  // the pixel operation fails with it
  bool hold = false;       // the pixel operation waits for Release()

  // Only the width read can be made to fail. The failWidth test checks that this exception's code
  // reaches AddImageAsync's result unchanged.
  uint32_t PixelWidth() const override {
    if (failWidth != 0) throw RuntimeException(failWidth);
    return width_;
  }
  uint32_t PixelHeight() const override { return height_; }
  IAsyncOperation<Pixels> GetPixelDataAsync() override {
    // Builds the operation's state directly and starts it. The returned operation then reports
    // Started until one of the three branches below sets an error or a value, either now or at
    // Release.
    auto state = std::make_shared<::Orvik::Tilo::Tilo2::detail::AsyncState<Pixels>>();
    state->TryStart();
    // failPixels is checked before hold, so a frame with both set fails at once rather than
    // waiting.
    if (failPixels != 0) {
      state->SetError(std::make_exception_ptr(RuntimeException(failPixels)));
    } else if (hold) {
      // The state is stored under the lock and waiters are woken, so WaitRequested can see that
      // the request reached the frame. The caller's operation stays Started until Release.
      std::lock_guard lock(mutex_);
      held_ = state;
      requested_.notify_all();
    } else {
      state->SetValue(pixels_);
    }
    return IAsyncOperation<Pixels>(state);
  }
  String GetRuntimeClassName() const override { return String("Tests.StubFrame"); }

  bool WaitRequested() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a request made before the wait began. The call returns false if
    // none came within kDeadline.
    return requested_.wait_for(lock, kDeadline, [&] { return held_ != nullptr; });
  }
  // Takes the held state out under the lock and completes it after the lock is dropped, so
  // whatever SetValue sets off runs without mutex_ held. A second Release, or one with nothing
  // requested, finds null and does nothing.
  void Release() {
    std::shared_ptr<::Orvik::Tilo::Tilo2::detail::AsyncState<Pixels>> held;
    {
      std::lock_guard lock(mutex_);
      held = std::move(held_);
    }
    if (held) held->SetValue(pixels_);
  }

 private:
  uint32_t width_;
  uint32_t height_;
  Pixels pixels_;
  std::mutex mutex_;
  std::condition_variable requested_;
  std::shared_ptr<::Orvik::Tilo::Tilo2::detail::AsyncState<Pixels>> held_;
};

// width x height pixels of one premultiplied BGRA colour.
Pixels Fill(uint32_t width, uint32_t height, std::array<uint8_t, 4> bgra) {
  Pixels p;
  // Repeats the four bytes once per pixel. For example, Fill(2, 1, {0, 0, 0, 255}) gives 8 bytes.
  for (uint32_t i = 0; i < width * height; ++i) p.insert(p.end(), bgra.begin(), bgra.end());
  return p;
}

// Alpha 255 means flattening leaves the colour as it is. The threaded test relies on this when it
// expects rgb[0] to be 10.
std::shared_ptr<MemoryBitmap> Opaque(uint32_t width, uint32_t height) {
  return MemoryBitmap::FromBgra8(width, height, Fill(width, height, {10, 20, 30, 255}),
                                 AlphaMode::Premultiplied);
}

class CommonImage : public CommonPrinterTest {
 protected:
  // Fixes Mono, Dither and Default compression and returns the code ResultOf gives for the
  // operation, so rows compare result codes directly.
  int32_t AddImage(CommonPrinter& p, std::shared_ptr<IBitmapFrame> image, int32_t x, int32_t y,
                   int32_t width, int32_t height, P::Color color = P::Color::Color1,
                   double brightness = 1.0) {
    return ResultOf(p.AddImageAsync(std::move(image), x, y, width, height, color, P::Mode::Mono,
                                    P::Halftone::Dither, brightness, P::Compression::Default));
  }
  // The last command's image block, or null.
  static const PrinterImageArgs* LastImage(TdcPrinter_t* record) {
    const auto stored = ReadCommands(record);
    // Null when the buffer is empty or ends in another kind of command, so callers' ASSERT_NE
    // catches an image that was never stored.
    if (stored.empty() || stored.back().kind != TDC_CMD_IMAGE) return nullptr;
    return stored.back().image;
  }
};

TEST_F(CommonImage, BrightnessStepsAndRefusals) {
  struct Row {
    double given;
    bool accepted;
    double passed;
  };
  // Accepted brightness is stored in steps: 0.15 arrives as 0.1 and -2.5 as -2.0. Every other
  // value below 0.1 except -2 and -2.5 is refused, as are 10.1 and NaN.
  const Row rows[] = {
      {-1.0, false, 0}, {-1.5, false, 0},  {-2.0, true, -2.0}, {-2.5, true, -2.0},
      {1.0, true, 1.0}, {0.15, true, 0.1}, {10.0, true, 10.0}, {10.1, false, 0},
      {0.05, false, 0}, {-0.25, false, 0}, {0.1, true, 0.1},   {std::nan(""), false, 0},
  };
  auto printer = NewPrinter();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given);
    // Clearing first means the emptiness check and LastImage see only this row's command.
    printer->ClearCommandBuffer();
    const int32_t result =
        AddImage(*printer, Opaque(4, 2), 0, 0, 4, 2, P::Color::Color1, row.given);
    if (!row.accepted) {
      EXPECT_EQ(result, ErrorStatus::ErrParameter);
      EXPECT_TRUE(ReadCommands(printer->Record()).empty());
      continue;
    }
    ASSERT_EQ(result, 0);
    const PrinterImageArgs* image = LastImage(printer->Record());
    ASSERT_NE(image, nullptr);
    EXPECT_DOUBLE_EQ(image->brightness, row.passed);
  }
}

TEST_F(CommonImage, AreaTestsAgainstTheArgumentsAndTheBitmap) {
  struct Row {
    const char* name;
    int32_t x, y, width, height;
    P::Color color;
    int32_t result;
  };
  // The bitmap is 8x4. The area must fit inside it, so x 1 + width 8 = 9 is refused. Coordinates
  // and sizes must also be in range, and the colour must be a known value other than Unspecified.
  const Row rows[] = {
      {"whole bitmap", 0, 0, 8, 4, P::Color::Color1, 0},
      {"right part", 5, 1, 3, 3, P::Color::Color2, 0},
      {"x + width one past", 1, 0, 8, 4, P::Color::Color1, ErrorStatus::ErrParameter},
      {"y + height one past", 0, 1, 8, 4, P::Color::Color1, ErrorStatus::ErrParameter},
      {"x 65535", 65535, 0, 1, 1, P::Color::Color1, ErrorStatus::ErrParameter},
      {"x -1", -1, 0, 1, 1, P::Color::Color1, ErrorStatus::ErrParameter},
      {"width 0", 0, 0, 0, 1, P::Color::Color1, ErrorStatus::ErrParameter},
      {"height 65536", 0, 0, 1, 65536, P::Color::Color1, ErrorStatus::ErrParameter},
      {"color Unspecified", 0, 0, 1, 1, P::Color::Unspecified, ErrorStatus::ErrParameter},
      {"color 7", 0, 0, 1, 1, static_cast<P::Color>(7), ErrorStatus::ErrParameter},
  };
  auto printer = NewPrinter();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    printer->ClearCommandBuffer();
    EXPECT_EQ(AddImage(*printer, Opaque(8, 4), row.x, row.y, row.width, row.height, row.color),
              row.result);
    // A success stores exactly one command, and a refusal stores none.
    EXPECT_EQ(ReadCommands(printer->Record()).size(), row.result == 0 ? 1u : 0u);
  }
  // Width and height take 65535; the bitmap is what limits them.
  printer->ClearCommandBuffer();
  // Width 65535 passes when the bitmap is that wide, and Color::Default is stored as -2.
  EXPECT_EQ(AddImage(*printer, Opaque(65535, 1), 0, 0, 65535, 1, P::Color::Default), 0);
  const PrinterImageArgs* image = LastImage(printer->Record());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->color, -2);
  EXPECT_EQ(image->imageWidth, 65535);
}

TEST_F(CommonImage, CommandCarriesTheValuesTheRecordAndThePageMode) {
  auto printer = NewPrinter();
  TdcPrinter_t* record = printer->Record();
  // Opening a page first is what makes the stored pageMode 1.
  printer->AddPageBegin();
  ASSERT_EQ(
      ResultOf(printer->AddImageAsync(Opaque(8, 4), 1, 2, 3, 2, P::Color::Color3, P::Mode::Gray16,
                                      P::Halftone::Threshold, -2.0, P::Compression::Deflate)),
      0);
  const PrinterImageArgs* image = LastImage(record);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->imageWidth, 8);
  EXPECT_EQ(image->imageHeight, 4);
  EXPECT_EQ(std::vector<int32_t>({image->x, image->y, image->width, image->height}),
            std::vector<int32_t>({1, 2, 3, 2}));
  // The enums as stored here: Color3 is 3, Gray16 is 1, Threshold is 2 and Deflate is 0.
  EXPECT_EQ(std::vector<int32_t>({image->color, image->mode, image->halftone, image->compress}),
            std::vector<int32_t>({3, 1, 2, 0}));
  // The command takes the record's settings value and the address of the record's link field.
  EXPECT_EQ(image->settings, record->settings);
  EXPECT_EQ(image->handleSlot, &record->link);
  EXPECT_EQ(image->pageMode, 1);
}

TEST_F(CommonImage, PixelsAreFlattenedOntoWhite) {
  struct Row {
    const char* name;
    std::array<uint8_t, 4> bgra;
    AlphaMode alpha;
    std::array<uint8_t, 3> bgr;
  };
  // Each channel comes out as colour + 255 - alpha, capped at 255. Half-transparent black gives 0
  // + 255 - 128 = 127. Straight 200 at alpha 128 becomes 100, then 100 + 127 = 227. Above alpha,
  // 255 + 155 caps at 255, while 0 + 155 stays 155. Ignore treats alpha as 255.
  const Row rows[] = {
      {"transparent", {0, 0, 0, 0}, AlphaMode::Premultiplied, {255, 255, 255}},
      {"half-transparent black", {0, 0, 0, 128}, AlphaMode::Premultiplied, {127, 127, 127}},
      {"opaque", {10, 20, 30, 255}, AlphaMode::Premultiplied, {10, 20, 30}},
      // Straight input is premultiplied by the bitmap: 200 * 128 / 255 = 100, ...
      {"straight", {200, 100, 50, 128}, AlphaMode::Straight, {227, 177, 152}},
      {"straight transparent", {200, 100, 50, 0}, AlphaMode::Straight, {255, 255, 255}},
      {"ignored alpha", {10, 20, 30, 0}, AlphaMode::Ignore, {10, 20, 30}},
      // Colours above alpha (not premultiplied after all) cap at white, never wrap.
      {"colour above alpha", {255, 200, 0, 100}, AlphaMode::Premultiplied, {255, 255, 155}},
  };
  auto printer = NewPrinter();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    printer->ClearCommandBuffer();
    auto bitmap = MemoryBitmap::FromBgra8(2, 1, Fill(2, 1, row.bgra), row.alpha);
    ASSERT_EQ(AddImage(*printer, bitmap, 0, 0, 2, 1), 0);
    const PrinterImageArgs* image = LastImage(printer->Record());
    ASSERT_NE(image, nullptr);
    const std::vector<uint8_t> expected = {row.bgr[0], row.bgr[1], row.bgr[2],
                                           row.bgr[0], row.bgr[1], row.bgr[2]};
    // The output has three bytes per pixel, so the 2x1 bitmap gives 6 bytes, with both pixels
    // alike.
    EXPECT_EQ(std::vector<uint8_t>(image->rgb, image->rgb + 6), expected);
  }
}

TEST_F(CommonImage, FailingFramesAndANullImage) {
  auto printer = NewPrinter();
  // A null image.
  EXPECT_EQ(AddImage(*printer, nullptr, 0, 0, 1, 1), ErrorStatus::ErrParameter);
  // The frame's own failure reaches the app unchanged.
  auto widthFails = std::make_shared<StubFrame>(2, 2, Fill(2, 2, {0, 0, 0, 255}));
  widthFails->failWidth = kAccessDenied;
  // The width exception's code is returned as it is, not turned into ErrFailure.
  EXPECT_EQ(AddImage(*printer, widthFails, 0, 0, 1, 1), kAccessDenied);
  // A failed pixel request becomes ErrFailure.
  auto pixelsFail = std::make_shared<StubFrame>(2, 2, Fill(2, 2, {0, 0, 0, 255}));
  pixelsFail->failPixels = kAccessDenied;
  EXPECT_EQ(AddImage(*printer, pixelsFail, 0, 0, 1, 1), ErrorStatus::ErrFailure);
  // Pixel data that does not match the frame's size is never read past.
  auto tooFew = std::make_shared<StubFrame>(4, 4, Fill(2, 2, {0, 0, 0, 255}));
  // A 4x4 frame needs 64 bytes but gets only 16. The image is refused rather than read past the
  // data.
  EXPECT_EQ(AddImage(*printer, tooFew, 0, 0, 1, 1), ErrorStatus::ErrFailure);
  // None of the four failing calls left a command.
  EXPECT_TRUE(ReadCommands(printer->Record()).empty());

  // Each call logs an entry line and a result line, so four calls give 8 lines and the results sit
  // at indices 1, 3 and 5. A null image is logged as "null" and a frame by its runtime class name.
  const auto bodies = ApiBodies();
  ASSERT_GE(bodies.size(), 8u);
  EXPECT_EQ(bodies[1], Line("<-", printer->Record(), "a0048200", "AddImageAsync",
                            "(null, 0, 0, 1, 1, Color1, Mono, Dither, 1, Default)"));
  EXPECT_EQ(bodies[3], Line("<-", printer->Record(), "80070005", "AddImageAsync",
                            "(Tests.StubFrame, 0, 0, 1, 1, Color1, Mono, Dither, 1, Default)"));
  EXPECT_EQ(bodies[5], Line("<-", printer->Record(), "a004820f", "AddImageAsync",
                            "(Tests.StubFrame, 0, 0, 1, 1, Color1, Mono, Dither, 1, Default)"));
}

TEST_F(CommonImage, ImageLandsWhenItsPixelsArrive) {
  auto printer = NewPrinter();
  auto slow = std::make_shared<StubFrame>(2, 1, Fill(2, 1, {0, 0, 0, 255}));
  slow->hold = true;
  auto action = printer->AddImageAsync(slow, 0, 0, 2, 1, P::Color::Color1, P::Mode::Mono,
                                       P::Halftone::Dither, 1.0, P::Compression::None);
  // Confirms the pixel request was made before text is added, so the text is known to come while
  // the image waits.
  ASSERT_TRUE(slow->WaitRequested());
  // Commands added meanwhile go before the image.
  printer->AddText(String("first"));
  // The image cannot finish while the frame holds its pixels.
  EXPECT_EQ(action.Status(), AsyncStatus::Started);
  slow->Release();
  EXPECT_EQ(ResultOf(action), 0);
  const auto stored = ReadCommands(printer->Record());
  // The text comes first because the image command is only stored once its pixels arrive.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].kind, TDC_CMD_TEXT);
  EXPECT_EQ(stored[1].kind, TDC_CMD_IMAGE);
}

// An owner as the printer classes are: it holds the CommonPrinter and
// destroys the record when it goes, on whichever thread lets it go last (it
// shares its flag with the test, which may have returned by then).
class Owner final : public ::Orvik::Tilo::Tilo2::Object {
 public:
  Owner(TdcPrinter_t* record, std::shared_ptr<std::atomic<bool>> destroyed)
      : common_(CommonPrinter::Create()), record_(record), destroyed_(std::move(destroyed)) {
    // Links the owner's CommonPrinter to the record. The destructor undoes this last, after the
    // record's commands and the record itself are gone.
    common_->SetRecord(record);
  }
  ~Owner() override {
    TdcClearPrinterCommands(&record_->commands.commandList);
    TdcDestroyPrinter(record_);
    common_->SetRecord(nullptr);
    destroyed_->store(true);
  }
  CommonPrinter& Common() { return *common_; }
  String GetRuntimeClassName() const override { return String("Tests.Owner"); }

 private:
  std::shared_ptr<CommonPrinter> common_;
  TdcPrinter_t* record_;
  std::shared_ptr<std::atomic<bool>> destroyed_;
};

TEST_F(CommonImage, ReleasedOwnerLivesUntilItsImageEnds) {
  TdcPrinter_t* record = nullptr;
  ASSERT_EQ(TdcCreatePrinter(&record, kSeriesS3, 0), 0);
  const auto destroyed = std::make_shared<std::atomic<bool>>(false);
  auto owner = std::make_shared<Owner>(record, destroyed);
  // Gives the CommonPrinter a link back to the Owner that holds it, which
  // AnExpiredOwnerFailsTheOperation shows operations depend on.
  owner->Common().SetOwner(owner);
  auto slow = std::make_shared<StubFrame>(2, 1, Fill(2, 1, {0, 0, 0, 255}));
  slow->hold = true;
  auto action = owner->Common().AddImageAsync(slow, 0, 0, 2, 1, P::Color::Color1, P::Mode::Mono,
                                              P::Halftone::Dither, 1.0, P::Compression::None);
  ASSERT_TRUE(slow->WaitRequested());
  owner.reset();  // the app lets go while the pixels are held
  // The test expects the pending image to keep the owner alive after the test's own reference is
  // gone.
  EXPECT_FALSE(destroyed->load());
  slow->Release();
  EXPECT_EQ(ResultOf(action), 0);
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  // Destruction may come on another thread after the action completes, so the flag is polled up to
  // kDeadline.
  while (!destroyed->load() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(destroyed->load());
}

TEST_F(CommonImage, AnExpiredOwnerFailsTheOperation) {
  auto printer = NewPrinter();
  {
    auto gone = std::make_shared<StubFrame>(1, 1, Pixels(4, 0));
    // The StubFrame serves as any Object. It dies when the block ends, leaving the printer with an
    // expired owner.
    printer->SetOwner(gone);
  }
  // An expired owner fails both the image and the transaction with ErrFailure, and neither stores
  // a command.
  EXPECT_EQ(AddImage(*printer, Opaque(1, 1), 0, 0, 1, 1), ErrorStatus::ErrFailure);
  EXPECT_EQ(ResultOf(printer->BeginTransactionAsync()), ErrorStatus::ErrFailure);
  EXPECT_TRUE(ReadCommands(printer->Record()).empty());
}

TEST(MemoryBitmapTest, FromBgra8TakesExactlyWidthTimesHeightPixels) {
  const Pixels four = Fill(2, 2, {1, 2, 3, 4});
  EXPECT_EQ(HResultOf([&] { MemoryBitmap::FromBgra8(2, 2, four, AlphaMode::Straight); }), 0);
  // Sizes must equal width x height x 4 exactly: 15 and 17 bytes are refused for 2x2. Zero
  // dimensions are refused, and so are huge dimensions with a 16-byte buffer.
  for (auto [w, h, size] :
       {std::tuple{2u, 2u, 15u}, std::tuple{2u, 2u, 17u}, std::tuple{0u, 2u, 0u},
        std::tuple{2u, 0u, 0u}, std::tuple{0xffffffffu, 0xffffffffu, 16u}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h << " with " << size << " bytes");
    const Pixels pixels(size, 0);
    // Named captures: clang 14 cannot capture structured bindings.
    EXPECT_EQ(HResultOf([&, w = w, h = h] {
                MemoryBitmap::FromBgra8(w, h, pixels, AlphaMode::Straight);
              }),
              kEInvalidArg);
  }
  // An AlphaMode outside the known values is refused like a bad size.
  EXPECT_EQ(HResultOf([&] { MemoryBitmap::FromBgra8(2, 2, four, static_cast<AlphaMode>(3)); }),
            kEInvalidArg);

  auto bitmap = MemoryBitmap::FromBgra8(2, 2, four, AlphaMode::Premultiplied);
  EXPECT_EQ(bitmap->PixelWidth(), 2u);
  EXPECT_EQ(bitmap->PixelHeight(), 2u);
  EXPECT_EQ(bitmap->GetPixelDataAsync().get(), four);
  EXPECT_EQ(bitmap->GetRuntimeClassName(), String("Orvik.Tilo.Tilo2.Imaging.MemoryBitmap"));
  // The bitmap keeps its own copy.
  Pixels changing = four;
  auto copy = MemoryBitmap::FromBgra8(2, 2, changing, AlphaMode::Premultiplied);
  // Overwriting the source after creation leaves the bitmap's pixels as they were.
  changing.assign(changing.size(), 0);
  EXPECT_EQ(copy->GetPixelDataAsync().get(), four);
}

TEST(FlattenTest, RefusesSizesThatDoNotFit) {
  Pixels source(2 * 2 * 4, 0);
  std::vector<uint8_t> out(2 * 2 * 3);
  // An all-zero source is fully transparent, so every output byte becomes white 255.
  EXPECT_EQ(HResultOf([&] { FlattenBgraOnWhite(source, 2, 2, out); }), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(12, 255));
  EXPECT_EQ(HResultOf([&] { FlattenBgraOnWhite(source, 0, 2, out); }), ErrorStatus::ErrParameter);
  // Width 3 needs 24 source bytes, but only 16 are given.
  EXPECT_EQ(HResultOf([&] { FlattenBgraOnWhite(source, 3, 2, out); }), ErrorStatus::ErrParameter);
  std::vector<uint8_t> small(11);
  // A 2x2 output needs 12 bytes, so 11 are refused.
  EXPECT_EQ(HResultOf([&] { FlattenBgraOnWhite(source, 2, 2, small); }), ErrorStatus::ErrParameter);
}

}  // namespace

namespace {

// Builders, images and clears from different threads meet only through the
// command list's lock: every command stays whole and nothing is lost or freed twice.
TEST_F(CommonImage, AppendsImagesAndClearsFromSeveralThreads) {
  auto printer = NewPrinter();
  auto bitmap = Opaque(16, 8);
  std::atomic<bool> stop{false};
  // Clears run nonstop against both builders until stop is set, so appends and clears overlap.
  std::thread clearer([&] {
    while (!stop.load()) {
      printer->ClearCommandBuffer();
      std::this_thread::yield();
    }
  });
  std::thread texts([&] {
    for (int i = 0; i < 300; ++i) printer->AddText(String("line"));
  });
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(AddImage(*printer, bitmap, 0, 0, 16, 8), 0);
  }
  texts.join();
  // Stop is set only after the texts are joined and the images done, so the clearer overlaps all
  // of them.
  stop.store(true);
  clearer.join();
  // Any command that survives the clears must be whole: text intact and image pixels set.
  for (const Stored& s : ReadCommands(printer->Record())) {
    if (s.kind == TDC_CMD_TEXT) {
      EXPECT_EQ(s.text, "line");
    }
    if (s.kind == TDC_CMD_IMAGE) {
      ASSERT_NE(s.image, nullptr);
      EXPECT_EQ(s.image->rgb[0], 10);
    }
  }
}

}  // namespace

}  // namespace common_image_test
