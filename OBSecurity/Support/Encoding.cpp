#include "OBSecurity/Support/Encoding.h"

#include "OBCore/Utilities/FormatUtils.h"

namespace ob::security {

std::string formatRecoveryKey(std::string_view text) { return FormatString::formatRecoveryKey(std::string(text)); }

std::string unformatRecoveryKey(std::string_view text) { return FormatString::unformatRecoveryKey(std::string(text)); }

}  // namespace ob::security
