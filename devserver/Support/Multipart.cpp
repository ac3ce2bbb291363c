#include "devserver/Support/Multipart.h"

#include <algorithm>
#include <cctype>

namespace ob::devserver {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The name="..." parameter of a Content-Disposition line.
std::optional<std::string> dispositionName(const std::string& headers) {
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find("\r\n", pos);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(pos, end - pos);
    if (lower(line).rfind("content-disposition:", 0) == 0) {
      const std::string l = lower(line);
      size_t n = 0;
      while ((n = l.find("name=\"", n)) != std::string::npos) {
        if (n == 0 || l[n - 1] == ' ' || l[n - 1] == ';') {
          size_t start = n + 6;
          size_t close = line.find('"', start);
          if (close == std::string::npos) return std::nullopt;
          return line.substr(start, close - start);
        }
        n += 6;
      }
      return std::nullopt;
    }
    pos = end + 2;
  }
  return std::nullopt;
}

}  // namespace

std::string multipartBoundary(const std::string& contentType) {
  const std::string l = lower(contentType);
  if (l.rfind("multipart/form-data", 0) != 0) return {};
  size_t pos = l.find("boundary=");
  if (pos == std::string::npos) return {};
  std::string value = contentType.substr(pos + 9);
  if (!value.empty() && value.front() == '"') {
    size_t close = value.find('"', 1);
    if (close == std::string::npos) return {};
    value = value.substr(1, close - 1);
  } else {
    value = value.substr(0, value.find_first_of("; \t"));
  }
  return value.size() <= 200 ? value : std::string();
}

std::optional<std::map<std::string, std::string>> parseMultipart(const std::string& boundary,
                                                                 const std::string& body) {
  if (boundary.empty()) return std::nullopt;
  const std::string delimiter = "--" + boundary;
  if (body.compare(0, delimiter.size(), delimiter) != 0) return std::nullopt;
  std::map<std::string, std::string> parts;
  size_t pos = delimiter.size();
  for (;;) {
    if (body.compare(pos, 2, "--") == 0) return parts;  // closing delimiter
    if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
    pos += 2;
    const size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string::npos) return std::nullopt;
    const std::string headers = body.substr(pos, headersEnd - pos);
    const size_t contentStart = headersEnd + 4;
    const size_t next = body.find("\r\n" + delimiter, contentStart);
    if (next == std::string::npos) return std::nullopt;
    auto name = dispositionName(headers);
    if (!name) return std::nullopt;
    parts.emplace(*name, body.substr(contentStart, next - contentStart));
    pos = next + 2 + delimiter.size();
  }
}

}  // namespace ob::devserver
