#pragma once
// A small reader and writer of absolute URLs of the form scheme://host[:port][/path][?query]
// [#fragment], enough for the sign-in URLs: query items are percent-decoded on reading and
// percent-encoded (everything but RFC 3986 unreserved characters) on writing. Values.

#include <optional>
#include <string>
#include <vector>

namespace ob::features {

struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const URLQueryItem&) const = default;
};

struct URLComponents {
  std::optional<std::string> scheme;
  std::optional<std::string> host;
  std::string rest;  // port, path (as written), everything between the host and "?"
  std::optional<std::vector<URLQueryItem>> queryItems;  // absent: no "?" at all

  /// Nothing when the text is not an absolute URL or holds a malformed percent escape.
  static std::optional<URLComponents> parse(const std::string& url);
  /// The URL text with the query items encoded in their order.
  std::string string() const;
  /// The first item of that name that has a value.
  std::optional<std::string> firstValue(const std::string& name) const;
};

/// The URL without its query and fragment (what logs may show).
std::string urlWithoutQuery(const std::string& url);
std::string percentEncodeQueryValue(const std::string& text);

}  // namespace ob::features
