// Text: the module's own strings. Length-counted bytes, at most 255 of them; anything longer is
// cut to its first 255 bytes, in every operation, so that no caller can forget the cut.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hostlink {

class Text {
 public:
  static constexpr size_t kMaxLength = 255;

  constexpr Text() = default;
  // The first 255 bytes of `s`.
  constexpr Text(std::string_view s) { Append(s); }             // NOLINT: implicit by design
  constexpr Text(const char* s) : Text(std::string_view(s)) {}  // NOLINT
  Text(const std::string& s) : Text(std::string_view(s)) {}     // NOLINT

  constexpr size_t size() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }
  constexpr const char* data() const { return bytes_; }
  constexpr std::string_view view() const { return {bytes_, length_}; }
  std::string str() const { return std::string(view()); }
  constexpr char operator[](size_t i) const { return bytes_[i]; }
  constexpr operator std::string_view() const { return view(); }  // NOLINT

  // Appends as much of `s` as fits; returns *this.
  constexpr Text& Append(std::string_view s) {
    size_t n = std::min(s.size(), kMaxLength - length_);
    for (size_t i = 0; i < n; ++i) bytes_[length_ + i] = s[i];
    length_ = static_cast<uint8_t>(length_ + n);
    return *this;
  }
  constexpr Text& Append(char c) { return Append(std::string_view(&c, 1)); }
  constexpr Text& operator+=(std::string_view s) { return Append(s); }

  // Keeps the first `n` bytes (no change when the text is shorter).
  constexpr void Truncate(size_t n) {
    if (n < length_) length_ = static_cast<uint8_t>(n);
  }
  // The bytes from `pos` on, at most `count` of them.
  constexpr Text Sub(size_t pos, size_t count = kMaxLength) const {
    if (pos >= length_) return {};
    return Text(view().substr(pos, count));
  }
  constexpr bool StartsWith(std::string_view s) const { return view().starts_with(s); }
  constexpr bool Contains(std::string_view s) const {
    return view().find(s) != std::string_view::npos;
  }

  friend constexpr bool operator==(const Text& a, std::string_view b) { return a.view() == b; }

 private:
  uint8_t length_ = 0;
  char bytes_[kMaxLength] = {};
};

// Joining pieces: the result is cut at 255 like every other text.
constexpr Text operator+(Text a, std::string_view b) {
  return a.Append(b);
}
constexpr Text operator+(Text a, const Text& b) {
  return a.Append(b.view());
}
constexpr Text operator+(Text a, const char* b) {
  return a.Append(std::string_view(b));
}
constexpr Text operator+(Text a, char b) {
  return a.Append(b);
}

// The bytes of `field` before its first zero byte; all of them (at most 255) when it holds none.
Text ZeroTerminatedToText(std::span<const uint8_t> field);
// Writes the first field.size() - 1 bytes of `text`, then a zero byte, then zeros to the end of
// the field. REQUIRES: field.size() >= 1.
void TextToZeroTerminated(const Text& text, std::span<uint8_t> field);

// `text` without its display codes (a caret and the byte after it; a caret at the very end
// alone) and without trailing blanks.
Text StripMarkup(const Text& text);
// `text` without any blank (byte 32); other white space stays.
Text RemoveSpaces(const Text& text);
// Decimal digits with leading zeros: five characters for 0 to 99999 ("00007").
Text PaddedNodeNumber(int node);
// `count` blanks (0 to 255).
Text Spaces(int count);
// Decimal, "-" in front when negative, no leading zeros or blanks.
Text NumberText(int64_t number);
// Every "a" to "z" turned into "A" to "Z"; every other byte unchanged.
Text UpperCaseText(const Text& text);

// Reads a whole number as the command line and the BET command take it: an optional "+" or "-",
// then decimal digits, or "$" and hexadecimal digits, and nothing else; it must fit in a signed
// 32-bit number. Returns false (and leaves *value alone) when `text` is anything else.
bool ParseWholeNumber(std::string_view text, int32_t* value);

}  // namespace hostlink
