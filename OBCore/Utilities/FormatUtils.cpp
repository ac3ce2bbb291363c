#include "OBCore/Utilities/FormatUtils.h"

#include <cctype>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace ob {

namespace {
std::string trimZeros(std::string s) {
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}
}  // namespace

std::string ByteCountUtils::fileString(std::int64_t bytes) {
  if (bytes <= 0) return "0 KB";
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static const int decimals[] = {0, 1, 2, 2, 2, 2};
  double value = static_cast<double>(bytes) / 1000.0;
  int unit = 0;
  for (;;) {
    const double scale = std::pow(10.0, decimals[unit]);
    const double rounded = std::round(value * scale) / scale;
    if (rounded >= 1000.0 && unit < 5) {
      value /= 1000.0;
      ++unit;
      continue;
    }
    return trimZeros(fmt::format("{:.{}f}", rounded, decimals[unit])) + " " + units[unit];
  }
}

std::string FormatString::formatRecoveryKey(const std::string& key) {
  std::string compact;
  for (char c : key)
    if (c != ' ') compact.push_back(c);
  std::string out;
  for (std::size_t i = 0, group = 0; i < compact.size(); i += 8, ++group) {
    if (group > 0) out.push_back(group % 5 == 0 ? '\n' : ' ');
    out += compact.substr(i, 8);
  }
  return out;
}

std::string FormatString::unformatRecoveryKey(const std::string& key) {
  std::string out;
  for (char c : key)
    if (c != ' ' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

std::string FormatString::truncateRecoveryKeyForDisplay(const std::string& key) {
  std::vector<std::string> pieces;
  std::string current;
  for (char c : key) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) pieces.push_back(current);
  if (pieces.size() <= 10) return key;
  std::string out;
  for (int i = 0; i < 10; ++i) {
    if (i == 5) {
      out.push_back('\n');
    } else if (i > 0) {
      out.push_back(' ');
    }
    out += pieces[static_cast<std::size_t>(i)];
  }
  return out + " ...";
}

}  // namespace ob
