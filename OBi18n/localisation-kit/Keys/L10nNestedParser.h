#pragma once
// Nested JSON translation files (objects inside objects, an optional "_meta" object) to the
// flat table of dotted keys, and back. Members named "_meta" or "$schema" yield nothing at
// any depth; values that are neither text nor object are dropped. Nesting deeper than 64
// levels is refused with `invalidJSON`. Pure functions; any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Errors.h"
#include "OBi18n/localisation-kit/Keys/L10nManifest.h"
#include "OBi18n/localisation-kit/Store/LocalizationStore.h"

namespace ob::i18n {

class L10nNestedParser {
 public:
  class ParseError : public LocalizedError {
   public:
    enum class Code { invalidJSON, emptyFile, missingMeta, invalidMetaFormat };
    explicit ParseError(Code code);
    Code code() const { return code_; }
    bool operator==(const ParseError& o) const { return code_ == o.code_; }

   private:
    Code code_;
  };

  struct ParseResult {
    std::optional<L10nFileMeta> meta;
    TranslationTable translations;
    std::int64_t keyCount() const { return static_cast<std::int64_t>(translations.size()); }
  };

  static bool isReserved(std::string_view name) { return name == "_meta" || name == "$schema"; }

  /// Throws `invalidJSON` when the bytes are not JSON, nest too deep or are not an object.
  static ParseResult parse(std::string_view data, bool requireMeta);
  static ParseResult parseObject(const nlohmann::json& object, bool requireMeta);
  /// Dotted keys to nested objects; the entry processed later wins where paths collide.
  static nlohmann::json unflatten(const TranslationTable& flat);

  /// Flattens `object` into `out` (later members replace earlier ones per key). Returns false
  /// when it nests deeper than 64 levels; `out` is then incomplete.
  static bool flatten(const nlohmann::json& object, TranslationTable& out);
};

}  // namespace ob::i18n
