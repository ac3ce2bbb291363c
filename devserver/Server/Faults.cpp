#include "devserver/Server/Faults.h"

#include <fstream>
#include <sstream>

namespace ob::devserver {

void FaultAction::spoil(Response& response) const {
  if (response.dropConnection) return;
  if (corrupt && !response.body.empty()) response.body.back() = static_cast<char>(~response.body.back());
  // A cut at or past the end would send the whole answer: it is no cut.
  if (cutAfterBytes && static_cast<uint64_t>(*cutAfterBytes) < response.body.size()) {
    response.cutAfterBytes = static_cast<size_t>(*cutAfterBytes);
  }
}

bool globMatch(const std::string& pattern, const std::string& text) {
  // Iterative matcher with one backtrack point: "*" matches any run, "?" one character.
  size_t p = 0, t = 0, starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

FaultRule FaultRule::fromJson(const json& value) {
  if (!value.is_object()) throw badInput("A fault rule must be an object");
  FaultRule rule;
  rule.method = optionalText(value, "method", 16).value_or("");
  rule.pathGlob = requireText(value, "path", 1024, false);
  rule.remaining = optionalInteger(value, "count");
  rule.delayMs = optionalInteger(value, "delay_ms").value_or(0);
  if (auto status = optionalInteger(value, "status")) {
    if (*status < 100 || *status > 599) throw badInput("\"status\" must be an HTTP status");
    rule.status = static_cast<int>(*status);
  }
  if (auto it = value.find("body"); it != value.end()) rule.body = ojson::parse(it->dump());
  if (auto it = value.find("drop"); it != value.end()) {
    if (!it->is_boolean()) throw badInput("\"drop\" must be true or false");
    rule.drop = it->get<bool>();
  }
  rule.cutAfterBytes = optionalInteger(value, "cut_after_bytes");
  if (auto it = value.find("corrupt"); it != value.end()) {
    if (!it->is_boolean()) throw badInput("\"corrupt\" must be true or false");
    rule.corrupt = it->get<bool>();
  }
  if (rule.delayMs < 0 || rule.delayMs > 60000) throw badInput("\"delay_ms\" must be 0 to 60000");
  if (rule.remaining && *rule.remaining <= 0) throw badInput("\"count\" must be positive");
  if (rule.cutAfterBytes && *rule.cutAfterBytes < 0) throw badInput("\"cut_after_bytes\" must not be negative");
  if (!rule.drop && !rule.status && rule.delayMs == 0 && !rule.cutAfterBytes && !rule.corrupt) {
    throw badInput("A fault rule needs delay_ms, status, drop, cut_after_bytes or corrupt");
  }
  return rule;
}

void FaultInjector::add(FaultRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

void FaultInjector::addFromJson(const json& value) {
  std::vector<FaultRule> parsed;
  const json* list = &value;
  if (value.is_object() && value.contains("rules")) list = &value["rules"];
  if (list->is_array()) {
    for (const auto& item : *list) parsed.push_back(FaultRule::fromJson(item));
  } else {
    parsed.push_back(FaultRule::fromJson(*list));
  }
  std::lock_guard lock(mutex_);
  for (auto& rule : parsed) rules_.push_back(std::move(rule));
}

void FaultInjector::loadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the faults file");
  std::stringstream text;
  text << in.rdbuf();
  json value = json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) throw std::runtime_error("the faults file is not JSON");
  addFromJson(value);
}

void FaultInjector::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::optional<FaultAction> FaultInjector::match(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!it->method.empty() && it->method != "*" && it->method != method) continue;
    if (!globMatch(it->pathGlob, path)) continue;
    FaultAction action;
    action.delayMs = it->delayMs;
    action.cutAfterBytes = it->cutAfterBytes;
    action.corrupt = it->corrupt;
    if (it->drop) {
      Response r;
      r.dropConnection = true;
      action.response = r;
    } else if (it->status) {
      Response r = it->body.is_null() ? Response::error(*it->status, "INJECTED_FAULT", "Injected fault")
                                      : Response::json(*it->status, it->body);
      action.response = r;
    }
    if (it->remaining && --*it->remaining == 0) rules_.erase(it);
    return action;
  }
  return std::nullopt;
}

}  // namespace ob::devserver
