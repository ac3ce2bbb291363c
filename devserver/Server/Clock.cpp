#include "devserver/Server/Clock.h"

#include <date/date.h>

#include <sstream>

namespace ob::devserver {

std::string isoMillis(int64_t ms) {
  date::sys_time<std::chrono::milliseconds> tp{std::chrono::milliseconds(ms)};
  return date::format("%FT%TZ", tp);
}

bool parseIsoMillis(const std::string& text, int64_t& ms) {
  if (text.size() < 19 || text.size() > 40) return false;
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
