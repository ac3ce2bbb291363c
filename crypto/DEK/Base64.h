#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks) for the stored DEK form.
// Decoding is strict: any character outside the alphabet (spaces and line breaks included),
// a length that is not a multiple of 4, or misplaced padding is refused.

#include <optional>
#include <string>
#include <string_view>

#include "OBCore/Foundation/Bytes.h"

namespace ob::dekcoding {

std::string base64Encode(ByteView data);
std::optional<Bytes> base64Decode(std::string_view text);
std::string lowerHex(ByteView data);

}  // namespace ob::dekcoding
