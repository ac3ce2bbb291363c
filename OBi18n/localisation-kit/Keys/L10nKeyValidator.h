#pragma once
// Well-formed translation keys: `minSegments` to `maxSegments` dot-separated segments, each
// matching `segmentPattern` (a lower-case ASCII letter, then lower-case letters, digits and
// underscores). The limits are process-wide atomics, so changing them while other threads
// validate is safe; each validation reads each limit once.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Foundation/Errors.h"

namespace ob::i18n {

class L10nKeyValidator {
 public:
  class ValidationError : public LocalizedError {
   public:
    enum class Code { tooFewSegments, tooManySegments, invalidSegment, emptySegment, emptyKey };
    static ValidationError tooFewSegments(const std::string& key, int got, int min);
    static ValidationError tooManySegments(const std::string& key, int got, int max);
    static ValidationError invalidSegment(const std::string& key, const std::string& segment);
    static ValidationError emptySegment(const std::string& key);
    static ValidationError emptyKey();
    Code code() const { return code_; }
    const std::string& key() const { return key_; }
    const std::string& segment() const { return segment_; }
    int got() const { return got_; }
    int limit() const { return limit_; }

   private:
    ValidationError(Code c, std::string key, std::string segment, int got, int limit, const std::string& d)
        : LocalizedError(d), code_(c), key_(std::move(key)), segment_(std::move(segment)), got_(got), limit_(limit) {}
    Code code_;
    std::string key_, segment_;
    int got_, limit_;
  };

  static constexpr const char* segmentPattern = "^[a-z][a-z0-9_]*$";
  static std::atomic<int> minSegments;  // initially 2
  static std::atomic<int> maxSegments;  // initially 4

  /// Nothing when the key is valid; otherwise the first failure.
  static std::optional<ValidationError> validate(const std::string& key);
  static bool isValid(const std::string& key) { return !validate(key).has_value(); }
  /// Non-empty dot-separated segments, in order (no validation).
  static std::vector<std::string> segments(const std::string& key);
  /// First non-empty segment, or empty.
  static std::string dictionary(const std::string& key);
  /// Last non-empty segment, or empty.
  static std::string element(const std::string& key);
};

}  // namespace ob::i18n
