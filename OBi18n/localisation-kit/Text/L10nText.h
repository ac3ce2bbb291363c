#pragma once
// Unicode text helpers of the localisation kit, on ICU: UTF-8 checks, the kit's line breaks
// and white space, locale-independent case mapping, the "ascending" order (NFC, then code
// point order) and humanised keys. Pure functions; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace ob::i18n::text {

bool isValidUTF8(std::string_view bytes);
/// The bytes without one leading UTF-8 byte-order mark.
std::string_view dropByteOrderMark(std::string_view bytes);

/// U+000A to U+000D, U+0085, U+2028, U+2029.
bool isLineBreak(char32_t c);
/// Tab and every space separator (general category Zs).
bool isTrimSpace(char32_t c);
/// Removes tab and Zs characters at both ends (text must be valid UTF-8).
std::string trimmed(std::string_view s);
/// Cuts at every line-break character, trims each piece and drops empty pieces.
std::vector<std::string> nonEmptyLines(std::string_view s);

/// Full, locale-independent case mapping.
std::string lowerCased(std::string_view s);
std::string upperCased(std::string_view s);

/// Canonical composition (NFC); invalid input is returned unchanged.
std::string nfc(std::string_view s);
/// Sorts ascending: by NFC form in code-point order, ties by the texts themselves.
void sortAscending(std::vector<std::string>& values);

/// "." and "_" become spaces; each word (between spaces, tabs or line breaks) gets its first
/// character upper-cased and the rest lower-cased: dashboard.vault_list.emptyTitle gives
/// "Dashboard Vault List Emptytitle".
std::string humanized(std::string_view key);

/// Number of user-perceived characters (grapheme clusters).
std::size_t characterCount(std::string_view s);

}  // namespace ob::i18n::text
