#pragma once
// Errors of the localisation kit: `L10nError` for loading and lookup, `L10nRemoteError` for
// the remote translation sync. `localizedDescription()` (and `what()`) is the fixed text.

#include <cstdint>
#include <optional>
#include <string>

#include "OBCore/Foundation/Errors.h"
#include "OBi18n/localisation-kit/Tags/LanguageTag.h"

namespace ob::i18n {

class L10nError : public LocalizedError {
 public:
  enum class Code { fileNotFound, invalidJSON, invalidCSV, networkError, invalidURL, languageNotLoaded, keyNotFound, missingLanguage };

  static L10nError fileNotFound(const std::string& name);
  static L10nError invalidJSON(const std::string& message);
  static L10nError invalidCSV(const std::string& message);
  /// Carries the underlying error's description.
  static L10nError networkError(const std::string& underlyingDescription);
  static L10nError invalidURL(const std::string& text);
  static L10nError languageNotLoaded(const LanguageTag& tag);
  static L10nError keyNotFound(const std::string& key, const LanguageTag& tag);
  static L10nError missingLanguage();

  Code code() const { return code_; }
  /// The text payload (file name, message, URL, key or the underlying description).
  const std::string& detail() const { return detail_; }
  const std::optional<LanguageTag>& language() const { return language_; }
  bool operator==(const L10nError& o) const { return code_ == o.code_ && detail_ == o.detail_ && language_ == o.language_; }

 private:
  L10nError(Code code, std::string detail, std::optional<LanguageTag> language, const std::string& description)
      : LocalizedError(description), code_(code), detail_(std::move(detail)), language_(std::move(language)) {}
  Code code_;
  std::string detail_;
  std::optional<LanguageTag> language_;
};

class L10nRemoteError : public LocalizedError {
 public:
  enum class Code { networkError, httpError, invalidManifest, invalidTranslationFile, languageNotSupported, invalidResponse, emptyResponse, noDataAvailable };

  static L10nRemoteError networkError(const std::string& underlyingDescription);
  static L10nRemoteError httpError(std::int64_t statusCode);
  static L10nRemoteError invalidManifest(const std::string& underlyingDescription);
  static L10nRemoteError invalidTranslationFile(const std::string& underlyingDescription);
  static L10nRemoteError languageNotSupported(const std::string& code);
  static L10nRemoteError invalidResponse();
  static L10nRemoteError emptyResponse();
  static L10nRemoteError noDataAvailable();

  Code code() const { return code_; }
  std::int64_t statusCode() const { return statusCode_; }
  const std::string& detail() const { return detail_; }

 private:
  L10nRemoteError(Code code, std::string detail, std::int64_t status, const std::string& description)
      : LocalizedError(description), code_(code), detail_(std::move(detail)), statusCode_(status) {}
  Code code_;
  std::string detail_;
  std::int64_t statusCode_;
};

}  // namespace ob::i18n
