// Builders of the device-service messages and command documents.

#include "service/request_messages.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "service/device_service.h"

namespace tilo2::core::service {

namespace {

constexpr int32_t kMinCapacity = 64;

// Makes room for `extra` more bytes; kBuildNoMemory when that cannot be had.
int Reserve(TdevBuffer_t* buffer, int32_t extra) {
  // Adds in 64 bits so that length plus extra cannot wrap; a total past the int32 range is
  // reported as kBuildNoMemory, because length and capacity are int32 fields.
  const int64_t needed = int64_t{buffer->length} + extra;
  if (needed > std::numeric_limits<int32_t>::max()) return kBuildNoMemory;
  if (needed <= buffer->capacity) return kBuildOk;
  // Growth starts at kMinCapacity and doubles until it covers the need. For example, capacity 0
  // and a need of 10 gives 64, and capacity 64 with a need of 70 gives 128. This keeps repeated
  // small appends from reallocating at each step.
  int64_t capacity = buffer->capacity < kMinCapacity ? kMinCapacity : buffer->capacity;
  while (capacity < needed) capacity *= 2;
  // When doubling overshoots the int32 range, the block is sized to exactly the need, which the
  // check above kept within range. For example, capacity 1.5e9 and a need of 1.6e9 doubles to 3e9,
  // so 1.6e9 is used.
  if (capacity > std::numeric_limits<int32_t>::max()) capacity = needed;
  // realloc leaves the old block in place when it fails, so on kBuildNoMemory the buffer keeps its
  // data, length and capacity unchanged.
  void* grown = std::realloc(buffer->data, static_cast<size_t>(capacity));
  if (!grown) return kBuildNoMemory;
  buffer->data = static_cast<uint8_t*>(grown);
  buffer->capacity = static_cast<int32_t>(capacity);
  return kBuildOk;
}

// Appends without the argument checks of TdevBufferAppend (empty is fine).
int Put(TdevBuffer_t* buffer, const void* bytes, size_t length) {
  // A zero length returns before any reserve or copy, so callers may pass a null source with
  // length 0, as Compose does for empty runs.
  if (length == 0) return kBuildOk;
  // A length past the int32 range could never fit the buffer's int32 length, so it is reported as
  // out of memory like any other failed growth.
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return kBuildNoMemory;
  const int rc = Reserve(buffer, static_cast<int32_t>(length));
  if (rc != kBuildOk) return rc;
  std::memcpy(buffer->data + buffer->length, bytes, length);
  buffer->length += static_cast<int32_t>(length);
  return kBuildOk;
}

// View overload used by Lit and for EscapeOf replacements; an empty view appends nothing and
// succeeds.
int Put(TdevBuffer_t* buffer, std::string_view text) {
  return Put(buffer, text.data(), text.size());
}

int PutDecimal(TdevBuffer_t* buffer, int32_t value) {
  // Sixteen bytes hold any int32 with its sign: "-2147483648" is 11 characters plus the NUL.
  // snprintf returns a non-positive count only on an encoding error, and that is folded into
  // kBuildNoMemory.
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(value));
  if (n <= 0) return kBuildNoMemory;
  return Put(buffer, digits, static_cast<size_t>(n));
}

// The replacement of a byte under the text rule, or empty when it is copied.
std::string_view EscapeOf(uint8_t byte) {
  // Must give a replacement for exactly the bytes that kTextBytes marks kEscape. PutEscaped and
  // TdevXmlText call it only for those bytes, and an empty result there would drop the byte
  // silently.
  switch (byte) {
    case '\t':
      return "&#9;";
    case '\n':
      return "&#xA;";
    case '"':
      return "&quot;";
    case '&':
      return "&amp;";
    case '\'':
      return "&apos;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return {};
  }
}

// What a print text does with each byte: copied, replaced (EscapeOf), or
// refused (the lead of a sequence beyond the Basic Multilingual Plane). A
// table, so that the walk over a long text costs one look-up a byte.
enum class TextByte : uint8_t { kCopy, kEscape, kRefuse };
// Built at compile time. Entries default to kCopy because value-initialisation gives the first
// enumerator. The seven bytes EscapeOf replaces become kEscape, and the 16 entries 0xF0 to 0xFF
// become kRefuse.
constexpr std::array<TextByte, 256> kTextBytes = [] {
  std::array<TextByte, 256> rules{};
  for (const char c : {'\t', '\n', '"', '&', '\'', '<', '>'}) {
    rules[static_cast<uint8_t>(c)] = TextByte::kEscape;
  }
  for (size_t b = 0xF0; b < rules.size(); ++b) rules[b] = TextByte::kRefuse;
  return rules;
}();

// Writes each unchanged run in one Put and only interrupts it at an escaped byte. For example,
// "a<b" becomes "a", then "&lt;", then "b". Bytes marked kRefuse are copied here like any other
// byte; only TdevXmlText acts on that rule.
int PutEscaped(TdevBuffer_t* buffer, const char* text, size_t length) {
  const TextByte* rules = kTextBytes.data();
  size_t run = 0;  // start of the bytes not yet written
  for (size_t i = 0; i < length; ++i) {
    // Any byte that is not marked kEscape simply extends the current run; nothing is written until
    // the next escape or the end.
    if (rules[static_cast<uint8_t>(text[i])] != TextByte::kEscape) continue;
    int rc = Put(buffer, text + run, i - run);
    if (rc == kBuildOk) rc = Put(buffer, EscapeOf(static_cast<uint8_t>(text[i])));
    if (rc != kBuildOk) return rc;
    run = i + 1;
  }
  return Put(buffer, text + run, length - run);
}

// A message or element under construction: its own buffer, freed unless
// handed on. The first failure sticks and every later step does nothing, so a
// builder composes straight through and looks at the result once.
class Compose {
 public:
  // Copying is deleted because the destructor frees buffer_.data, so two copies would free the
  // same block.
  Compose() = default;
  Compose(const Compose&) = delete;
  Compose& operator=(const Compose&) = delete;
  // Only the data block is freed here, since the TdevBuffer_t itself is a member. After Release,
  // buffer_ is zeroed, so this frees a null pointer and the handed-on block survives.
  ~Compose() { std::free(buffer_.data); }

  // Each appending step is a no-op once rc_ holds a failure, so a chain such as Lit().Text().Lit()
  // stops growing at the first error but still returns *this.
  Compose& Lit(std::string_view text) {
    if (rc_ == kBuildOk) rc_ = Put(&buffer_, text);
    return *this;
  }
  Compose& Bytes(const void* bytes, size_t length) {
    if (rc_ == kBuildOk) rc_ = Put(&buffer_, bytes, length);
    return *this;
  }
  Compose& Escaped(const char* text, size_t length) {
    if (rc_ == kBuildOk) rc_ = PutEscaped(&buffer_, text, length);
    return *this;
  }
  // <name>escaped</name>
  Compose& Text(std::string_view name, const char* text) {
    // The name is written as it is and only the text is escaped. The text must be non-null and
    // NUL-terminated, because strlen measures it. For example, Text("box_id", "a&b") gives
    // "<box_id>a&amp;b</box_id>".
    Lit("<").Lit(name).Lit(">").Escaped(text, std::strlen(text));
    return Lit("</").Lit(name).Lit(">");
  }
  // <name>decimal</name>
  Compose& Number(std::string_view name, int32_t value) {
    // The tags are composed around PutDecimal, so Number("sequence", 7) gives
    // "<sequence>7</sequence>".
    Lit("<").Lit(name).Lit(">");
    if (rc_ == kBuildOk) rc_ = PutDecimal(&buffer_, value);
    return Lit("</").Lit(name).Lit(">");
  }
  // name="word" (name with its leading blank)
  Compose& Word(std::string_view name, std::string_view word) {
    // The word is not escaped, so callers pass only fixed table words. The name carries its own
    // leading blank, so Word(" force", "true") gives ` force="true"`.
    return Lit(name).Lit("=\"").Lit(word).Lit("\"");
  }
  // name="decimal"
  Compose& Attr(std::string_view name, int32_t value) {
    // Attr(" x", 12) gives ` x="12"`. As with Word, the blank before the name comes from the
    // caller.
    Lit(name).Lit("=\"");
    if (rc_ == kBuildOk) rc_ = PutDecimal(&buffer_, value);
    return Lit("\"");
  }
  // A null or empty buffer adds nothing and is not a failure; TdevMsgPrintData relies on this for
  // an empty body when noBody is set.
  Compose& Buffer(const TdevBuffer_t* other) {
    if (other && other->length > 0) Bytes(other->data, static_cast<size_t>(other->length));
    return *this;
  }
  // Records rc only when nothing has failed yet, so the first failure is the one reported, and
  // returns the code now held.
  int Fail(int rc) {
    if (rc_ == kBuildOk) rc_ = rc;
    return rc_;
  }
  int Result() const { return rc_; }

  // Appends everything composed to `target` in one step.
  int AppendTo(TdevBuffer_t* target) {
    // The target is touched only after every step has succeeded, and Put reserves before it
    // copies. The target therefore either gains the whole element or stays exactly as it was, and
    // a half-built element never reaches a document body.
    if (rc_ != kBuildOk) return rc_;
    if (!target) return kBuildBadArgument;
    return Put(target, buffer_.data, static_cast<size_t>(buffer_.length));
  }
  // Hands the composed bytes over as a new buffer.
  int Release(TdevBuffer_t** out) {
    // Moves the composed block into a newly allocated TdevBuffer_t and empties buffer_, so the
    // destructor no longer frees it. The caller owns *out and frees it with TdevBufferFree. If the
    // malloc fails, the destructor still frees the block.
    if (rc_ != kBuildOk) return rc_;
    auto* buffer = static_cast<TdevBuffer_t*>(std::malloc(sizeof(TdevBuffer_t)));
    if (!buffer) return kBuildNoMemory;
    *buffer = buffer_;
    buffer_ = TdevBuffer_t{};
    *out = buffer;
    return kBuildOk;
  }

 private:
  // Starts zeroed: no data, length 0, capacity 0. Reserve grows it on first use.
  TdevBuffer_t buffer_{};
  // Sticky status of the whole composition; kBuildOk until the first step fails.
  int rc_ = kBuildOk;
};

// Rejects negative indexes and indexes at or past N, so a table's size is its only range check.
// For example, kFalseTrue with index 2 gives false, which callers turn into kBuildBadArgument.
template <size_t N>
bool Pick(const std::array<const char*, N>& words, int32_t index, std::string_view* word) {
  if (index < 0 || static_cast<size_t>(index) >= N) return false;
  *word = words[static_cast<size_t>(index)];
  return true;
}

// Every table below is indexed by the number the caller passes. For example, color 0 gives "none"
// and font 5 gives "special_a". kFonts serves both text fonts and barcode fonts.
constexpr std::array<const char*, 2> kFalseTrue{"false", "true"};
constexpr std::array<const char*, 6> kLineStyles{"thin",        "medium",        "thick",
                                                 "thin_double", "medium_double", "thick_double"};
constexpr std::array<const char*, 5> kColors{"none", "color_1", "color_2", "color_3", "color_4"};
constexpr std::array<const char*, 7> kFonts{"font_a", "font_b",    "font_c",   "font_d",
                                            "font_e", "special_a", "special_b"};

// The document of a print element (kinds 0 and 1), or why not.
int PrintDocument(const TdevDocument_t* document) {
  // Callers test the result as a boolean (`if (const int rc = ...) return rc`), so any nonzero
  // result ends the builder. A display document is answered kBuildUnsupported, not
  // kBuildBadArgument.
  if (!document || !document->body) return kBuildBadArgument;
  if (document->kind != kDocPrint && document->kind != kDocHybridPrint) return kBuildUnsupported;
  return kBuildOk;
}

// Counterpart of PrintDocument for the display elements: only kDocDisplay passes.
int DisplayDocument(const TdevDocument_t* document) {
  if (!document || !document->body) return kBuildBadArgument;
  if (document->kind != kDocDisplay) return kBuildUnsupported;
  return kBuildOk;
}

// Accepts every kind from kDocPrint to kDocDisplay. It is used by the elements that print and
// display documents both take, reset and command.
int AnyDocument(const TdevDocument_t* document) {
  if (!document || !document->body) return kBuildBadArgument;
  if (!InBounds(document->kind, kDocPrint, kDocDisplay)) return kBuildUnsupported;
  return kBuildOk;
}

// A self-closing element with one word attribute.
int WordElement(TdevDocument_t* document, std::string_view name, std::string_view attribute,
                std::string_view word) {
  // Appends straight to document->body, so callers must have validated the document first. For
  // example, WordElement(doc, "cut", " type", "feed") appends `<cut type="feed"/>`.
  Compose c;
  c.Lit("<").Lit(name).Word(attribute, word).Lit("/>");
  return c.AppendTo(document->body);
}

// A self-closing element with one number attribute.
int NumberElement(TdevDocument_t* document, std::string_view name, std::string_view attribute,
                  int32_t value) {
  // Like WordElement with a decimal attribute value. For example, "window", " number", 2 gives
  // `<window number="2"/>`.
  Compose c;
  c.Lit("<").Lit(name).Attr(attribute, value).Lit("/>");
  return c.AppendTo(document->body);
}

// The literal is already the complete tag, such as "<clear/>", and is appended unchanged.
int BareElement(TdevDocument_t* document, std::string_view literal) {
  Compose c;
  c.Lit(literal);
  return c.AppendTo(document->body);
}

// The document is checked before the index, so a wrong document reports its own error even when
// the index is out of range as well.
template <size_t N>
int PrintWordElement(TdevDocument_t* document, std::string_view name, std::string_view attribute,
                     const std::array<const char*, N>& words, int32_t index) {
  if (const int rc = PrintDocument(document)) return rc;
  std::string_view word;
  if (!Pick(words, index, &word)) return kBuildBadArgument;
  return WordElement(document, name, attribute, word);
}

int PrintNumberElement(TdevDocument_t* document, std::string_view name, std::string_view attribute,
                       int32_t value, int32_t lo, int32_t hi) {
  if (const int rc = PrintDocument(document)) return rc;
  if (!InBounds(value, lo, hi)) return kBuildBadArgument;
  return NumberElement(document, name, attribute, value);
}

// The start of the device messages: <device_data><sequence>n</sequence>
// <device_id>id</device_id><data><type>word</type>
Compose& DeviceHead(Compose& c, const char* deviceId, int32_t sequence, std::string_view type) {
  // The device id is escaped, but type is written raw, so only fixed words are passed. It leaves
  // <device_data> and <data> open, and each caller closes them with DeviceMessageEnd.
  c.Lit("<device_data>").Number("sequence", sequence).Text("device_id", deviceId).Lit("<data>");
  c.Lit("<type>").Lit(type).Lit("</type>");
  return c;
}

// Closes what DeviceHead opened and hands the message over. After an earlier failure it returns
// that failure and hands nothing over.
int DeviceMessageEnd(Compose& c, TdevBuffer_t** out) {
  c.Lit("</data></device_data>");
  return c.Release(out);
}

// Paper numbers are 1 slip, 2 endorse and 3 validation. Any other number gives null, which each
// caller reports as kBuildBadArgument. For example, TdevMsgWaitInsertion with paper 2 sends
// "endorsewaitinsertion".
const char* PaperWord(int32_t paper, const char* slip, const char* endorse,
                      const char* validation) {
  switch (paper) {
    case 1:
      return slip;
    case 2:
      return endorse;
    case 3:
      return validation;
    default:
      return nullptr;
  }
}

// Indexes kFalseTrue with force unchecked, so both callers must first check that force is 0 or 1.
void PrintOpeningTag(Compose& c, int32_t force) {
  c.Lit("<tilo-print").Word(" xmlns", kPrintNamespace).Word(" force", kFalseTrue[force]);
  c.Lit(">");
}

}  // namespace

// ---- Buffer -------------------------------------------------------------------

TdevBuffer_t* TdevBufferCreate() {
  // The new buffer is zeroed: no block, length 0 and capacity 0. The result is null when malloc
  // fails.
  auto* buffer = static_cast<TdevBuffer_t*>(std::malloc(sizeof(TdevBuffer_t)));
  if (buffer) *buffer = TdevBuffer_t{};
  return buffer;
}

// Unlike the internal Put, a null source or a length of 0 or less is refused as kBuildBadArgument.
int TdevBufferAppend(TdevBuffer_t* buffer, const void* bytes, int32_t length) {
  if (!buffer || !bytes || length <= 0) return kBuildBadArgument;
  return Put(buffer, bytes, static_cast<size_t>(length));
}

// A null buffer is ignored. Otherwise both the data block and the header are released.
void TdevBufferFree(TdevBuffer_t* buffer) {
  if (!buffer) return;
  std::free(buffer->data);
  std::free(buffer);
}

// Clears the caller's pointer after freeing, so a second release of the same variable does
// nothing.
void TdevBufferRelease(TdevBuffer_t** buffer) {
  if (!buffer) return;
  TdevBufferFree(*buffer);
  *buffer = nullptr;
}

// Gives an empty view when there is no buffer or no block. The view points into the block, and a
// later append can move the block through realloc.
std::string_view BufferView(const TdevBuffer_t* buffer) {
  if (!buffer || !buffer->data) return {};
  return {reinterpret_cast<const char*>(buffer->data), static_cast<size_t>(buffer->length)};
}

// The element is composed apart and appended in one step, so a failure leaves the buffer
// unchanged. The name must be non-empty and is not escaped; the text is escaped.
int TdevBufferAppendText(TdevBuffer_t* buffer, const char* name, const char* text) {
  if (!buffer || !name || !*name || !text) return kBuildBadArgument;
  Compose c;
  c.Text(name, text);
  return c.AppendTo(buffer);
}

int TdevBufferAppendNumber(TdevBuffer_t* buffer, const char* name, int32_t value) {
  if (!buffer || !name || !*name) return kBuildBadArgument;
  Compose c;
  c.Number(name, value);
  return c.AppendTo(buffer);
}

// Nothing is inserted before the name, and quotedWord is appended unquoted and unescaped. The
// caller supplies both the leading blank and the quotes.
int TdevAttrAppend(TdevBuffer_t* head, const char* name, const char* quotedWord) {
  if (!head || !name || !*name || !quotedWord) return kBuildBadArgument;
  Compose c;
  c.Lit(name).Lit("=").Lit(quotedWord);
  return c.AppendTo(head);
}

// Attr supplies the quotes here; the leading blank still comes with the name.
int TdevAttrAppendNumber(TdevBuffer_t* head, const char* name, int32_t value) {
  if (!head || !name || !*name) return kBuildBadArgument;
  Compose c;
  c.Attr(name, value);
  return c.AppendTo(head);
}

// A length of 0 is accepted and appends nothing. The text is read for exactly length bytes, so it
// need not end in a NUL.
int AppendEscaped(TdevBuffer_t* buffer, const char* text, int32_t length) {
  if (!buffer || !text || length < 0) return kBuildBadArgument;
  Compose c;
  c.Escaped(text, static_cast<size_t>(length));
  return c.AppendTo(buffer);
}

// ---- Documents ----------------------------------------------------------------

int TdevDocCreate(int32_t kind, const char* deviceId, TdevDocument_t** out) {
  // Kinds 3 to 5 are answered kBuildUnsupported before the range check, so they never reach it.
  if (!deviceId || !out) return kBuildBadArgument;
  if (InBounds(kind, 3, 5)) return kBuildUnsupported;
  if (!InBounds(kind, kDocPrint, kDocDisplay)) return kBuildBadArgument;
  Compose header;
  header.Text("device_id", deviceId).Lit("<data>");
  // A hybrid print document also gets "<type>print</type>". The header is spliced after <sequence>
  // by TdevMsgPrintData.
  header.Lit(kind == kDocDisplay ? "<type>display</type>" : "<type>print</type>");
  // calloc zeroes header and body, so TdevDocFree below can clean up whichever parts were already
  // made.
  auto* document = static_cast<TdevDocument_t*>(std::calloc(1, sizeof(TdevDocument_t)));
  if (!document) return kBuildNoMemory;
  document->kind = kind;
  document->body = TdevBufferCreate();
  // The header is handed over only when the body exists. On either failure the partly built
  // document is freed, and *out is left untouched.
  const int rc = document->body ? header.Release(&document->header) : kBuildNoMemory;
  if (rc != kBuildOk) {
    TdevDocFree(document);
    return rc;
  }
  *out = document;
  return kBuildOk;
}

// Each part may be null, since TdevBufferFree ignores null.
void TdevDocFree(TdevDocument_t* document) {
  if (!document) return;
  TdevBufferFree(document->header);
  TdevBufferFree(document->body);
  std::free(document);
}

int TdevDocClearBody(TdevDocument_t* document) {
  if (!document) return kBuildBadArgument;
  // Keeps the old block when it can: the next job of the handle is likely as
  // big as the last one.
  if (document->body) {
    // Only the length is reset. The header and kind stay as they were, and the old bytes remain in
    // the block until they are overwritten.
    document->body->length = 0;
    return kBuildOk;
  }
  document->body = TdevBufferCreate();
  return document->body ? kBuildOk : kBuildNoMemory;
}

// ---- Conversions --------------------------------------------------------------

void TdevBytesToHex(const uint8_t* bytes, int32_t count, char* out) {
  // out must hold 2*count+1 bytes. A null bytes pointer or a count of 0 or less writes just the
  // NUL. Digits are upper case: {0x1B, 0x40} gives "1B40".
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (!out) return;
  int32_t n = 0;
  for (int32_t i = 0; bytes && i < count; ++i) {
    out[n++] = kDigits[bytes[i] >> 4];
    out[n++] = kDigits[bytes[i] & 0x0F];
  }
  out[n] = '\0';
}

char* TdevBase64Encode(const uint8_t* bytes, int32_t count, int32_t* outLength) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Bounded by kMaxRasterBytes, so the encoded length computed below fits the int32 that
  // *outLength receives.
  if (!bytes || count < 1 || count > kMaxRasterBytes) return nullptr;
  // Four characters for every started group of three bytes. For example, 4 bytes give 4*((4+2)/3)
  // = 8 characters, and 5 bytes also give 8.
  const int64_t length = 4 * ((int64_t{count} + 2) / 3);
  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (!out) return nullptr;
  char* w = out;
  int32_t i = 0;
  // `i + 2 < count` takes only complete triples, and the one or two bytes left over go to the
  // padded tail below.
  for (; i + 2 < count; i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *w++ = kAlphabet[(v >> 18) & 63];
    *w++ = kAlphabet[(v >> 12) & 63];
    *w++ = kAlphabet[(v >> 6) & 63];
    *w++ = kAlphabet[v & 63];
  }
  // A tail of two bytes gets one '=' and a tail of one byte gets two. For example, "Ma" gives v =
  // 0x4D6100 and so "TWE=".
  if (i < count) {
    const bool two = i + 1 < count;
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (two ? uint32_t{bytes[i + 1]} << 8 : 0u);
    *w++ = kAlphabet[(v >> 18) & 63];
    *w++ = kAlphabet[(v >> 12) & 63];
    *w++ = two ? kAlphabet[(v >> 6) & 63] : '=';
    *w++ = '=';
  }
  *w = '\0';
  // The returned block comes from malloc, so the caller frees it with free. TdevXmlImage does so.
  if (outLength) *outLength = static_cast<int32_t>(length);
  return out;
}

// ---- Connection and device messages -------------------------------------------

int TdevMsgOpenDevice(int32_t deviceType, const char* deviceId, int32_t bufferFlag,
                      TdevBuffer_t** out) {
  // deviceType indexes this table directly, so 2 sends "type_display". Pick refuses negative
  // numbers and numbers at or past kDeviceTypeCount.
  static constexpr std::array<const char*, kDeviceTypeCount> kTypes{
      "type_printer",  "type_hybrid_printer", "type_display",
      "type_keyboard", "type_scanner",        "type_simple_serial"};
  // A type added without its word would open as an empty type.
  static_assert(std::find(kTypes.begin(), kTypes.end(), nullptr) == kTypes.end(),
                "every TdevDeviceType needs its open_device word");
  std::string_view type;
  if (!deviceId || !out || !Pick(kTypes, deviceType, &type)) return kBuildBadArgument;
  Compose c;
  c.Lit("<open_device>").Text("device_id", deviceId).Lit("<data>");
  // Any nonzero bufferFlag counts as true.
  c.Lit(bufferFlag ? "<buffer>true</buffer>" : "<buffer>false</buffer>");
  c.Lit("<type>").Lit(type).Lit("</type></data></open_device>");
  return c.Release(out);
}

// The device id goes straight under <close_device>, without a <data> wrapper.
int TdevMsgCloseDevice(const char* deviceId, TdevBuffer_t** out) {
  if (!deviceId || !out) return kBuildBadArgument;
  Compose c;
  c.Lit("<close_device>").Text("device_id", deviceId).Lit("</close_device>");
  return c.Release(out);
}

// Unlike close_device, the client id sits inside <data>.
int TdevMsgDisconnect(const char* clientId, TdevBuffer_t** out) {
  if (!clientId || !out) return kBuildBadArgument;
  Compose c;
  c.Lit("<disconnect><data>").Text("client_id", clientId).Lit("</data></disconnect>");
  return c.Release(out);
}

// Carries no fields; only the root name matters.
int TdevMsgAdminInfo(TdevBuffer_t** out) {
  if (!out) return kBuildBadArgument;
  Compose c;
  c.Lit("<admin_info></admin_info>");
  return c.Release(out);
}

// Written in the order new client id, old client id, received id. receivedId is any int32 and is
// not checked.
int TdevMsgReconnect(const char* newClientId, const char* oldClientId, int32_t receivedId,
                     TdevBuffer_t** out) {
  if (!newClientId || !oldClientId || !out) return kBuildBadArgument;
  Compose c;
  c.Lit("<reconnect><data>").Text("new_client_id", newClientId);
  c.Text("old_client_id", oldClientId).Number("received_id", receivedId);
  c.Lit("</data></reconnect>");
  return c.Release(out);
}

// ---- Message-box messages -------------------------------------------------------

int TdevMsgOpenCommBox(const char* boxId, const char* memberId, int32_t sequence,
                       TdevBuffer_t** out) {
  // The sequence sits outside <data>, as with the device messages, and box and member inside it.
  if (!boxId || !memberId || !out) return kBuildBadArgument;
  Compose c;
  c.Lit("<open_commbox>").Number("sequence", sequence).Lit("<data>").Text("box_id", boxId);
  c.Text("member_id", memberId).Lit("</data></open_commbox>");
  return c.Release(out);
}

// The member id is not sent when closing.
int TdevMsgCloseCommBox(const char* boxId, int32_t sequence, TdevBuffer_t** out) {
  if (!boxId || !out) return kBuildBadArgument;
  Compose c;
  c.Lit("<close_commbox>").Number("sequence", sequence).Lit("<data>").Text("box_id", boxId);
  c.Lit("</data></close_commbox>");
  return c.Release(out);
}

// The request's type word, getcommhistory, is the same word the reply carries for sink slot 6.
int TdevMsgGetCommHistory(const char* boxId, int32_t sequence, TdevBuffer_t** out) {
  if (!boxId || !out) return kBuildBadArgument;
  Compose c;
  c.Lit("<commbox_data>").Number("sequence", sequence).Lit("<data>");
  c.Lit("<type>getcommhistory</type>").Text("box_id", boxId).Lit("</data></commbox_data>");
  return c.Release(out);
}

int TdevMsgCommBoxSend(const char* boxId, const char* memberId, const char* message,
                       int32_t sequence, TdevBuffer_t** out) {
  // A null memberId omits the <member_id> element, while box id and message are required. The
  // message is escaped like any other text.
  if (!boxId || !message || !out) return kBuildBadArgument;
  Compose c;
  c.Lit("<commbox_data>").Number("sequence", sequence).Lit("<data>");
  c.Lit("<type>send</type>").Text("box_id", boxId);
  if (memberId) c.Text("member_id", memberId);
  c.Text("message", message).Lit("</data></commbox_data>");
  return c.Release(out);
}

// ---- Job messages ---------------------------------------------------------------

int TdevMsgPrintData(const TdevDocument_t* document, int32_t sequence, int32_t timeout,
                     const char* printJobId, int32_t force, int32_t noBody, TdevBuffer_t** out) {
  // force and noBody must each be 0 or 1. With a body, the body must also be non-empty; with
  // noBody 1, the print or display wrapper is sent with nothing inside.
  if (!document || !document->header || !printJobId || !out || !InBounds(force, 0, 1) ||
      !InBounds(noBody, 0, 1))
    return kBuildBadArgument;
  // Both print kinds share this branch, so a hybrid print document is sent here as <printdata>
  // too.
  if (!InBounds(document->kind, kDocPrint, kDocDisplay)) return kBuildUnsupported;
  const bool withBody = noBody == 0;
  if (withBody && (!document->body || document->body->length == 0)) return kBuildBadArgument;
  const bool display = document->kind == kDocDisplay;
  Compose c;
  // Order: sequence, then the header (device id, <data>, type), then timeout. For example:
  // <device_data><sequence>7</sequence><device_id>p1</device_id><data><type>print</type><timeout>…</timeout><printdata>…
  c.Lit("<device_data>").Number("sequence", sequence).Buffer(document->header);
  c.Number("timeout", timeout);
  // An empty job id sends no <printjobid> element; a null one was refused above.
  if (*printJobId) c.Text("printjobid", printJobId);
  if (display) {
    // force was checked but plays no part in a display message.
    c.Lit("<displaydata><tilo-display").Word(" xmlns", kDisplayNamespace).Lit(">");
  } else {
    c.Lit("<printdata>");
    PrintOpeningTag(c, force);
  }
  if (withBody) c.Buffer(document->body);
  c.Lit(display ? "</tilo-display></displaydata>" : "</tilo-print></printdata>");
  return DeviceMessageEnd(c, out);
}

int TdevMsgHybridPrintData(const TdevDocument_t* document, const char* deviceId, int32_t sequence,
                           int32_t paper, int32_t fortyColumns, int32_t timeout, int32_t force,
                           TdevBuffer_t** out) {
  // The paper word is chosen before the checks, so an unknown paper number shows up as a null type
  // and is refused with the other arguments.
  const char* type = PaperWord(paper, "slipprint2", "endorseprint2", "validationprint2");
  if (!document || !deviceId || !out || !type || !InBounds(fortyColumns, 0, 1) ||
      !InBounds(force, 0, 1))
    return kBuildBadArgument;
  if (const int rc = PrintDocument(document)) return rc;
  // PrintDocument already guaranteed a body, so only its length is tested.
  if (document->body->length == 0) return kBuildBadArgument;
  Compose c;
  DeviceHead(c, deviceId, sequence, type);
  // Only endorse paper (2) carries the 40-column flag.
  if (paper == 2)
    c.Lit(fortyColumns ? "<is40cplmode>true</is40cplmode>" : "<is40cplmode>false</is40cplmode>");
  c.Lit("<printdata>");
  PrintOpeningTag(c, force);
  // Unlike TdevMsgPrintData, the timeout comes after <printdata>, and deviceId is taken from the
  // argument rather than the document header.
  c.Buffer(document->body).Lit("</tilo-print></printdata>").Number("timeout", timeout);
  return DeviceMessageEnd(c, out);
}

int TdevMsgClearBuffer(const char* deviceId, int32_t sequence, TdevBuffer_t** out) {
  if (!deviceId || !out) return kBuildBadArgument;
  Compose c;
  // The clear-buffer timeout is fixed at 500 rather than taken from the caller.
  DeviceHead(c, deviceId, sequence, "clearbuffer").Number("timeout", 500);
  return DeviceMessageEnd(c, out);
}

int TdevMsgWaitInsertion(const char* deviceId, int32_t sequence, int32_t paper, int32_t timeout,
                         int32_t waitTime, TdevBuffer_t** out) {
  const char* type =
      PaperWord(paper, "slipwaitinsertion", "endorsewaitinsertion", "validationwaitinsertion");
  if (!deviceId || !out || !type) return kBuildBadArgument;
  Compose c;
  // timeout and waitTime are written as given, without range checks.
  DeviceHead(c, deviceId, sequence, type).Number("timeout", timeout).Number("waittime", waitTime);
  return DeviceMessageEnd(c, out);
}

int TdevMsgCancelInsertion(const char* deviceId, int32_t sequence, int32_t paper,
                           TdevBuffer_t** out) {
  const char* type = PaperWord(paper, "slipcancel", "endorsecancel", "validationcancel");
  if (!deviceId || !out || !type) return kBuildBadArgument;
  Compose c;
  DeviceHead(c, deviceId, sequence, type);
  return DeviceMessageEnd(c, out);
}

// The MICR cancel, eject, clear-buffer and cancel-insertion messages all use DeviceHead plus at
// most a timeout.
int TdevMsgMicrCancel(const char* deviceId, int32_t sequence, TdevBuffer_t** out) {
  if (!deviceId || !out) return kBuildBadArgument;
  Compose c;
  DeviceHead(c, deviceId, sequence, "micrcancel");
  return DeviceMessageEnd(c, out);
}

int TdevMsgEject(const char* deviceId, int32_t sequence, TdevBuffer_t** out) {
  if (!deviceId || !out) return kBuildBadArgument;
  Compose c;
  DeviceHead(c, deviceId, sequence, "eject");
  return DeviceMessageEnd(c, out);
}

// font 0 sends "MICR_E13B" and font 1 sends "MICR_CMC7". <ignoreerror> is always true.
int TdevMsgMicrRead(const char* deviceId, int32_t sequence, int32_t font, int32_t timeout,
                    int32_t waitTime, TdevBuffer_t** out) {
  if (!deviceId || !out || !InBounds(font, 0, 1)) return kBuildBadArgument;
  Compose c;
  DeviceHead(c, deviceId, sequence, "micrread").Lit("<ignoreerror>true</ignoreerror>");
  c.Lit(font == 0 ? "<font>MICR_E13B</font>" : "<font>MICR_CMC7</font>");
  c.Number("timeout", timeout).Number("waittime", waitTime);
  return DeviceMessageEnd(c, out);
}

int TdevMsgMicrCleaning(const char* deviceId, int32_t sequence, int32_t timeout, int32_t waitTime,
                        TdevBuffer_t** out) {
  if (!deviceId || !out) return kBuildBadArgument;
  Compose c;
  DeviceHead(c, deviceId, sequence, "micrcleaning").Number("timeout", timeout);
  c.Number("waittime", waitTime);
  return DeviceMessageEnd(c, out);
}

// hex is copied byte for byte with no escaping or digit check, so callers pass text as
// TdevBytesToHex produces it.
int TdevMsgSendCommand(const char* deviceId, const char* hex, int32_t hexLength, int32_t sequence,
                       TdevBuffer_t** out) {
  if (!deviceId || !hex || hexLength < 1 || !out) return kBuildBadArgument;
  Compose c;
  DeviceHead(c, deviceId, sequence, "sendcommand").Lit("<command>");
  c.Bytes(hex, static_cast<size_t>(hexLength)).Lit("</command>");
  return DeviceMessageEnd(c, out);
}

// A count of 0 sends no <keycodes> at all. With 2 or more codes the first element alone carries
// array="true". For example, {13, 10} gives <keycodes
// array="true">13</keycodes><keycodes>10</keycodes>, while one code gives a single plain element.
int TdevMsgSetPrefix(const char* deviceId, const uint8_t* keyCodes, int32_t count, int32_t sequence,
                     TdevBuffer_t** out) {
  if (!deviceId || !out || count < 0 || (count > 0 && !keyCodes)) return kBuildBadArgument;
  Compose c;
  DeviceHead(c, deviceId, sequence, "setprefix");
  for (int32_t i = 0; i < count; ++i) {
    if (i == 0 && count >= 2) {
      c.Lit("<keycodes").Word(" array", "true").Lit(">");
      // to_string of the uint8_t code gives its decimal value, the same digits Number writes for
      // the later codes.
      c.Lit(std::to_string(keyCodes[0])).Lit("</keycodes>");
    } else {
      c.Number("keycodes", keyCodes[i]);
    }
  }
  return DeviceMessageEnd(c, out);
}

// ---- Print document elements ------------------------------------------------------

int TdevXmlTextAlign(TdevDocument_t* document, int32_t align) {
  // align 0 is left, 1 center and 2 right; anything else is refused by Pick.
  static constexpr std::array<const char*, 3> kAlign{"left", "center", "right"};
  return PrintWordElement(document, "text", " align", kAlign, align);
}

// Line spacing must be from 0 to 255.
int TdevXmlTextLineSpace(TdevDocument_t* document, int32_t linespc) {
  return PrintNumberElement(document, "text", " linespc", linespc, 0, 255);
}

// rotate 0 writes "false" and 1 writes "true".
int TdevXmlTextRotate(TdevDocument_t* document, int32_t rotate) {
  return PrintWordElement(document, "text", " rotate", kFalseTrue, rotate);
}

int TdevXmlText(TdevDocument_t* document, const char* text) {
  // Must come before the text check, so a wrong document is reported first, as in every element
  // builder.
  if (const int rc = PrintDocument(document)) return rc;
  if (!text) return kBuildBadArgument;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const size_t length = std::strlen(text);
  const TextByte* rules = kTextBytes.data();
  Compose c;
  c.Lit("<text>");
  // No byte of a two- or three-byte sequence is one the rule escapes or
  // refuses, so each byte is judged alone: a broken sequence is copied as it
  // is, and an ASCII byte after it is still escaped.
  size_t run = 0;  // start of the bytes copied unchanged but not yet written
  for (size_t i = 0; i < length; ++i) {
    const TextByte rule = rules[bytes[i]];
    if (rule == TextByte::kCopy) continue;
    // A refused byte ends the builder before anything reaches the body, because Compose discards
    // what it built. The whole <text> element is lost, not just that byte.
    if (rule == TextByte::kRefuse) return kBuildBadArgument;
    // For example, "A&B" gives <text>A&amp;B</text>.
    c.Bytes(text + run, i - run).Lit(EscapeOf(bytes[i]));
    run = i + 1;
  }
  c.Bytes(text + run, length - run).Lit("</text>");
  return c.AppendTo(document->body);
}

// lang indexes the table, so 2 gives "zh-hans".
int TdevXmlTextLang(TdevDocument_t* document, int32_t lang) {
  static constexpr std::array<const char*, 6> kLang{"en",      "ja-jp", "zh-hans",
                                                    "zh-hant", "ko-kr", "th"};
  return PrintWordElement(document, "text", " lang", kLang, lang);
}

int TdevXmlTextFont(TdevDocument_t* document, int32_t font) {
  return PrintWordElement(document, "text", " font", kFonts, font);
}

// smooth 0 or 1 gives "false" or "true".
int TdevXmlTextSmooth(TdevDocument_t* document, int32_t smooth) {
  return PrintWordElement(document, "text", " smooth", kFalseTrue, smooth);
}

// -1 leaves out that attribute. Both -1 is refused, since the element would carry nothing. For
// example, height 2 and width -1 give <text height="2"/>.
int TdevXmlTextSize(TdevDocument_t* document, int32_t height, int32_t width) {
  if (const int rc = PrintDocument(document)) return rc;
  const auto ok = [](int32_t v) { return v == -1 || InBounds(v, 0, 8); };
  if (!ok(height) || !ok(width) || (height == -1 && width == -1)) return kBuildBadArgument;
  Compose c;
  c.Lit("<text");
  if (height != -1) c.Attr(" height", height);
  if (width != -1) c.Attr(" width", width);
  c.Lit("/>");
  return c.AppendTo(document->body);
}

// The value 2 leaves out reverse, ul or em, and color 5 leaves out the color. All four left out is
// refused, as an empty <text/> would be.
int TdevXmlTextStyle(TdevDocument_t* document, int32_t reverse, int32_t ul, int32_t em,
                     int32_t color) {
  if (const int rc = PrintDocument(document)) return rc;
  if (!InBounds(reverse, 0, 2) || !InBounds(ul, 0, 2) || !InBounds(em, 0, 2) ||
      !InBounds(color, 0, 5) || (reverse == 2 && ul == 2 && em == 2 && color == 5))
    return kBuildBadArgument;
  Compose c;
  c.Lit("<text");
  if (reverse != 2) c.Word(" reverse", kFalseTrue[reverse]);
  if (ul != 2) c.Word(" ul", kFalseTrue[ul]);
  if (em != 2) c.Word(" em", kFalseTrue[em]);
  if (color != 5) c.Word(" color", kColors[color]);
  c.Lit("/>");
  return c.AppendTo(document->body);
}

// x is a dot position from 0 to 65535.
int TdevXmlTextPosition(TdevDocument_t* document, int32_t x) {
  return PrintNumberElement(document, "text", " x", x, 0, 65535);
}

int TdevXmlFeedUnit(TdevDocument_t* document, int32_t unit) {
  return PrintNumberElement(document, "feed", " unit", unit, 0, 255);
}

int TdevXmlFeedLine(TdevDocument_t* document, int32_t line) {
  return PrintNumberElement(document, "feed", " line", line, 0, 255);
}

// pos 0 is peeling up to 3 next_tof.
int TdevXmlFeedPosition(TdevDocument_t* document, int32_t pos) {
  static constexpr std::array<const char*, 4> kPos{"peeling", "cutting", "current_tof", "next_tof"};
  return PrintWordElement(document, "feed", " pos", kPos, pos);
}

// The raster is base64 text inside <image>. width and height are range-checked but not compared
// with length. color 5 omits the color attribute.
int TdevXmlImage(TdevDocument_t* document, const uint8_t* raster, int32_t length, int32_t width,
                 int32_t height, int32_t color, int32_t mode) {
  static constexpr std::array<const char*, 2> kModes{"mono", "gray16"};
  if (const int rc = PrintDocument(document)) return rc;
  if (!raster || !InBounds(length, 1, kMaxRasterBytes) || !InBounds(width, 0, 65535) ||
      !InBounds(height, 0, 65535) || !InBounds(color, 0, 5) || !InBounds(mode, 0, 1))
    return kBuildBadArgument;
  int32_t encodedLength = 0;
  char* encoded = TdevBase64Encode(raster, length, &encodedLength);
  // The lengths were already checked, so here a null result can only be a failed allocation.
  if (!encoded) return kBuildNoMemory;
  Compose c;
  c.Lit("<image").Attr(" width", width).Attr(" height", height);
  if (color != 5) c.Word(" color", kColors[color]);
  c.Word(" mode", kModes[mode]).Lit(">");
  c.Bytes(encoded, static_cast<size_t>(encodedLength)).Lit("</image>");
  // Freed after Compose copied it and before the body is touched, so it is freed on both success
  // and failure.
  std::free(encoded);
  return c.AppendTo(document->body);
}

// Both keys must be 0 to 255.
int TdevXmlLogo(TdevDocument_t* document, int32_t key1, int32_t key2) {
  if (const int rc = PrintDocument(document)) return rc;
  if (!InBounds(key1, 0, 255) || !InBounds(key2, 0, 255)) return kBuildBadArgument;
  Compose c;
  c.Lit("<logo").Attr(" key1", key1).Attr(" key2", key2).Lit("/>");
  return c.AppendTo(document->body);
}

// width -1, height -1, hri 4 and font 7 each omit their attribute. Only fonts 0 to 4 are allowed,
// so the two special fonts of kFonts are refused here. data is read for length bytes and need not
// end in a NUL.
int TdevXmlBarcode(TdevDocument_t* document, const char* data, int32_t length, int32_t type,
                   int32_t width, int32_t height, int32_t hri, int32_t font) {
  static constexpr std::array<const char*, 16> kTypes{"upc_a",
                                                      "upc_e",
                                                      "ean13",
                                                      "jan13",
                                                      "ean8",
                                                      "jan8",
                                                      "code39",
                                                      "itf",
                                                      "codabar",
                                                      "code93",
                                                      "code128",
                                                      "gs1_128",
                                                      "gs1_databar_omnidirectional",
                                                      "gs1_databar_truncated",
                                                      "gs1_databar_limited",
                                                      "gs1_databar_expanded"};
  static constexpr std::array<const char*, 4> kHri{"none", "above", "below", "both"};
  if (const int rc = PrintDocument(document)) return rc;
  if (!data || length < 1 || !InBounds(type, 0, 15) || (width != -1 && !InBounds(width, 2, 6)) ||
      (height != -1 && !InBounds(height, 1, 255)) || !InBounds(hri, 0, 4) ||
      !(InBounds(font, 0, 4) || font == 7))
    return kBuildBadArgument;
  Compose c;
  c.Lit("<barcode").Word(" type", kTypes[static_cast<size_t>(type)]);
  if (width != -1) c.Attr(" width", width);
  if (height != -1) c.Attr(" height", height);
  if (hri != 4) c.Word(" hri", kHri[static_cast<size_t>(hri)]);
  if (font != 7) c.Word(" font", kFonts[static_cast<size_t>(font)]);
  // Escaped like text: '<' and '&' are legal in Code128 payloads.
  c.Lit(">").Escaped(data, static_cast<size_t>(length)).Lit("</barcode>");
  return c.AppendTo(document->body);
}

// level 105 means no level. The allowed levels depend on the family: PDF417 takes 0 to 8 or 13, QR
// 9 to 13, micro QR 9 to 11 or 13, and Aztec 13 to 104. Any level is accepted for the other types.
int TdevXmlSymbol(TdevDocument_t* document, const char* data, int32_t length, int32_t type,
                  int32_t level, int32_t height, int32_t width, int32_t size) {
  static constexpr std::array<const char*, 19> kTypes{"pdf417_standard",
                                                      "pdf417_truncated",
                                                      "qrcode_model_1",
                                                      "qrcode_model_2",
                                                      "qrcode_micro",
                                                      "maxicode_mode_2",
                                                      "maxicode_mode_3",
                                                      "maxicode_mode_4",
                                                      "maxicode_mode_5",
                                                      "maxicode_mode_6",
                                                      "gs1_databar_stacked",
                                                      "gs1_databar_stacked_omnidirectional",
                                                      "gs1_databar_expanded_stacked",
                                                      "azteccode_fullrange",
                                                      "azteccode_compact",
                                                      "datamatrix_square",
                                                      "datamatrix_rectangle_8",
                                                      "datamatrix_rectangle_12",
                                                      "datamatrix_rectangle_16"};
  static constexpr std::array<const char*, 14> kLevels{
      "level_0", "level_1", "level_2", "level_3", "level_4", "level_5", "level_6",
      "level_7", "level_8", "level_l", "level_m", "level_q", "level_h", "default"};
  if (const int rc = PrintDocument(document)) return rc;
  if (!data || length < 1 || !InBounds(type, 0, 18) || !InBounds(level, 0, 105))
    return kBuildBadArgument;
  const bool pdf417 = type <= 1;
  const bool qr = type == 2 || type == 3;
  const bool microQr = type == 4;
  const bool aztec = type == 13 || type == 14;
  if (level != 105) {
    const bool allowed = pdf417    ? (level <= 8 || level == 13)
                         : qr      ? InBounds(level, 9, 13)
                         : microQr ? (InBounds(level, 9, 11) || level == 13)
                         : aztec   ? InBounds(level, 13, 104)
                                   : true;
    if (!allowed) return kBuildBadArgument;
  }
  if (width != -1) {
    const bool allowed = (pdf417 || InBounds(type, 10, 12)) ? InBounds(width, 2, 8)
                         : InBounds(type, 2, 4)             ? InBounds(width, 1, 16)
                         : InBounds(type, 13, 18)           ? InBounds(width, 2, 16)
                                                            : true;
    if (!allowed) return kBuildBadArgument;
  }
  if (pdf417 && height != -1 && !InBounds(height, 2, 8)) return kBuildBadArgument;
  if ((pdf417 || type == 12) && size != -1 && !InBounds(size, 0, 65535)) return kBuildBadArgument;
  Compose c;
  c.Lit("<symbol").Word(" type", kTypes[static_cast<size_t>(type)]);
  if (level != 105) {
    // PDF417 and QR types use the word table: 0 gives "level_0", 9 gives "level_l" and 13 gives
    // "default".
    if (type <= 4) {
      c.Word(" level", kLevels[static_cast<size_t>(level)]);
    } else if (aztec) {
      if (level == 13) {
        c.Word(" level", "default");
      } else {
        // Aztec writes level - 9 as a number, so 14 gives 5 and 104 gives 95. For other types the
        // level is accepted but not written.
        c.Attr(" level", level - 9);
      }
    }
  }
  // For types 5 to 9 width is neither checked above nor written here. Height follows width, so a
  // PDF417 height is written only when a width is.
  const bool widthWritten = width != -1 && (type <= 4 || type >= 10);
  if (widthWritten) c.Attr(" width", width);
  if (widthWritten && pdf417 && height != -1) c.Attr(" height", height);
  if (size != -1) c.Attr(" size", size);
  // Escaped like text: '<' and '&' are legal in QR payloads.
  c.Lit(">").Escaped(data, static_cast<size_t>(length)).Lit("</symbol>");
  return c.AppendTo(document->body);
}

// Both ends are from 0 to 65535, and the style indexes kLineStyles, so 0 is "thin".
int TdevXmlHLine(TdevDocument_t* document, int32_t x1, int32_t x2, int32_t style) {
  if (const int rc = PrintDocument(document)) return rc;
  std::string_view word;
  if (!InBounds(x1, 0, 65535) || !InBounds(x2, 0, 65535) || !Pick(kLineStyles, style, &word))
    return kBuildBadArgument;
  Compose c;
  c.Lit("<hline").Attr(" x1", x1).Attr(" x2", x2).Word(" style", word).Lit("/>");
  return c.AppendTo(document->body);
}

namespace {
// edge is appended right after "<vline", so it forms the tag name. For example, "-begin x" with
// 100 and style 0 gives <vline-begin x="100" style="thin"/>.
int VLine(TdevDocument_t* document, std::string_view edge, int32_t x, int32_t style) {
  if (const int rc = PrintDocument(document)) return rc;
  std::string_view word;
  if (!InBounds(x, 0, 65535) || !Pick(kLineStyles, style, &word)) return kBuildBadArgument;
  Compose c;
  c.Lit("<vline").Attr(edge, x).Word(" style", word).Lit("/>");
  return c.AppendTo(document->body);
}

// Used by line and rectangle. All four coordinates are from 0 to 65535, and no ordering between
// them is checked.
int PageShape(TdevDocument_t* document, std::string_view name, int32_t x1, int32_t y1, int32_t x2,
              int32_t y2, int32_t style) {
  if (const int rc = PrintDocument(document)) return rc;
  std::string_view word;
  if (!InBounds(x1, 0, 65535) || !InBounds(y1, 0, 65535) || !InBounds(x2, 0, 65535) ||
      !InBounds(y2, 0, 65535) || !Pick(kLineStyles, style, &word))
    return kBuildBadArgument;
  Compose c;
  c.Lit("<").Lit(name).Attr(" x1", x1).Attr(" y1", y1).Attr(" x2", x2).Attr(" y2", y2);
  c.Word(" style", word).Lit("/>");
  return c.AppendTo(document->body);
}
}  // namespace

// Begin and end are separate elements; nothing here pairs them.
int TdevXmlVLineBegin(TdevDocument_t* document, int32_t x, int32_t style) {
  return VLine(document, "-begin x", x, style);
}

int TdevXmlVLineEnd(TdevDocument_t* document, int32_t x, int32_t style) {
  return VLine(document, "-end x", x, style);
}

// Page begin and end are written as given, with no check that they are nested or paired.
int TdevXmlPageBegin(TdevDocument_t* document) {
  if (const int rc = PrintDocument(document)) return rc;
  return BareElement(document, "<page>");
}

int TdevXmlPageEnd(TdevDocument_t* document) {
  if (const int rc = PrintDocument(document)) return rc;
  return BareElement(document, "</page>");
}

// Each value is from 0 to 65535, and the area is not checked against the page.
int TdevXmlPageArea(TdevDocument_t* document, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (const int rc = PrintDocument(document)) return rc;
  if (!InBounds(x, 0, 65535) || !InBounds(y, 0, 65535) || !InBounds(width, 0, 65535) ||
      !InBounds(height, 0, 65535))
    return kBuildBadArgument;
  Compose c;
  c.Lit("<area").Attr(" x", x).Attr(" y", y).Attr(" width", width).Attr(" height", height);
  c.Lit("/>");
  return c.AppendTo(document->body);
}

// dir 0 is left_to_right up to 3 top_to_bottom.
int TdevXmlPageDirection(TdevDocument_t* document, int32_t dir) {
  static constexpr std::array<const char*, 4> kDir{"left_to_right", "bottom_to_top",
                                                   "right_to_left", "top_to_bottom"};
  return PrintWordElement(document, "direction", " dir", kDir, dir);
}

// Both coordinates are from 0 to 65535.
int TdevXmlPagePosition(TdevDocument_t* document, int32_t x, int32_t y) {
  if (const int rc = PrintDocument(document)) return rc;
  if (!InBounds(x, 0, 65535) || !InBounds(y, 0, 65535)) return kBuildBadArgument;
  Compose c;
  c.Lit("<position").Attr(" x", x).Attr(" y", y).Lit("/>");
  return c.AppendTo(document->body);
}

// Shares PageShape with rectangle; only the element name differs.
int TdevXmlPageLine(TdevDocument_t* document, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    int32_t style) {
  return PageShape(document, "line", x1, y1, x2, y2, style);
}

int TdevXmlPageRectangle(TdevDocument_t* document, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t style) {
  return PageShape(document, "rectangle", x1, y1, x2, y2, style);
}

// type 0 is no_feed, 1 feed and 2 reserve.
int TdevXmlCut(TdevDocument_t* document, int32_t type) {
  static constexpr std::array<const char*, 3> kCut{"no_feed", "feed", "reserve"};
  return PrintWordElement(document, "cut", " type", kCut, type);
}

// drawer 0 or 1 gives drawer_1 or drawer_2, and time 0 to 4 gives pulse_100 to pulse_500.
int TdevXmlPulse(TdevDocument_t* document, int32_t drawer, int32_t time) {
  static constexpr std::array<const char*, 2> kDrawer{"drawer_1", "drawer_2"};
  static constexpr std::array<const char*, 5> kTime{"pulse_100", "pulse_200", "pulse_300",
                                                    "pulse_400", "pulse_500"};
  if (const int rc = PrintDocument(document)) return rc;
  std::string_view d, t;
  if (!Pick(kDrawer, drawer, &d) || !Pick(kTime, time, &t)) return kBuildBadArgument;
  Compose c;
  c.Lit("<pulse").Word(" drawer", d).Word(" time", t).Lit("/>");
  return c.AppendTo(document->body);
}

// repeat is always written. cycle -1 omits it, and any other cycle must be from 1000 to 25500.
int TdevXmlSound(TdevDocument_t* document, int32_t pattern, int32_t repeat, int32_t cycle) {
  static constexpr std::array<const char*, 18> kPatterns{
      "none",      "pattern_a", "pattern_b", "pattern_c", "pattern_d", "pattern_e",
      "error",     "paper_end", "pattern_1", "pattern_2", "pattern_3", "pattern_4",
      "pattern_5", "pattern_6", "pattern_7", "pattern_8", "pattern_9", "pattern_10"};
  if (const int rc = PrintDocument(document)) return rc;
  std::string_view word;
  if (!Pick(kPatterns, pattern, &word) || !InBounds(repeat, 0, 255) ||
      (cycle != -1 && !InBounds(cycle, 1000, 25500)))
    return kBuildBadArgument;
  Compose c;
  c.Lit("<sound").Word(" pattern", word).Attr(" repeat", repeat);
  if (cycle != -1) c.Attr(" cycle", cycle);
  c.Lit("/>");
  return c.AppendTo(document->body);
}

// Types 2 and 3 both write "label", but type decides which ranges apply.
int TdevXmlLayout(TdevDocument_t* document, int32_t type, int32_t width, int32_t height,
                  int32_t marginTop, int32_t marginBottom, int32_t offsetCut, int32_t offsetLabel) {
  static constexpr std::array<const char*, 4> kTypes{"receipt", "receipt_bm", "label", "label"};
  if (const int rc = PrintDocument(document)) return rc;
  std::string_view word;
  if (!Pick(kTypes, type, &word)) return kBuildBadArgument;
  // A value of 0 always passes; the other values by the layout type.
  const auto check = [](int32_t v, bool allowed, int32_t lo, int32_t hi) {
    // Zero passes for every field and type. Any other value needs its field allowed for the type
    // and within range. For example, type 0 (receipt) takes only width; its height, margins and
    // offsets must all be 0.
    return v == 0 || (allowed && InBounds(v, lo, hi));
  };
  // Type 2 takes marginBottom from -15 to -1, so -5 passes and 5 is refused. Type 3 takes -15 to
  // 15 and alone takes offsetLabel from 1 to 15.
  const bool ok =
      check(width, true, 290, 600) && check(height, type >= 1, 284, 1550) &&
      (type == 1   ? check(marginTop, true, -150, 1500)
       : type == 2 ? check(marginTop, true, 1, 1500)
       : type == 3 ? check(marginTop, true, -15, 1500)
                   : check(marginTop, false, 0, 0)) &&
      (type == 2   ? check(marginBottom, true, -15, -1)
       : type == 3 ? check(marginBottom, true, -15, 15)
                   : check(marginBottom, false, 0, 0)) &&
      (type == 1 ? check(offsetCut, true, -290, 50) : check(offsetCut, type >= 2, 1, 50)) &&
      check(offsetLabel, type == 3, 1, 15);
  if (!ok) return kBuildBadArgument;
  Compose c;
  // Every attribute is written, zeros included.
  c.Lit("<layout").Word(" type", word).Attr(" width", width).Attr(" height", height);
  c.Attr(" margin-top", marginTop).Attr(" margin-bottom", marginBottom);
  c.Attr(" offset-cut", offsetCut).Attr(" offset-label", offsetLabel).Lit("/>");
  return c.AppendTo(document->body);
}

// Print kinds only, unlike reset and command.
int TdevXmlRecovery(TdevDocument_t* document) {
  if (const int rc = PrintDocument(document)) return rc;
  return BareElement(document, "<recovery/>");
}

// Accepted in display documents too, through AnyDocument.
int TdevXmlReset(TdevDocument_t* document) {
  if (const int rc = AnyDocument(document)) return rc;
  return BareElement(document, "<reset/>");
}

int TdevXmlCommand(TdevDocument_t* document, const uint8_t* bytes, int32_t count) {
  if (const int rc = AnyDocument(document)) return rc;
  // The cap keeps 2*count plus the two tags within int32.
  if (!bytes || count < 1 || count > std::numeric_limits<int32_t>::max() / 2 - 32)
    return kBuildBadArgument;
  // One byte more than the hex digits for the NUL that TdevBytesToHex writes; only the 2*count
  // digits are copied. For example, {0x1B, 0x40} gives <command>1B40</command>.
  char* hex = static_cast<char*>(std::malloc(static_cast<size_t>(count) * 2 + 1));
  if (!hex) return kBuildNoMemory;
  TdevBytesToHex(bytes, count, hex);
  Compose c;
  c.Lit("<command>").Bytes(hex, static_cast<size_t>(count) * 2).Lit("</command>");
  std::free(hex);
  return c.AppendTo(document->body);
}

// ---- Display document elements -------------------------------------------------

int TdevXmlWindow(TdevDocument_t* document, int32_t number, int32_t x, int32_t y, int32_t width,
                  int32_t height, int32_t scrollMode) {
  // number is 1 to 4, x 1 to 20, y 1 or 2, and width and height 1 to 20. scrollMode 0 to 2 picks
  // the word.
  static constexpr std::array<const char*, 3> kScroll{"overwrite", "v_scroll", "h_scroll"};
  if (const int rc = DisplayDocument(document)) return rc;
  std::string_view word;
  if (!InBounds(number, 1, 4) || !InBounds(x, 1, 20) || !InBounds(y, 1, 2) ||
      !InBounds(width, 1, 20) || !InBounds(height, 1, 20) || !Pick(kScroll, scrollMode, &word))
    return kBuildBadArgument;
  Compose c;
  c.Lit("<window").Attr(" number", number).Attr(" x", x).Attr(" y", y).Attr(" width", width);
  c.Attr(" height", height).Word(" scrollmode", word).Lit("/>");
  return c.AppendTo(document->body);
}

// destroy="true" is the only way to remove a window; the window number is not checked against
// windows already made.
int TdevXmlWindowDestroy(TdevDocument_t* document, int32_t number) {
  if (const int rc = DisplayDocument(document)) return rc;
  if (!InBounds(number, 1, 4)) return kBuildBadArgument;
  Compose c;
  c.Lit("<window").Attr(" number", number).Word(" destroy", "true").Lit("/>");
  return c.AppendTo(document->body);
}

// Without size attributes, <window number="n"/> selects window n.
int TdevXmlWindowSelect(TdevDocument_t* document, int32_t number) {
  if (const int rc = DisplayDocument(document)) return rc;
  if (!InBounds(number, 1, 4)) return kBuildBadArgument;
  return NumberElement(document, "window", " number", number);
}

// A display-only element that carries no attributes.
int TdevXmlClear(TdevDocument_t* document) {
  if (const int rc = DisplayDocument(document)) return rc;
  return BareElement(document, "<clear/>");
}

// Cursor x is 1 to 20 and y is 1 or 2, the same grid as the window checks.
int TdevXmlCursor(TdevDocument_t* document, int32_t x, int32_t y) {
  if (const int rc = DisplayDocument(document)) return rc;
  if (!InBounds(x, 1, 20) || !InBounds(y, 1, 2)) return kBuildBadArgument;
  Compose c;
  c.Lit("<cursor").Attr(" x", x).Attr(" y", y).Lit("/>");
  return c.AppendTo(document->body);
}

// moveTo 0 is top_left up to 3 bottom_right.
int TdevXmlCursorMoveTo(TdevDocument_t* document, int32_t moveTo) {
  static constexpr std::array<const char*, 4> kMoveTo{"top_left", "top_right", "bottom_left",
                                                      "bottom_right"};
  if (const int rc = DisplayDocument(document)) return rc;
  std::string_view word;
  if (!Pick(kMoveTo, moveTo, &word)) return kBuildBadArgument;
  return WordElement(document, "cursor", " moveto", word);
}

// type 0 is none and 1 is underline.
int TdevXmlCursorType(TdevDocument_t* document, int32_t type) {
  static constexpr std::array<const char*, 2> kTypes{"none", "underline"};
  if (const int rc = DisplayDocument(document)) return rc;
  std::string_view word;
  if (!Pick(kTypes, type, &word)) return kBuildBadArgument;
  return WordElement(document, "cursor", " type", word);
}

// An empty text is refused. x and y are -1 to omit, and lang 6 omits lang. Otherwise lang is 0
// "en" or 1 "ja-jp". reverse is always written.
int TdevXmlDisplayText(TdevDocument_t* document, const char* text, int32_t x, int32_t y,
                       int32_t lang, int32_t reverse) {
  static constexpr std::array<const char*, 2> kLang{"en", "ja-jp"};
  if (const int rc = DisplayDocument(document)) return rc;
  if (!text || !*text || (x != -1 && !InBounds(x, 1, 20)) || (y != -1 && !InBounds(y, 1, 2)) ||
      !(InBounds(lang, 0, 1) || lang == 6) || !InBounds(reverse, 0, 1))
    return kBuildBadArgument;
  Compose c;
  c.Lit("<text");
  if (x != -1) c.Attr(" x", x);
  if (y != -1) c.Attr(" y", y);
  if (lang != 6) c.Word(" lang", kLang[static_cast<size_t>(lang)]);
  c.Word(" reverse", kFalseTrue[static_cast<size_t>(reverse)]).Lit(">");
  c.Escaped(text, std::strlen(text)).Lit("</text>");
  return c.AppendTo(document->body);
}

// Both texts and words are required. uwait is 0 to 2000, rwait 100 to 2000 and repeat 0 to 127,
// and the text is escaped.
int TdevXmlMarquee(TdevDocument_t* document, const char* text, int32_t uwait, int32_t rwait,
                   int32_t repeat, int32_t format, int32_t lang) {
  static constexpr std::array<const char*, 2> kFormat{"walk", "place"};
  static constexpr std::array<const char*, 2> kLang{"en", "ja-jp"};
  if (const int rc = DisplayDocument(document)) return rc;
  std::string_view f, l;
  if (!text || !*text || !InBounds(uwait, 0, 2000) || !InBounds(rwait, 100, 2000) ||
      !InBounds(repeat, 0, 127) || !Pick(kFormat, format, &f) || !Pick(kLang, lang, &l))
    return kBuildBadArgument;
  Compose c;
  c.Lit("<marquee").Attr(" uwait", uwait).Attr(" rwait", rwait).Attr(" repeat", repeat);
  c.Word(" format", f).Word(" lang", l).Lit(">");
  c.Escaped(text, std::strlen(text)).Lit("</marquee>");
  return c.AppendTo(document->body);
}

// interval is 0 to 12750 and is written as a number attribute.
int TdevXmlBlink(TdevDocument_t* document, int32_t interval) {
  if (const int rc = DisplayDocument(document)) return rc;
  if (!InBounds(interval, 0, 12750)) return kBuildBadArgument;
  return NumberElement(document, "blink", " interval", interval);
}

// level is an index and is not the value sent: 0 to 3 writes 20, 40, 60 or 100.
int TdevXmlBrightness(TdevDocument_t* document, int32_t level) {
  static constexpr std::array<int32_t, 4> kValues{20, 40, 60, 100};
  if (const int rc = DisplayDocument(document)) return rc;
  if (!InBounds(level, 0, 3)) return kBuildBadArgument;
  return NumberElement(document, "brightness", " value", kValues[static_cast<size_t>(level)]);
}

// A display-only element that carries no attributes.
int TdevXmlClock(TdevDocument_t* document) {
  if (const int rc = DisplayDocument(document)) return rc;
  return BareElement(document, "<clock/>");
}

}  // namespace tilo2::core::service
