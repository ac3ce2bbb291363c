#include "OBi18n/localisation-kit/Errors/L10nError.h"

namespace ob::i18n {

L10nError L10nError::fileNotFound(const std::string& name) {
  return {Code::fileNotFound, name, std::nullopt, "L10n: File not found: " + name};
}
L10nError L10nError::invalidJSON(const std::string& message) {
  return {Code::invalidJSON, message, std::nullopt, "L10n: Invalid JSON: " + message};
}
L10nError L10nError::invalidCSV(const std::string& message) {
  return {Code::invalidCSV, message, std::nullopt, "L10n: Invalid CSV: " + message};
}
L10nError L10nError::networkError(const std::string& underlying) {
  return {Code::networkError, underlying, std::nullopt, "L10n: Network error: " + underlying};
}
L10nError L10nError::invalidURL(const std::string& text) {
  return {Code::invalidURL, text, std::nullopt, "L10n: Invalid URL: " + text};
}
L10nError L10nError::languageNotLoaded(const LanguageTag& tag) {
  return {Code::languageNotLoaded, {}, tag, "L10n: Language '" + tag.code() + "' not loaded"};
}
L10nError L10nError::keyNotFound(const std::string& key, const LanguageTag& tag) {
  return {Code::keyNotFound, key, tag, "L10n: Key '" + key + "' not found for '" + tag.code() + "'"};
}
L10nError L10nError::missingLanguage() {
  return {Code::missingLanguage, {}, std::nullopt, "L10n: Language parameter required for simple JSON format"};
}

L10nRemoteError L10nRemoteError::networkError(const std::string& u) {
  return {Code::networkError, u, 0, "Network error: " + u};
}
L10nRemoteError L10nRemoteError::httpError(std::int64_t status) {
  return {Code::httpError, {}, status, "HTTP error: " + std::to_string(status)};
}
L10nRemoteError L10nRemoteError::invalidManifest(const std::string& u) {
  return {Code::invalidManifest, u, 0, "Invalid manifest format: " + u};
}
L10nRemoteError L10nRemoteError::invalidTranslationFile(const std::string& u) {
  return {Code::invalidTranslationFile, u, 0, "Invalid translation file: " + u};
}
L10nRemoteError L10nRemoteError::languageNotSupported(const std::string& code) {
  return {Code::languageNotSupported, code, 0, "Language '" + code + "' is not supported"};
}
L10nRemoteError L10nRemoteError::invalidResponse() { return {Code::invalidResponse, {}, 0, "Invalid server response"}; }
L10nRemoteError L10nRemoteError::emptyResponse() { return {Code::emptyResponse, {}, 0, "Server returned empty response"}; }
L10nRemoteError L10nRemoteError::noDataAvailable() { return {Code::noDataAvailable, {}, 0, "No cached data available"}; }

}  // namespace ob::i18n
