/*
 * Converts between fixed, zero-filled record fields and Text, and builds, cleans and parses short
 * strings. The functions share no state: those that make a Text fill a fresh one through Append,
 * which stops at 255 bytes.
 */
#include "hostlink/text.h"

#include <limits>

namespace hostlink {

Text ZeroTerminatedToText(std::span<const uint8_t> field) {
  Text text;
  for (uint8_t byte : field) {
    if (byte == 0 || text.size() == Text::kMaxLength) break;
    text.Append(static_cast<char>(byte));
  }
  return text;
}

void TextToZeroTerminated(const Text& text, std::span<uint8_t> field) {
  if (field.empty()) return;
  // One byte is kept back for the zero, so a 31-byte field takes at most 30. The loop then writes
  // the whole field, leaving no old bytes behind the text.
  const size_t n = std::min(text.size(), field.size() - 1);
  for (size_t i = 0; i < field.size(); ++i) {
    field[i] = i < n ? static_cast<uint8_t>(text[i]) : 0;
  }
}

Text StripMarkup(const Text& text) {
  Text out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '^') {
      ++i;  // the code letter goes with its caret
      continue;
    }
    out.Append(text[i]);
  }
  // Blanks are trimmed after the codes are gone, so "ab ^x" becomes "ab" too.
  size_t end = out.size();
  while (end > 0 && out[end - 1] == ' ') --end;
  out.Truncate(end);
  return out;
}

Text RemoveSpaces(const Text& text) {
  Text out;
  for (char c : text.view()) {
    if (c != ' ') out.Append(c);
  }
  return out;
}

Text PaddedNodeNumber(int node) {
  Text out;
  // Each test that holds adds one zero: 42 passes the last three and becomes "00042".
  if (node < 10) out.Append('0');
  if (node < 100) out.Append('0');
  if (node < 1000) out.Append('0');
  if (node < 10000) out.Append('0');
  return out + NumberText(node);
}

Text Spaces(int count) {
  Text out;
  for (int i = 0; i < count && out.size() < Text::kMaxLength; ++i) out.Append(' ');
  return out;
}

Text NumberText(int64_t number) {
  return Text(std::to_string(number));
}

Text UpperCaseText(const Text& text) {
  Text out;
  for (char c : text.view()) out.Append(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  return out;
}

bool ParseWholeNumber(std::string_view text, int32_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  // Empty text, a lone sign and a lone "$" end here, without a digit.
  if (i == text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    magnitude = magnitude * base + digit;
    // The bound is one above the largest int32_t, because -2147483648 has that magnitude. Testing
    // after each digit also keeps the 64-bit magnitude from overflowing on long input.
    if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  int64_t result = negative ? -magnitude : magnitude;
  // Without a minus sign, 2147483648 passed the loop and is refused here.
  if (result > std::numeric_limits<int32_t>::max()) return false;
  *value = static_cast<int32_t>(result);
  return true;
}

}  // namespace hostlink
