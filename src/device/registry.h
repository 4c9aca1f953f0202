#pragma once
// The live-record registry every device module keeps, so that a backend
// callback finds the record of a handle. Records are found in the order
// they were registered; a record registered twice needs two unregisters.
// A find holds the record until its release, and retiring a record waits
// for the holds of other threads, so no callback runs on a freed record.

#include <cstdint>

#include "foundation/layer_namespaces.h"

namespace tilo2::core::device {

class RegistryCore;

// Reads a record's key (its backend or device handle) under the record's own leaf lock.
using RegistryKeyFn = const void* (*)(void* record);
using RegistryFreeFn = void (*)(void* record);

// Untyped registry; DeviceRegistry<Record> below is what modules use.
class RegistryBase {
 public:
  explicit RegistryBase(RegistryKeyFn key);
  ~RegistryBase();
  RegistryBase(const RegistryBase&) = delete;
  RegistryBase& operator=(const RegistryBase&) = delete;

  // A failed allocation or lock leaves the record unregistered, silently.
  void Register(void* record);
  // Removes the first node of the record; nothing when none.
  void Unregister(void* record);
  // The first registered record whose key is non-null and equals handle, held;
  // null for a null handle (without locking) or when none matches.
  void* Find(const void* handle);
  // Every registered record whose key equals handle, each held, in order;
  // returns how many were written to out (at most capacity).
  int FindAll(const void* handle, void** out, int capacity);
  // Holds the record itself when it is registered, as a find does: an
  // operation keeps a record alive this way for its whole length.
  bool Hold(void* record);
  void Release(void* record);
  // Unregisters every node of the record, then waits until no other thread
  // holds it and frees it with freeRecord; when the calling thread itself
  // holds it, the free happens at that thread's last release instead.
  void Retire(void* record, RegistryFreeFn freeRecord);

 private:
  RegistryCore* core_;
};

template <typename Record>
class DeviceRegistry : public RegistryBase {
 public:
  using RegistryBase::RegistryBase;
  Record* Find(const void* handle) { return static_cast<Record*>(RegistryBase::Find(handle)); }
};

}  // namespace tilo2::core::device
