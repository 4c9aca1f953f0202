#pragma once
// The layer's translation tables: results and completion codes of both
// backends, and the enumeration tables through which stored command values
// reach the backend in use. Built once, immutable, shared by every module.

#include <cstddef>
#include <cstdint>
#include <span>

#include "device/device_types.h"
#include "foundation/layer_namespaces.h"

namespace tilo2::core::device {

using CodeTable = std::span<const TdcCodeMap_t>;

extern const CodeTable kResultTable;        // 52 rows
extern const CodeTable kCallbackCodeTable;  // 36 rows

// Which column a lookup searches: the layer's own value (tdcValue), the
// device service's or the print engine's.
enum class CodeColumn { Device, Service, Engine };

// The first row whose `from` column holds value; null when none does.
const TdcCodeMap_t* FindCodeRow(CodeTable table, CodeColumn from, int32_t value);

// Backend result -> TdcResult. Every code of TiloPrintResult and TdevResult has a
// row; a code in none (unknown to the layer) gives TDC_ERR_FAILURE.
int FromEngineResult(int engineResult);
int FromServiceResult(int serviceResult);
// Backend completion code -> TdcCallbackCode; no row gives TDC_CB_TIMEOUT.
int32_t CallbackFromService(int32_t serviceCode);
int32_t CallbackFromEngine(int32_t engineCode);
// A stored enumeration value -> the column of the backend of mode (1 engine,
// 2 service); false when no row holds it or the mode is neither.
bool MapStoredValue(CodeTable table, int32_t mode, int32_t stored, int32_t* out);
// Whether the first column holds the value (the validators' test).
bool IsListed(CodeTable table, int32_t stored);

// Enumeration tables of printer commands, {stored, service, engine}.
extern const CodeTable kAlignmentTable;
extern const CodeTable kBooleanTable;
extern const CodeTable kLanguageTable;
extern const CodeTable kFontTable;
extern const CodeTable kColorTable;
extern const CodeTable kImageModeTable;
extern const CodeTable kHalftoneTable;
extern const CodeTable kCompressionTable;
extern const CodeTable kBarcodeTypeTable;
extern const CodeTable kHriTable;
extern const CodeTable kSymbolTypeTable;
extern const CodeTable kPdf417LevelTable;
extern const CodeTable kQrLevelTable;
extern const CodeTable kOtherSymbolLevelTable;
extern const CodeTable kLineStyleTable;
extern const CodeTable kDirectionTable;
extern const CodeTable kCutTable;
extern const CodeTable kDrawerTable;
extern const CodeTable kPulseTimeTable;
extern const CodeTable kSoundTable;
extern const CodeTable kFeedPositionTable;
extern const CodeTable kLayoutTable;
extern const CodeTable kUnspecifiedTable;

}  // namespace tilo2::core::device
