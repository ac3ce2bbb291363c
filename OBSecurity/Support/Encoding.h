#pragma once
// Text forms of bytes used by the security module: the core's hex and base64 coders, and the
// grouped layout of recovery-key texts.
#include <string>
#include <string_view>

#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"

namespace ob::security {

/// Groups of eight characters separated by a blank, a line feed after every fifth group.
std::string formatRecoveryKey(std::string_view text);
/// Removes every blank, line feed and carriage return.
std::string unformatRecoveryKey(std::string_view text);

}  // namespace ob::security
