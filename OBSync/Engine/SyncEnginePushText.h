#pragma once
// What the push cycle may put into a log line: presigned addresses cut to scheme, host and
// path (their query is a credential), and answer bodies cut to 4 KiB. Internal to
// OBSync/Engine.

#include <cstddef>
#include <string>
#include <string_view>

#include "OBCore/Foundation/Bytes.h"

namespace ob::sync::detail {

inline constexpr std::size_t kLoggedBodyLimit = 4096;

/// Every address in `text` with its user part, query and fragment removed.
std::string withoutAddressSecrets(std::string_view text);

/// A body as a log shows it: at most 4 KiB of it, addresses cut as above, secret JSON values
/// ("signature", "encap_seed", "url", "headers", "fields", …) hidden.
std::string loggableBody(ByteView body);

}  // namespace ob::sync::detail
