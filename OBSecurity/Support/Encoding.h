#pragma once
// Text forms of bytes used by the security module: lower-case hex and the grouped layout of
// recovery-key texts (the core utilities), and standard padded base64.
#include <optional>
#include <string>
#include <string_view>

#include "OBCore/Foundation/Bytes.h"

namespace ob::security {

std::string hexEncodedString(ByteView data);
/// Blanks (U+0020) are ignored; odd length or a non-hex character gives nothing.
std::optional<Bytes> dataFromHexString(std::string_view text);
std::string base64Encode(ByteView data);
/// Strict standard base64 with padding; anything else gives nothing.
std::optional<Bytes> base64Decode(std::string_view text);
/// Groups of eight characters separated by a blank, a line feed after every fifth group.
std::string formatRecoveryKey(std::string_view text);
/// Removes every blank, line feed and carriage return.
std::string unformatRecoveryKey(std::string_view text);

}  // namespace ob::security
