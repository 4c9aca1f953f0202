/*
 * Builds and frees the records behind printer and display builder handles, each holding its own
 * copy of the model name plus a builder and, for printers, the data of the last build. The printer
 * builder is held through a shared owner, so a sent job's copy can keep it alive after the caller
 * destroys its record. CopySendData swaps a step context's records for deep copies before a job is
 * queued, and FreeSendData frees those copies afterwards. Every create and copy path either hands
 * out a complete record or frees what it built and leaves *out null.
 */
#include "engine/builder_records.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "encoding/builder/cmd_handle.h"
#include "engine/engine_log.h"
#include "engine/print_result.h"

namespace tilo2::core::engine {

namespace {

// Copies the name together with its terminator, so "TM" takes 3 bytes. Returns null when malloc
// fails, and every caller checks for that. The name must not be null, because strlen reads it.
char* CopyName(const char* name) {
  const size_t length = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(std::malloc(length));
  if (copy != nullptr) std::memcpy(copy, name, length);
  return copy;
}

// Frees both the record's data and its name; free on a null name does nothing. Deleting the record
// also releases whatever share of the builder it still holds.
void FreePrinterRecord(PrinterBuilder_t* record) {
  if (record->data != nullptr) CmdDataFree(record->data);
  std::free(record->modelName);
  delete record;
}

// Closes the display builder if one is set, so any caller that has already closed or lost the
// handle must null the field first.
void FreeDisplayRecord(DisplayBuilder_t* record) {
  if (record->builder != nullptr) DspCmdClose(record->builder);
  std::free(record->modelName);
  delete record;
}

// A job's copy may lack a builder (the original had none to copy), which the
// public destroy refuses; the copy is freed whatever it holds.
void FreePrinterCopy(PrinterBuilder_t* copy) {
  // Drops only this copy's share of the builder; the handle itself is closed by whichever owner
  // releases it last.
  copy->builder.reset();
  FreePrinterRecord(copy);
}

}  // namespace

// The language must lie in 0..kMaxBuilderLanguage, which is 0..6. The record and the name copy are
// made before the builder is opened, so a failed open only has to undo memory.
int TiloCreateBuilder(PrinterBuilder_t** out, const char* modelName, int language) {
  if (out == nullptr) return kPrintParameterError;
  *out = nullptr;
  if (modelName == nullptr || modelName[0] == '\0' || language < 0 ||
      language > kMaxBuilderLanguage) {
    return kPrintParameterError;
  }
  auto* record = new (std::nothrow) PrinterBuilder_t{};
  // The name is assigned inside the test, so FreePrinterRecord can free a partial record whether
  // or not the copy succeeded.
  if (record == nullptr || (record->modelName = CopyName(modelName)) == nullptr) {
    EngineErrorLine(kPublicSource, __LINE__);
    if (record != nullptr) FreePrinterRecord(record);
    return kPrintMemoryError;
  }
  PrnCmdHandle_t* opened = nullptr;
  const int result = ConvertBuilderResult(PrnCmdOpen(modelName, language, &opened));
  if (result != kPrintSuccess) {
    FreePrinterRecord(record);
    return result;
  }
  // The open handle is wrapped in a shared owner only once it has succeeded, so failure paths
  // never hold a share.
  record->builder = MakeSharedPrnBuilder(opened);
  *out = record;
  return kPrintSuccess;
}

// A record without a builder, or with a wrong tag, is refused and left untouched.
int TiloDestroyBuilder(PrinterBuilder_t* builder) {
  if (builder == nullptr) return kPrintParameterError;
  // The close itself waits for the last owner, so only the handle check can fail here.
  if (builder->builder == nullptr || builder->builder->tag != kPrnCmdTag) {
    return kPrintParameterError;
  }
  builder->builder.reset();
  FreePrinterRecord(builder);
  return kPrintSuccess;
}

int TiloClearBuilder(PrinterBuilder_t* builder) {
  if (builder == nullptr) return kPrintParameterError;
  // With no builder, get() passes null on to PrnCmdClear. The lenient mapping then decides what
  // that result becomes.
  return ConvertBuilderResultLenient(PrnCmdClear(builder->builder.get()));
}

// Clearing data sets the pointer to null, so a second call finds none and returns kPrintSuccess.
int DestroyBuilderData(PrinterBuilder_t* builder) {
  if (builder == nullptr) return kPrintParameterError;
  if (builder->data == nullptr) return kPrintSuccess;
  const int result = ConvertBuilderResultLenient(CmdDataFree(builder->data));
  builder->data = nullptr;
  return result;
}

int TiloCreateDisplayBuilder(DisplayBuilder_t** out, const char* modelName) {
  if (out == nullptr) return kPrintParameterError;
  *out = nullptr;
  if (modelName == nullptr || modelName[0] == '\0') return kPrintParameterError;
  auto* record = new (std::nothrow) DisplayBuilder_t{};
  if (record == nullptr || (record->modelName = CopyName(modelName)) == nullptr) {
    EngineErrorLine(kPublicSource, __LINE__);
    if (record != nullptr) FreeDisplayRecord(record);
    return kPrintMemoryError;
  }
  // The open writes straight into the record, so a failed open may leave something in the field.
  const int result = ConvertBuilderResult(DspCmdOpen(modelName, 0, &record->builder));
  if (result != kPrintSuccess) {
    // The field is nulled so that FreeDisplayRecord does not close whatever the failed open left
    // there.
    record->builder = nullptr;
    FreeDisplayRecord(record);
    return result;
  }
  *out = record;
  return kPrintSuccess;
}

int TiloDestroyDisplayBuilder(DisplayBuilder_t* builder) {
  if (builder == nullptr) return kPrintParameterError;
  // A close that fails with anything other than kPrintNotSupported returns early and keeps the
  // record. A kPrintNotSupported close is treated like success and the record is freed.
  const int result = ConvertBuilderResult(DspCmdClose(builder->builder));
  if (result != kPrintSuccess && result != kPrintNotSupported) return result;
  builder->builder = nullptr;
  FreeDisplayRecord(builder);
  return kPrintSuccess;
}

int CopyBuilderData(const PrinterBuilder_t* builder, PrinterBuilder_t** out) {
  if (builder == nullptr || out == nullptr) return kPrintParameterError;
  *out = nullptr;
  auto* copy = new (std::nothrow) PrinterBuilder_t{};
  if (copy == nullptr) return kPrintMemoryError;
  bool failed =
      builder->modelName != nullptr && (copy->modelName = CopyName(builder->modelName)) == nullptr;
  // A part is copied only when it is present and carries its tag. Otherwise it stays null in the
  // copy, which is why copies are freed through FreePrinterCopy rather than the public destroy.
  if (!failed && builder->builder != nullptr && builder->builder->tag == kPrnCmdTag) {
    copy->builder = MakeSharedPrnBuilder(PrnCmdDuplicate(builder->builder.get()));
    failed = copy->builder == nullptr;
  }
  if (!failed && builder->data != nullptr && builder->data->tag == kCmdDataTag) {
    copy->data = CmdDataDuplicate(builder->data);
    failed = copy->data == nullptr;
  }
  // A failure at any part frees everything copied up to that point, so nothing is left behind.
  if (failed) {
    FreePrinterCopy(copy);
    return kPrintMemoryError;
  }
  *out = copy;
  return kPrintSuccess;
}

int CopyDisplayBuilderData(const DisplayBuilder_t* builder, DisplayBuilder_t** out) {
  if (builder == nullptr || out == nullptr) return kPrintParameterError;
  *out = nullptr;
  auto* copy = new (std::nothrow) DisplayBuilder_t{};
  if (copy == nullptr) return kPrintMemoryError;
  bool failed =
      builder->modelName != nullptr && (copy->modelName = CopyName(builder->modelName)) == nullptr;
  if (!failed && builder->builder != nullptr && builder->builder->tag == kDspCmdTag) {
    // Any nonzero answer counts as failure, and the field is then nulled so the cleanup does not
    // close it.
    failed = DspCmdDuplicate(builder->builder, &copy->builder) != 0;
    if (failed) copy->builder = nullptr;
  }
  if (failed) {
    FreeDisplayRecord(copy);
    return kPrintMemoryError;
  }
  *out = copy;
  return kPrintSuccess;
}

// Both copies are made before the context is touched, so a failed display copy frees the printer
// copy and the context keeps its original records. After success the caller still owns the
// originals, and the context points at the copies.
int CopySendData(StepContext_t* context) {
  if (context == nullptr) return kPrintParameterError;
  PrinterBuilder_t* printer = nullptr;
  DisplayBuilder_t* display = nullptr;
  if (context->printerBuilder != nullptr &&
      CopyBuilderData(context->printerBuilder, &printer) != kPrintSuccess) {
    return kPrintMemoryError;
  }
  if (context->displayBuilder != nullptr &&
      CopyDisplayBuilderData(context->displayBuilder, &display) != kPrintSuccess) {
    if (printer != nullptr) FreePrinterCopy(printer);
    return kPrintMemoryError;
  }
  if (printer != nullptr) context->printerBuilder = printer;
  if (display != nullptr) context->displayBuilder = display;
  return kPrintSuccess;
}

// This frees whatever the context points at, so it belongs only after a successful CopySendData.
// Nulling both pointers makes a second call do nothing.
void FreeSendData(StepContext_t* context) {
  if (context == nullptr) return;
  if (context->printerBuilder != nullptr) FreePrinterCopy(context->printerBuilder);
  if (context->displayBuilder != nullptr) FreeDisplayRecord(context->displayBuilder);
  context->printerBuilder = nullptr;
  context->displayBuilder = nullptr;
}

}  // namespace tilo2::core::engine
