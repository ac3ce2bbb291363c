#include "OBCore/Utilities/Base64.h"

#include <array>

namespace ob {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of each character; -1 outside the alphabet ("=" included).
constexpr std::array<int, 256> makeSextets() {
  std::array<int, 256> table{};
  for (int& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kSextets = makeSextets();

template <class Text>
Text encode(ByteView data) {
  Text out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  const std::size_t rest = data.size() - i;
  if (rest == 0) return out;
  std::uint32_t v = std::uint32_t{data[i]} << 16;
  if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
  out.push_back(kAlphabet[(v >> 18) & 63]);
  out.push_back(kAlphabet[(v >> 12) & 63]);
  out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
  out.push_back('=');
  return out;
}

template <class Out>
std::optional<Out> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t dataChars = text.size() - padding;
  Out out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int pending = 0;  // bits held in `bits`
  for (std::size_t i = 0; i < dataChars; ++i) {
    const int sextet = kSextets[static_cast<unsigned char>(text[i])];
    if (sextet < 0) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(sextet);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> pending));
      bits &= (1u << pending) - 1;
    }
  }
  // The bits left over after the last whole byte are zero in every text our encoder writes;
  // accepting others would give one value many texts ("AB==" and "AA==").
  if (bits != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64Encode(ByteView data) { return encode<std::string>(data); }
std::optional<Bytes> base64Decode(std::string_view text) { return decode<Bytes>(text); }
SecureString base64EncodeSecure(ByteView data) { return encode<SecureString>(data); }
std::optional<SecureBytes> base64DecodeSecure(std::string_view text) { return decode<SecureBytes>(text); }

}  // namespace ob
