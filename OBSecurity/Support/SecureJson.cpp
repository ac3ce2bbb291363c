#include "OBSecurity/Support/SecureJson.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace ob::security {

namespace {

// Length of the UTF-8 sequence at `i`, 0 when it is not one (overlong forms, surrogates and
// values beyond U+10FFFF included).
std::size_t utf8Length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if ((c >> 5) == 6) { n = 2; cp = c & 0x1f; }
  else if ((c >> 4) == 14) { n = 3; cp = c & 0x0f; }
  else if ((c >> 3) == 30) { n = 4; cp = c & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d >> 6) != 2) return 0;
    cp = cp << 6 | (d & 0x3f);
  }
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

void appendUtf8(SecureString& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

void appendQuoted(SecureString& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8Length(s, i);
    if (n == 0) throw std::invalid_argument("a text member is not UTF-8");
    const auto c = static_cast<unsigned char>(s[i]);
    if (n > 1) {
      out.append(s.substr(i, n));
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      switch (c) {
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
      }
    } else {
      out.push_back(static_cast<char>(c));
    }
    i += n;
  }
  out.push_back('"');
}

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::optional<std::map<std::string, SecureJsonValue>> object() {
    std::map<std::string, SecureJsonValue> members;
    space();
    if (!take('{')) return std::nullopt;
    space();
    if (!take('}')) {
      for (;;) {
        space();
        SecureString name;
        if (!string(name)) return std::nullopt;
        space();
        if (!take(':')) return std::nullopt;
        SecureJsonValue value;
        if (!this->value(value, 0)) return std::nullopt;
        members[std::string(name.begin(), name.end())] = std::move(value);
        space();
        if (take('}')) break;
        if (!take(',')) return std::nullopt;
      }
    }
    space();
    if (i_ != s_.size()) return std::nullopt;
    return members;
  }

 private:
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool hex4(std::uint32_t& out) {
    if (i_ + 4 > s_.size()) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  bool string(SecureString& out) {
    if (!take('"')) return false;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        const std::size_t n = utf8Length(s_, i_);
        if (n == 0) return false;
        out.append(s_.substr(i_, n));
        i_ += n;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xdc00 && cp <= 0xdfff) return false;
          if (cp >= 0xd800 && cp <= 0xdbff) {
            std::uint32_t low = 0;
            if (!literal("\\u") || !hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          appendUtf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool number(double& out) {
    const std::size_t start = i_;
    take('-');
    if (take('0')) {
    } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    } else {
      return false;
    }
    if (take('.')) {
      if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return false;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!take('+')) take('-');
      if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return false;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    const std::string text(s_.substr(start, i_ - start));  // a number, never key material
    out = std::strtod(text.c_str(), nullptr);
    return true;
  }
  bool value(SecureJsonValue& out, int depth) {
    if (depth > 64) return false;
    space();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') {
      out.kind = SecureJsonValue::Kind::string;
      return string(out.text);
    }
    if (c == 't' || c == 'f') {
      out.kind = SecureJsonValue::Kind::boolean;
      out.boolean = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      out.kind = SecureJsonValue::Kind::null;
      return literal("null");
    }
    if (c == '{' || c == '[') {
      out.kind = SecureJsonValue::Kind::nested;
      const char close = c == '{' ? '}' : ']';
      ++i_;
      space();
      if (take(close)) return true;
      for (;;) {
        SecureJsonValue inner;
        if (c == '{') {
          space();
          if (!string(inner.text)) return false;
          space();
          if (!take(':')) return false;
        }
        if (!value(inner, depth + 1)) return false;
        space();
        if (take(close)) return true;
        if (!take(',')) return false;
      }
    }
    out.kind = SecureJsonValue::Kind::number;
    return number(out.number);
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

SecureJsonWriter::SecureJsonWriter() { out_.push_back('{'); }

void SecureJsonWriter::member(std::string_view key) {
  if (!first_) out_.push_back(',');
  first_ = false;
  appendQuoted(out_, key);
  out_.push_back(':');
}

SecureJsonWriter& SecureJsonWriter::string(std::string_view key, std::string_view value) {
  member(key);
  appendQuoted(out_, value);
  return *this;
}

SecureJsonWriter& SecureJsonWriter::boolean(std::string_view key, bool value) {
  member(key);
  out_.append(value ? "true" : "false");
  return *this;
}

SecureJsonWriter& SecureJsonWriter::number(std::string_view key, double value) {
  member(key);
  out_.append(nlohmann::json(value).dump());  // the library's own number form
  return *this;
}

SecureString SecureJsonWriter::finish() {
  out_.push_back('}');
  return std::move(out_);
}

std::optional<std::map<std::string, SecureJsonValue>> parseSecureJsonObject(ByteView utf8) {
  return Reader(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size())).object();
}

}  // namespace ob::security
