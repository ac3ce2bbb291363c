#include "Platform/Device/DeviceSources.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "Platform/Files/FileUtilities.h"

namespace ob::platform {

namespace {
std::string trim(std::string s) {
  const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

std::filesystem::path under(const std::filesystem::path& root, const char* absolute) {
  return root / std::filesystem::path(absolute).relative_path();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> LiveDeviceSources::machineId() const {
  const Environment& env = environment_ ? *environment_ : ProcessEnvironment::shared();
  auto text = env.get(kDeviceIdOverrideVariable);
  if (!text) text = readWholeFile(under(root_, "/etc/machine-id"));
  if (!text) return std::nullopt;
  std::string id = trim(*text);
  if (id.size() != 32) return std::nullopt;
  for (char& c : id) {
    if (hexValue(c) < 0) return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (id == std::string(32, '0')) return std::nullopt;
  return id;
}

std::optional<std::string> LiveDeviceSources::productName() const {
  auto text = readWholeFile(under(root_, "/sys/class/dmi/id/product_name"));
  if (!text) return std::nullopt;
  auto name = trim(*text);
  if (name.empty()) return std::nullopt;
  return name;
}

std::map<std::string, std::string> LiveDeviceSources::osRelease() const {
  auto text = readWholeFile(under(root_, "/etc/os-release"));
  if (!text) text = readWholeFile(under(root_, "/usr/lib/os-release"));
  return text ? parseOsRelease(*text) : std::map<std::string, std::string>{};
}

std::string LiveDeviceSources::kernelRelease() const {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return u.release;
}

std::optional<std::string> LiveDeviceSources::hostName() const {
  if (root_ != std::filesystem::path("/")) {
    auto text = readWholeFile(under(root_, "/etc/hostname"));
    if (!text || trim(*text).empty()) return std::nullopt;
    return trim(*text);
  }
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::nullopt;
  return std::string(buf);
}

std::map<std::string, std::string> parseOsRelease(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    out[key] = value;
  }
  return out;
}

std::optional<std::string> appSpecificMachineId(const std::string& machineIdHex, const std::array<std::uint8_t, 16>& appId) {
  if (machineIdHex.size() != 32) return std::nullopt;
  std::uint8_t key[16];
  for (int i = 0; i < 16; ++i) {
    const int hi = hexValue(machineIdHex[2 * i]), lo = hexValue(machineIdHex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  if (!HMAC(EVP_sha256(), key, sizeof key, appId.data(), appId.size(), mac, &macLen) || macLen < 16)
    return std::nullopt;
  mac[6] = static_cast<unsigned char>((mac[6] & 0x0F) | 0x40);
  mac[8] = static_cast<unsigned char>((mac[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", mac[0], mac[1],
                mac[2], mac[3], mac[4], mac[5], mac[6], mac[7], mac[8], mac[9], mac[10], mac[11], mac[12], mac[13],
                mac[14], mac[15]);
  return std::string(out);
}

}  // namespace ob::platform
