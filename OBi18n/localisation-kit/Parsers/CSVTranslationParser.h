#pragma once
// The translation CSV reader (identifier "csv"): the table of `L10nCSVParser` as a
// `TranslationParseResult`, tables keyed by the tags of the value columns, metadata always
// present. Stateless; any thread.

#include "OBCore/Foundation/Errors.h"
#include "OBi18n/localisation-kit/Parsers/TranslationParser.h"

namespace ob::i18n {

class CSVTranslationParser final : public TranslationParser {
 public:
  class ParseError : public LocalizedError {
   public:
    enum class Code { invalidEncoding, emptyFile, noLanguageColumns, missingRequiredColumns };
    explicit ParseError(Code code);
    Code code() const { return code_; }
    bool operator==(const ParseError& o) const { return code_ == o.code_; }

   private:
    Code code_;
  };

  static constexpr const char* kIdentifier = "csv";
  std::string identifier() const override { return kIdentifier; }
  std::vector<std::string> supportedExtensions() const override { return {"csv"}; }
  /// Decodes UTF-8 (one leading byte-order mark dropped), then `parseContent`.
  TranslationParseResult parse(std::string_view data) const override;
  TranslationParseResult parseContent(std::string_view content) const;
};

}  // namespace ob::i18n
