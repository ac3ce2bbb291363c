#pragma once
// Injected faults: rules matched on method and path glob, each applied `count` times (for
// ever when absent). A rule delays the request, answers a fixed status and body in place of
// the handler, drops the connection without an answer, or lets the handler answer and then
// spoils what goes out: the body cut after some bytes (the full length still announced, so
// the client sees a short read) or its last byte inverted (same length, other bytes).
#include "devserver/Server/Http.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ob::devserver {

struct FaultRule {
  std::string method;  // empty or "*": any
  std::string pathGlob;
  std::optional<int64_t> remaining;
  int64_t delayMs = 0;
  std::optional<int> status;
  ojson body;
  bool drop = false;
  std::optional<int64_t> cutAfterBytes;
  bool corrupt = false;

  // Throws ApiError 400 on a malformed rule.
  static FaultRule fromJson(const json& value);
};

struct FaultAction {
  int64_t delayMs = 0;
  std::optional<Response> response;  // in place of the handler's
  std::optional<int64_t> cutAfterBytes;
  bool corrupt = false;

  // Applies the spoiling kinds to an answer (the handler's or the rule's own).
  void spoil(Response& response) const;
};

class FaultInjector {
 public:
  void add(FaultRule rule);
  // A file holding one rule, a list of rules or {"rules": [...]}.
  void loadFile(const std::string& path);
  void addFromJson(const json& value);
  void clear();
  // The first rule that matches, consumed once; nothing when no rule applies.
  std::optional<FaultAction> match(const std::string& method, const std::string& path);

 private:
  std::mutex mutex_;
  std::vector<FaultRule> rules_;
};

bool globMatch(const std::string& pattern, const std::string& text);

}  // namespace ob::devserver
