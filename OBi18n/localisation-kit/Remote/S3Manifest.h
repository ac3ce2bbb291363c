#pragma once
// The translation server's manifest: language code to the entry naming its translation file
// and that file's entity tag. Decoding is strict: a required member missing or of another
// JSON type makes the whole manifest undecodable.
//
// Codes and file names from the server later name files on this machine and paths on the
// server, so both are checked here: a code is 1 to 35 of [A-Za-z0-9_-]; a file is relative
// "/"-separated segments, none empty, "." or "..", none holding "\", "%", "?", "#" or NUL.
// Entries failing either check are dropped (and named in `dropped`).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ob::i18n {

struct S3LanguageInfo {
  std::string file;
  std::string version;
  std::string etag;
  std::int64_t keys = 0;
  std::optional<std::string> updatedAt;
  bool operator==(const S3LanguageInfo&) const = default;
};

using S3Manifest = std::map<std::string, S3LanguageInfo>;

struct S3ManifestDecoding {
  S3Manifest manifest;
  std::vector<std::string> dropped;  // language codes refused by the checks above
};

/// Throws `L10nRemoteError::invalidManifest` with the reason when the bytes are not a JSON
/// object of entries.
S3ManifestDecoding decodeS3Manifest(std::string_view json);
/// Compact JSON; "updated_at" only when present.
std::string encodeS3Manifest(const S3Manifest& manifest);

bool isSafeLanguageCode(std::string_view code);
/// The segments of a manifest `file`, or nothing when it is not a safe relative path.
std::optional<std::vector<std::string>> safeFileSegments(std::string_view file);

}  // namespace ob::i18n
