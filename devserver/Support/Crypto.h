#pragma once
// Small OpenSSL helpers of the development service: digests, HMAC, random identifiers and
// base64url. Every function is thread-safe and throws std::runtime_error only when OpenSSL
// itself fails.
#include <cstdint>
#include <string>
#include <string_view>

namespace ob::devserver {

std::string sha256Hex(std::string_view data);
std::string sha256Raw(std::string_view data);
std::string md5Hex(std::string_view data);
std::string hmacSha256Raw(std::string_view key, std::string_view data);
std::string hmacSha256Hex(std::string_view key, std::string_view data);
std::string randomBytes(size_t count);
// Lower-case hexadecimal of `count` random bytes.
std::string randomHex(size_t count);
std::string toHex(std::string_view raw);
std::string base64UrlEncode(std::string_view raw);
// Decodes unpadded base64url; false on any character outside the alphabet.
bool base64UrlDecode(std::string_view text, std::string& out);
// Compares two texts in time independent of where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace ob::devserver
