#include "OBCore/Utilities/Hex.h"

namespace ob {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of digits from the start of `digits`; a trailing odd digit is left unread.
std::optional<Bytes> readPairs(std::string_view digits) {
  Bytes out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    const int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace

std::string hexEncodedString(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::vector<std::string> hexByteStrings(ByteView bytes) {
  std::vector<std::string> out;
  out.reserve(bytes.size());
  for (auto b : bytes) out.push_back({kDigits[b >> 4], kDigits[b & 0x0F]});
  return out;
}

std::optional<Bytes> bytesFromHexString(std::string_view hex) {
  std::string compact;
  compact.reserve(hex.size());
  for (char c : hex)
    if (c != ' ') compact.push_back(c);
  if (compact.size() % 2 != 0) return std::nullopt;
  return readPairs(compact);
}

std::optional<Bytes> bytesFromHexPairs(std::string_view text) { return readPairs(text); }

}  // namespace ob
