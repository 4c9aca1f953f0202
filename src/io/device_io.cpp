/*
 * Implements the stream base both transports build on. A derived Open calls BeginOpen, opens its
 * transport and passes the streams to StartReceiving. StartReceiving starts a thread running
 * ReceiveLoop, which fills received_ under bufferLock_ and sets connectionLost_ when the stream
 * ends or fails. Write and Read call Gate first, and Gate reconnects at the stored address after
 * such a loss unless closing_ is set. Read drains received_, while Write stores chunks straight to
 * the output stream. Close takes the streams and the thread under streamsLock_ and tears them down
 * outside it.
 */
#include "io/device_io.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "foundation/lock_guard.h"
#include "foundation/logger.h"
#include "foundation/thread_start.h"
#include "io/device_errors.h"
#include "io/io_types.h"

namespace tilo2::core::io {

namespace {

constexpr const char* kDeviceIoSource = "core\\tiloprint\\MobileIO\\OrvikDeviceIo";

using Clock = std::chrono::steady_clock;

}  // namespace

// Must run inside a catch block: the bare throw rethrows the active exception so its type can be
// sorted, and with no active exception std::terminate is called.
void ObserveException(int code) {
  try {
    throw;
  } catch (const hal::Cancelled&) {
    throw;
  } catch (const hal::Error& error) {
    // An unkept HRESULT is replaced. For example, a hal::Error carrying kHrFail, observed with
    // code kIoError, leaves as the kIoError exception.
    if (IoIsKeptHresult(error.hresult())) throw;
    ThrowIoResult(code);
  } catch (const std::bad_alloc&) {
    ThrowIoResult(kIoOutOfMemory);
  } catch (const std::exception&) {
    ThrowIoResult(kIoFailure);
  } catch (...) {
    ThrowIoResult(code);
  }
}

OrvikDeviceIo::OrvikDeviceIo() {
  platform_mutex_init(&streamsLock_);
  platform_mutex_init(&bufferLock_);
}

OrvikDeviceIo::~OrvikDeviceIo() {
  // A device dropped without Close still must not leave its thread running.
  try {
    Close();
  } catch (...) {
  }
  platform_mutex_destroy(&bufferLock_);
  platform_mutex_destroy(&streamsLock_);
}

// The one-argument Open forwards a 15000 ms limit to the virtual two-argument form, so a derived
// override of that form is what runs.
void OrvikDeviceIo::Open(const std::string&, int) {}

void OrvikDeviceIo::Open(const std::string& address) { Open(address, 15000); }

void OrvikDeviceIo::Control(const std::string&, int) {}

void OrvikDeviceIo::GetStatus(const std::string&, const std::shared_ptr<int>&) {}

// Resets the per-link state, so bytes from a previous link are never read on the new one.
void OrvikDeviceIo::BeginOpen(const std::string& address) {
  address_ = address;
  {
    const LockGuard lock(bufferLock_);
    received_.clear();
  }
  connectionLost_ = false;
}

void OrvikDeviceIo::StartReceiving(std::shared_ptr<hal::InputStream> reader,
                                   std::shared_ptr<hal::OutputStream> writer) {
  const LockGuard lock(streamsLock_);
  reader_ = std::move(reader);
  writer_ = std::move(writer);
  // Without a reader no thread starts, and any old thread handle stays until a later start or
  // Close joins it.
  if (!reader_) return;
  // A receive thread of an earlier link has ended with that link; reap it.
  if (receiver_ != nullptr) {
    platform_thread_join(receiver_);
    OsThreadClose(receiver_);
    receiver_ = nullptr;
  }
  // The lambda holds its own reference to the reader, so the stream outlives reader_ being
  // cleared. Because it also captures this, the object must outlive the thread, which Close
  // ensures by joining it.
  if (StartThread(&receiver_, "tilo2-receive", [this, reader = reader_] { ReceiveLoop(reader); }) !=
      kOsOk) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
}

void OrvikDeviceIo::ReceiveLoop(std::shared_ptr<hal::InputStream> reader) {
  uint8_t chunk[kReceiveBufferBytes];
  try {
    for (;;) {
      const size_t n = reader->Load(chunk, sizeof chunk);
      if (n == 0) break;  // the peer ended the stream
      const LockGuard lock(bufferLock_);
      const bool stopping = closing_;
      // The newest bytes win: a reader that falls behind loses the oldest.
      while (!received_.empty() && received_.size() + n > kReceiveBufferBytes) {
        received_.pop_front();
      }
      // keep only matters if a load reports more than the buffer; the newest keep bytes of the
      // chunk are the ones stored.
      const size_t keep = std::min(n, kReceiveBufferBytes);
      received_.insert(received_.end(), chunk + (n - keep), chunk + n);
      receivedTotal_ += n;
      // closing_ is sampled under the lock and acted on after the store, so the last load's bytes
      // are kept before the loop ends.
      if (stopping) break;
    }
  } catch (const hal::Cancelled&) {
    // Close unblocked the load.
  } catch (...) {
    log_error_line("ERROR", kDeviceIoSource, __LINE__);
  }
  // Set on every exit, a cancelled load included; the next BeginOpen clears it.
  connectionLost_ = true;
}

void OrvikDeviceIo::Close() {
  std::shared_ptr<hal::InputStream> reader;
  std::shared_ptr<hal::OutputStream> writer;
  PlatformThread_t receiver = nullptr;
  {
    const LockGuard lock(streamsLock_);
    reader = std::move(reader_);
    writer = std::move(writer_);
    // exchange leaves receiver_ null, so a second Close, such as the destructor's after an
    // explicit Close, has no thread to join.
    receiver = std::exchange(receiver_, nullptr);
    reader_.reset();
    writer_.reset();
  }
  // The receive thread goes first: nothing may load from a released stream.
  if (reader) reader->Close();
  if (receiver != nullptr) {
    platform_thread_join(receiver);
    OsThreadClose(receiver);
  }
  // The writer is closed only after the join, and ReleaseTransport runs last, once both streams
  // are gone.
  if (writer) writer->Close();
  reader.reset();
  writer.reset();
  ReleaseTransport();
}

bool OrvikDeviceIo::Reconnect() {
  connectionLost_ = false;
  Close();
  try {
    Open(address_);
    return true;
  } catch (...) {
    OsSleepMs(kRetryPauseMs);
    try {
      Close();
    } catch (...) {
    }
    return false;
  }
}

void OrvikDeviceIo::Gate() {
  // Skipped while closing_ is set, so a shutdown never reopens the link; a failed reconnect throws
  // kIoError.
  if (connectionLost_ && !closing_ && !Reconnect()) ThrowIoResult(kIoError);
}

std::shared_ptr<hal::OutputStream> OrvikDeviceIo::CurrentWriter() {
  const LockGuard lock(streamsLock_);
  return writer_;
}

bool OrvikDeviceIo::HasReader() {
  const LockGuard lock(streamsLock_);
  return reader_ != nullptr;
}

size_t OrvikDeviceIo::BufferedBytes() {
  const LockGuard lock(bufferLock_);
  return received_.size();
}

size_t OrvikDeviceIo::Write(const std::shared_ptr<const uint8_t[]>& data, int length, int timeoutMs,
                            int connectionType) {
  Gate();
  // The local reference keeps the stream alive even if Close clears writer_ during the write.
  const std::shared_ptr<hal::OutputStream> writer = CurrentWriter();
  if (!writer) ThrowIoResult(kIoError);
  if (!data || length < 0) ThrowIoResult(kIoParameterError);
  if (timeoutMs < 0 || timeoutMs > kMaxTimeLimitMs) ThrowIoResult(kIoParameterError);
  if (length == 0) return 0;

  const Clock::time_point start = Clock::now();
  const hal::Deadline deadline = start + std::chrono::milliseconds(timeoutMs);
  // Every connection type except USB flushes each chunk once all of its bytes are stored.
  const bool flush = connectionType != kIoTypeUsb;
  const uint8_t* bytes = data.get();
  const size_t total = static_cast<size_t>(length);
  size_t consumed = 0;
  size_t written = 0;
  while (consumed < total) {
    // A 10000-byte write goes out as chunks of 4096, 4096 and 1808 bytes.
    const size_t chunk = std::min(total - consumed, kChunkBytes);
    size_t delivered = 0;  // of this chunk: a retry sends only the rest
    bool flushed = false;
    for (;;) {
      bool failed = false;
      try {
        if (delivered < chunk) {
          const size_t n = writer->Store(bytes + consumed + delivered, chunk - delivered, deadline);
          // n is capped at the bytes asked for, so a stream that reports more cannot push
          // delivered past chunk.
          const size_t taken = std::min(n, chunk - delivered);
          delivered += taken;
          written += taken;
        }
        if (delivered < chunk) {
          failed = true;
        } else if (flush && !flushed) {
          flushed = writer->Flush(deadline);
          failed = !flushed;
        }
      } catch (...) {
        failed = true;
      }
      if (!failed) break;
      // The limit is checked only after a failure. On timeout, the count of bytes actually stored
      // is returned with no error, and a chunk fully stored but not flushed is still counted.
      if (Clock::now() - start > std::chrono::milliseconds(timeoutMs)) return written;
      OsSleepMs(kRetryPauseMs);
    }
    consumed += chunk;
  }
  return written;
}

size_t OrvikDeviceIo::Read(const std::shared_ptr<uint8_t[]>& buffer, int size, int timeoutMs) {
  Gate();
  if (!HasReader()) ThrowIoResult(kIoError);
  if (!buffer || size < 0) ThrowIoResult(kIoParameterError);
  if (timeoutMs < 0 || timeoutMs > kMaxTimeLimitMs) ThrowIoResult(kIoParameterError);
  if (size == 0) return 0;

  const Clock::time_point start = Clock::now();
  const auto limit = std::chrono::milliseconds(timeoutMs);
  const size_t wanted = static_cast<size_t>(size);
  size_t seen = 0;
  for (;;) {
    // Polls every kReadPollMs and stops on one of three conditions: size bytes are buffered, the
    // limit has passed, or a poll after the first bytes shows no growth. For example, 40 bytes at
    // one poll and still 40 at the next ends the wait with 40.
    const size_t now = BufferedBytes();
    // Bytes came and then one poll passed without more: the answer is complete.
    if (seen != 0 && now == seen) break;
    seen = now;
    const Clock::time_point noted = Clock::now();
    if (seen >= wanted) break;
    if (noted - start >= limit) break;
    OsSleepMs(kReadPollMs);
  }
  const LockGuard lock(bufferLock_);
  // Limiting to seen leaves bytes that arrived after the last poll for the next Read.
  // received_.size() covers bytes the receive cap dropped in the meantime.
  const size_t n = std::min({wanted, seen, received_.size()});
  std::copy_n(received_.begin(), n, buffer.get());
  received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

}  // namespace tilo2::core::io
