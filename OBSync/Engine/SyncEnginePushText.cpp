#include "OBSync/Engine/SyncEnginePushText.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace ob::sync::detail {

namespace {

bool endsAddress(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// Keys whose values are credentials or key material, compared without case and separators.
bool isSecretKey(std::string key) {
  std::string folded;
  for (char c : key) {
    if (c == '_' || c == '-') continue;
    folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  static const char* const secret[] = {"signature", "encapseed", "seed",  "url",   "urls",     "headers",
                                       "fields",    "token",     "accesstoken", "refreshtoken", "password",
                                       "privatekey", "dek"};
  return std::any_of(std::begin(secret), std::end(secret), [&](const char* s) { return folded == s; });
}

void hideSecrets(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (isSecretKey(it.key())) {
        it.value() = "<redacted>";
      } else {
        hideSecrets(it.value());
      }
    }
  } else if (value.is_array()) {
    for (auto& v : value) hideSecrets(v);
  } else if (value.is_string()) {
    value = withoutAddressSecrets(value.get<std::string>());
  }
}

std::string capped(std::string text) {
  if (text.size() <= kLoggedBodyLimit) return text;
  std::size_t cut = kLoggedBodyLimit;
  // Never split a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "… (truncated)";
}

bool isText(ByteView body) {
  for (auto b : body) {
    if (b == 0 || (b < 0x20 && b != '\n' && b != '\r' && b != '\t')) return false;
  }
  return true;
}

}  // namespace

std::string withoutAddressSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto scheme = text.find("://", i);
    if (scheme == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    std::size_t end = scheme + 3;
    while (end < text.size() && !endsAddress(text[end])) ++end;
    out.append(text.substr(i, scheme + 3 - i));
    std::string_view rest = text.substr(scheme + 3, end - scheme - 3);
    // Authority ends at the first "/", "?" or "#"; a user part before "@" is dropped.
    auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    out.append(authority);
    if (authorityEnd != std::string_view::npos) {
      std::string_view path = rest.substr(authorityEnd);
      out.append(path.substr(0, path.find_first_of("?#")));
    }
    i = end;
  }
  return out;
}

std::string loggableBody(ByteView body) {
  auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!json.is_discarded()) {
    hideSecrets(json);
    return capped(json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  if (!isText(body)) return "<binary body of " + std::to_string(body.size()) + " bytes>";
  return capped(withoutAddressSecrets(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));
}

}  // namespace ob::sync::detail
