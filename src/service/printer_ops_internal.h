#pragma once
// What the document builders of the printer and the display and the
// printer's job operations share.

#include <cstdint>
#include <memory>

#include "foundation/layer_namespaces.h"
#include "service/device_handles.h"
#include "service/request_messages.h"

namespace tilo2::core::service {

// A handle held for one operation, with the document it carries.
struct DocumentRef {
  std::shared_ptr<HandleBase> handle;
  TdevDocument_t* document = nullptr;
  int result = 0;  // 0, 1 a null handle, 5 one the clean-up took, 255 one without a document
};

// The live handle behind a pointer (printer, hybrid printer or display) and
// its document.
DocumentRef DocumentOfHandle(const void* handle);

// An element writer's result as the builders answer it: kClientOk,
// kClientErrParam refused, kClientErrMemory no memory, -1 a document of another
// kind.
int FromBuilderResult(int built);

// Drawer 0 or 1 and pulse time 0..4 as they are, -2 the first of each.
bool MapPulse(int32_t drawer, int32_t time, int32_t* drawerIndex, int32_t* timeIndex);

}  // namespace tilo2::core::service
