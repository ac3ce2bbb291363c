// Base64 and hexadecimal readers on arbitrary text. Base64 decoding is strict: whatever it
// accepts encodes back to exactly the same text (one text per value), and every encoding
// decodes back. The hex readers give bytes that encode back to the same digits.
#include <cctype>
#include <cstdint>
#include <string>

#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob;
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (const auto decoded = base64Decode(text)) OB_FUZZ_CHECK(base64Encode(*decoded) == text);
  const Bytes raw(data, data + size);
  const auto again = base64Decode(base64Encode(raw));
  OB_FUZZ_CHECK(again && *again == raw);

  if (const auto hex = bytesFromHexString(text)) {
    std::string digits;
    for (char c : text)
      if (!std::isspace(static_cast<unsigned char>(c))) digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    OB_FUZZ_CHECK(hexEncodedString(*hex) == digits);
  }
  if (const auto pairs = bytesFromHexPairs(text)) {
    std::string lower;
    for (size_t i = 0; i < pairs->size() * 2; ++i) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    OB_FUZZ_CHECK(hexEncodedString(*pairs) == lower);
  }
  const auto back = bytesFromHexString(hexEncodedString(raw));
  OB_FUZZ_CHECK(back && *back == raw);
  return 0;
}
