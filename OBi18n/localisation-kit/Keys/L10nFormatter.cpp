#include "OBi18n/localisation-kit/Keys/L10nFormatter.h"

#include <charconv>
#include <vector>

namespace ob::i18n {

namespace {

enum class Kind { object, signedInt, unsignedInt, floating, text };

struct Placeholder {
  std::size_t start = 0, end = 0;  // in the text
  std::optional<std::size_t> position;  // 1-based
  Kind kind = Kind::object;
  int precision = 6;
};

bool fail(std::string* problem, std::string why) {
  if (problem) *problem = std::move(why);
  return false;
}

// Reads the placeholder at text[i] == '%'; sets `next` past it. False when unknown.
bool readPlaceholder(std::string_view text, std::size_t i, Placeholder& p, std::size_t& next) {
  std::size_t j = i + 1;
  p.start = i;
  auto digits = [&](std::size_t& at) {
    std::size_t v = 0, n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && n < 6) {
      v = v * 10 + static_cast<std::size_t>(text[at] - '0');
      ++at;
      ++n;
    }
    return n == 0 ? std::optional<std::size_t>() : std::optional<std::size_t>(v);
  };
  std::size_t k = j;
  if (auto n = digits(k); n && k < text.size() && text[k] == '$') {
    if (*n == 0) return false;
    p.position = *n;
    j = k + 1;
  }
  bool hasPrecision = false;
  if (j < text.size() && text[j] == '.') {
    ++j;
    auto n = digits(j);
    if (!n || *n > 20) return false;
    p.precision = static_cast<int>(*n);
    hasPrecision = true;
  }
  int longs = 0;
  while (j < text.size() && text[j] == 'l' && longs < 2) {
    ++longs;
    ++j;
  }
  if (j >= text.size()) return false;
  const char c = text[j];
  if (hasPrecision && c != 'f') return false;
  switch (c) {
    case '@': if (longs) return false; p.kind = Kind::object; break;
    case 'd':
    case 'i': p.kind = Kind::signedInt; break;
    case 'u': p.kind = Kind::unsignedInt; break;
    case 'f': if (longs > 1) return false; p.kind = Kind::floating; break;
    case 's': if (longs) return false; p.kind = Kind::text; break;
    default: return false;
  }
  next = j + 1;
  p.end = next;
  return true;
}

std::string number(double d, int precision) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) return "inf";
  return std::string(buf, r.ptr);
}

// The argument written for `kind`, or nothing when its type does not fit.
std::optional<std::string> render(const FormatArgument& a, const Placeholder& p) {
  const auto& v = a.value();
  switch (p.kind) {
    case Kind::object:
      if (auto s = std::get_if<std::string>(&v)) return *s;
      if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
      if (auto u = std::get_if<std::uint64_t>(&v)) return std::to_string(*u);
      {
        // Shortest form that reads back, as an object's description would give.
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(v));
        return std::string(buf, r.ptr);
      }
    case Kind::signedInt:
      if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
      if (auto u = std::get_if<std::uint64_t>(&v)) return std::to_string(*u);
      return std::nullopt;
    case Kind::unsignedInt:
      if (auto u = std::get_if<std::uint64_t>(&v)) return std::to_string(*u);
      if (auto i = std::get_if<std::int64_t>(&v); i && *i >= 0) return std::to_string(*i);
      return std::nullopt;
    case Kind::floating:
      if (auto d = std::get_if<double>(&v)) return number(*d, p.precision);
      return std::nullopt;
    case Kind::text:
      if (auto s = std::get_if<std::string>(&v)) return *s;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> L10nFormatter::format(std::string_view text, std::span<const FormatArgument> args,
                                                 std::string* problem) {
  std::string out;
  std::size_t sequential = 0;
  bool sawPositional = false, sawSequential = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto pct = text.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, pct - i));
    if (pct + 1 < text.size() && text[pct + 1] == '%') {
      out.push_back('%');
      i = pct + 2;
      continue;
    }
    Placeholder p;
    std::size_t next = 0;
    if (!readPlaceholder(text, pct, p, next)) {
      fail(problem, "unsupported placeholder at offset " + std::to_string(pct));
      return std::nullopt;
    }
    std::size_t index;
    if (p.position) {
      sawPositional = true;
      index = *p.position - 1;
    } else {
      sawSequential = true;
      index = sequential++;
    }
    if (sawPositional && sawSequential) {
      fail(problem, "positional and sequential placeholders mixed");
      return std::nullopt;
    }
    if (index >= args.size()) {
      fail(problem, "placeholder " + std::to_string(index + 1) + " has no argument (" + std::to_string(args.size()) + " given)");
      return std::nullopt;
    }
    auto written = render(args[index], p);
    if (!written) {
      fail(problem, "argument " + std::to_string(index + 1) + " does not fit its placeholder");
      return std::nullopt;
    }
    out.append(*written);
    i = next;
  }
  return out;
}

}  // namespace ob::i18n
