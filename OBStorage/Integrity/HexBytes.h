#pragma once
// Lower-case hexadecimal forms of byte strings, as the Merkle roots and chunk hashes are
// stored and as the database layer writes raw keys.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

/// Every byte as two lower-case hex digits ("%02x"), in order; empty input gives an empty list.
std::vector<std::string> hexByteStrings(ByteView data);
/// The same digits joined without a separator.
std::string hexString(ByteView data);
/// Reads consecutive two-digit groups (either case) from the start; a trailing odd digit is
/// ignored. Nothing when a group is not hexadecimal.
std::optional<Bytes> bytesFromHexPairs(std::string_view text);

}  // namespace ob
