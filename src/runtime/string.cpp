#include "orvik/tilo2/string.h"

#include <cstdint>

namespace Orvik::Tilo::Tilo2 {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Writes `cp` as UTF-16 at `out`: the position after it.
char16_t* PutCodePoint(char16_t* out, uint32_t cp) {
  if (cp < 0x10000) {
    *out++ = static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
  return out;
}

// Decodes UTF-8 by the well-formed byte ranges of the Unicode standard, so a
// sequence stops at the first byte that cannot continue it: each maximal
// ill-formed subpart gives exactly one U+FFFD. No byte gives more than one
// unit (a four-byte sequence two), so the text is sized once, written in
// place and cut to what was written: a print text may be megabytes long.
std::u16string FromUtf8(std::string_view in) {
  std::u16string out(in.size(), u'\0');
  char16_t* end = out.data();
  const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
  const size_t size = in.size();
  size_t i = 0;
  while (i < size) {
    const uint8_t lead = bytes[i];
    if (lead < 0x80) {
      *end++ = lead;
      ++i;
      continue;
    }
    int trail = 0;
    uint8_t lo = 0x80;
    uint8_t hi = 0xBF;
    uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) lo = 0xA0;  // overlong below
      if (lead == 0xED) hi = 0x9F;  // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) lo = 0x90;  // overlong below
      if (lead == 0xF4) hi = 0x8F;  // beyond U+10FFFF above
    } else {
      *end++ = kReplacement;  // continuation byte, C0, C1, F5..FF
      ++i;
      continue;
    }
    ++i;
    bool complete = true;
    for (int k = 0; k < trail; ++k) {
      const uint8_t b = i < size ? bytes[i] : 0;
      if (i >= size || b < lo || b > hi) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
      ++i;
      lo = 0x80;
      hi = 0xBF;
    }
    if (complete) {
      end = PutCodePoint(end, cp);
    } else {
      *end++ = kReplacement;  // the offending byte starts the next round
    }
  }
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

// Writes `cp` as UTF-8 at `out`: the position after it.
char* PutUtf8(char* out, uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

String::String(const char* utf8) {
  if (utf8 != nullptr) text_ = FromUtf8(utf8);
}

String::String(std::string_view utf8) : text_(FromUtf8(utf8)) {}

String::String(const char16_t* utf16) {
  if (utf16 != nullptr) text_ = utf16;
}

String::String(std::u16string_view utf16) : text_(utf16) {}

std::string String::utf8() const {
  // Sized once and written in place: a print text may be megabytes long. A
  // unit takes three bytes at most (a surrogate pair four for its two), so the
  // string is cut to what was written.
  const char16_t* units = text_.data();
  const size_t count = text_.size();
  size_t most = 0;
  for (size_t i = 0; i < count; ++i) most += units[i] < 0x80 ? 1 : units[i] < 0x800 ? 2 : 3;
  std::string out(most, '\0');
  char* end = out.data();
  for (size_t i = 0; i < count; ++i) {
    const char16_t u = units[i];
    if (u < 0x80) {
      *end++ = static_cast<char>(u);
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
               units[i + 1] <= 0xDFFF) {
      end = PutUtf8(end, 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) +
                             (static_cast<uint32_t>(units[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      end = PutUtf8(end, kReplacement);
    } else {
      end = PutUtf8(end, u);
    }
  }
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

}  // namespace Orvik::Tilo::Tilo2
