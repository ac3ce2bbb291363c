#pragma once
// Reads a multipart/form-data body (the presigned storage upload). Outside input: every
// length is checked, nothing is copied beyond the body, and any malformed shape gives
// nothing rather than a partial result.
#include <map>
#include <optional>
#include <string>

namespace ob::devserver {

// The boundary parameter of a Content-Type header, without quotes; empty when absent.
std::string multipartBoundary(const std::string& contentType);
// Parts by their form name (the first of a repeated name counts).
std::optional<std::map<std::string, std::string>> parseMultipart(const std::string& boundary,
                                                                 const std::string& body);

}  // namespace ob::devserver
