#include "OBFeatures/Auth/URLComponents.h"

#include <cctype>

namespace ob::features {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(const std::string& s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (plusIsSpace && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool validScheme(const std::string& s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string percentEncodeQueryValue(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<URLComponents> URLComponents::parse(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return std::nullopt;
  URLComponents c;
  std::string scheme = url.substr(0, colon);
  if (!validScheme(scheme)) return std::nullopt;
  c.scheme = scheme;
  std::string rest = url.substr(colon + 1);
  if (const auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  std::optional<std::string> query;
  if (const auto q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.resize(q);
  }
  if (rest.rfind("//", 0) == 0) {
    rest.erase(0, 2);
    const auto end = rest.find_first_of("/:");
    std::string host = rest.substr(0, end);
    if (host.find('@') != std::string::npos) return std::nullopt;  // no user information in our URLs
    c.host = host;
    c.rest = end == std::string::npos ? std::string() : rest.substr(end);
  } else {
    c.rest = rest;
  }
  if (query) {
    std::vector<URLQueryItem> items;
    std::size_t start = 0;
    while (!query->empty() && start <= query->size()) {
      const auto amp = query->find('&', start);
      const std::string part = query->substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      if (!part.empty()) {
        URLQueryItem item;
        const auto eq = part.find('=');
        auto name = percentDecode(part.substr(0, eq), true);
        if (!name) return std::nullopt;
        item.name = *name;
        if (eq != std::string::npos) {
          auto value = percentDecode(part.substr(eq + 1), true);
          if (!value) return std::nullopt;
          item.value = *value;
        }
        items.push_back(std::move(item));
      }
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    c.queryItems = std::move(items);
  }
  return c;
}

std::string URLComponents::string() const {
  std::string out = scheme.value_or("") + ":";
  if (host) out += "//" + *host;
  out += rest;
  if (queryItems) {
    out += "?";
    bool first = true;
    for (const auto& item : *queryItems) {
      if (!first) out += "&";
      first = false;
      out += percentEncodeQueryValue(item.name);
      if (item.value) out += "=" + percentEncodeQueryValue(*item.value);
    }
  }
  return out;
}

std::optional<std::string> URLComponents::firstValue(const std::string& name) const {
  if (!queryItems) return std::nullopt;
  for (const auto& item : *queryItems) {
    if (item.name == name) return item.value;
  }
  return std::nullopt;
}

std::string urlWithoutQuery(const std::string& url) {
  const auto cut = url.find_first_of("?#");
  return cut == std::string::npos ? url : url.substr(0, cut);
}

}  // namespace ob::features
