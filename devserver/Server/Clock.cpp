#include "devserver/Server/Clock.h"

#include <cctype>

#include <date/date.h>

#include <sstream>

namespace ob::devserver {

std::string isoMillis(int64_t ms) {
  date::sys_time<std::chrono::milliseconds> tp{std::chrono::milliseconds(ms)};
  return date::format("%FT%TZ", tp);
}

namespace {

// "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to 9 digits, then nothing, "Z" or "+00:00".
// Checked before the date library reads it: its seconds reader turns some malformed shapes
// into a NaN that it then casts (undefined behaviour).
bool hasIsoShape(const std::string& text) {
  static const char kShape[] = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < 19) return false;
  for (size_t i = 0; i < 19; ++i) {
    const char c = text[i];
    if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[i]) return false;
  }
  size_t i = 19;
  if (i < text.size() && text[i] == '.') {
    size_t digits = 0;
    while (++i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++digits;
    if (digits == 0 || digits > 9) return false;
  }
  const std::string zone = text.substr(i);
  return zone.empty() || zone == "Z" || zone == "+00:00";
}

}  // namespace

bool parseIsoMillis(const std::string& text, int64_t& ms) {
  if (text.size() < 19 || text.size() > 40 || !hasIsoShape(text)) return false;
  std::istringstream in(text);
  date::sys_time<std::chrono::milliseconds> tp;
  in >> date::parse("%FT%T", tp);
  if (in.fail()) return false;
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest != "Z" && rest != "+00:00") return false;
  ms = tp.time_since_epoch().count();
  return true;
}

}  // namespace ob::devserver
