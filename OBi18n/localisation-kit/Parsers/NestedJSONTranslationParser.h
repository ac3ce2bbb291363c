#pragma once
// One language's nested key objects (identifier "nested-json"), flattened into dotted keys.
// The language is the "_meta" object's "language" text, else `defaultLanguage`. Accepts
// whatever it parses. Stateless; any thread.

#include "OBCore/Foundation/Errors.h"
#include "OBi18n/localisation-kit/Parsers/TranslationParser.h"

namespace ob::i18n {

class NestedJSONTranslationParser final : public TranslationParser {
 public:
  class ParseError : public LocalizedError {
   public:
    enum class Code { invalidJSON, emptyFile };
    explicit ParseError(Code code)
        : LocalizedError(code == Code::invalidJSON ? "Invalid JSON format" : "JSON file is empty"), code_(code) {}
    Code code() const { return code_; }
    bool operator==(const ParseError& o) const { return code_ == o.code_; }

   private:
    Code code_;
  };

  explicit NestedJSONTranslationParser(std::string defaultLanguage) : defaultLanguage_(std::move(defaultLanguage)) {}

  static constexpr const char* kIdentifier = "nested-json";
  std::string identifier() const override { return kIdentifier; }
  std::vector<std::string> supportedExtensions() const override { return {"json"}; }
  TranslationParseResult parse(std::string_view data) const override;
  const std::string& defaultLanguage() const { return defaultLanguage_; }

 private:
  std::string defaultLanguage_;
};

}  // namespace ob::i18n
