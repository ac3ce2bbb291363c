#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks): the text form every
// stored or transmitted binary value takes.
//
// Decoding is strict, because these texts are written by our own coders and a stray
// character means a damaged record: any character outside the alphabet (blanks and line
// breaks included), a length that is not a multiple of four, or "=" anywhere but the last
// one or two places, or a last character whose unused low bits are not zero, gives nothing;
// so each value has exactly one text. The empty text decodes to no bytes.

#include <optional>
#include <string>
#include <string_view>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

std::string base64Encode(ByteView data);
std::optional<Bytes> base64Decode(std::string_view text);
/// The same codings in wiping buffers, for key material.
SecureString base64EncodeSecure(ByteView data);
std::optional<SecureBytes> base64DecodeSecure(std::string_view text);

}  // namespace ob
