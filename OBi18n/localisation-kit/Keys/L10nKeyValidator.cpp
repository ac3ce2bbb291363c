#include "OBi18n/localisation-kit/Keys/L10nKeyValidator.h"

namespace ob::i18n {

std::atomic<int> L10nKeyValidator::minSegments{2};
std::atomic<int> L10nKeyValidator::maxSegments{4};

using VE = L10nKeyValidator::ValidationError;

VE VE::tooFewSegments(const std::string& key, int got, int min) {
  return {Code::tooFewSegments, key, {}, got, min,
          "Key '" + key + "' has " + std::to_string(got) + " segments, minimum is " + std::to_string(min)};
}
VE VE::tooManySegments(const std::string& key, int got, int max) {
  return {Code::tooManySegments, key, {}, got, max,
          "Key '" + key + "' has " + std::to_string(got) + " segments, maximum is " + std::to_string(max)};
}
VE VE::invalidSegment(const std::string& key, const std::string& segment) {
  return {Code::invalidSegment, key, segment, 0, 0,
          "Key '" + key + "' has invalid segment '" + segment + "'. Use lowercase, numbers, underscore only."};
}
VE VE::emptySegment(const std::string& key) { return {Code::emptySegment, key, {}, 0, 0, "Key '" + key + "' has empty segment"}; }
VE VE::emptyKey() { return {Code::emptyKey, {}, {}, 0, 0, "Key cannot be empty"}; }

namespace {

std::vector<std::string> split(const std::string& key) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto dot = key.find('.', start);
    pieces.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return pieces;
    start = dot + 1;
  }
}

bool matchesPattern(const std::string& s) {
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace

std::optional<VE> L10nKeyValidator::validate(const std::string& key) {
  if (key.empty()) return VE::emptyKey();
  const auto pieces = split(key);
  for (const auto& p : pieces)
    if (p.empty()) return VE::emptySegment(key);
  const int count = static_cast<int>(pieces.size());
  const int min = minSegments.load();
  const int max = maxSegments.load();
  if (count < min) return VE::tooFewSegments(key, count, min);
  if (count > max) return VE::tooManySegments(key, count, max);
  for (const auto& p : pieces)
    if (!matchesPattern(p)) return VE::invalidSegment(key, p);
  return std::nullopt;
}

std::vector<std::string> L10nKeyValidator::segments(const std::string& key) {
  std::vector<std::string> out;
  for (auto& p : split(key))
    if (!p.empty()) out.push_back(std::move(p));
  return out;
}

std::string L10nKeyValidator::dictionary(const std::string& key) {
  auto s = segments(key);
  return s.empty() ? std::string() : s.front();
}

std::string L10nKeyValidator::element(const std::string& key) {
  auto s = segments(key);
  return s.empty() ? std::string() : s.back();
}

}  // namespace ob::i18n
