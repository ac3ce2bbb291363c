#pragma once
// Hexadecimal text of bytes: lower case without separators out; spaces ignored and either
// case accepted in. Nothing else is tolerated (no "0x", no line breaks, no odd length).

#include <optional>
#include <string>
#include <string_view>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

std::string hexEncodedString(ByteView bytes);
std::optional<Bytes> bytesFromHexString(std::string_view hex);
inline std::optional<Bytes> fromHexString(std::string_view hex) { return bytesFromHexString(hex); }

}  // namespace ob
