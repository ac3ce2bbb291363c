#pragma once
// Hexadecimal text of bytes, lower case without separators out.
//
// Two readers, for two kinds of text: `bytesFromHexString` takes user-facing and stored
// texts, ignores blanks, accepts either case and tolerates nothing else (no "0x", no line
// breaks, no odd length); `bytesFromHexPairs` is the lenient reader the integrity checks use
// for hash texts, which reads two-digit groups from the start and ignores a trailing odd digit.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

std::string hexEncodedString(ByteView bytes);
/// Every byte as its own two-digit text, in order.
std::vector<std::string> hexByteStrings(ByteView bytes);

std::optional<Bytes> bytesFromHexString(std::string_view hex);
inline std::optional<Bytes> fromHexString(std::string_view hex) { return bytesFromHexString(hex); }
/// Consecutive two-digit groups (either case) from the start; a trailing odd digit is
/// ignored. Nothing when a group is not hexadecimal.
std::optional<Bytes> bytesFromHexPairs(std::string_view text);

}  // namespace ob
