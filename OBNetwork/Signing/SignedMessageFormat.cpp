#include "OBNetwork/Signing/SignedMessageFormat.h"

#include <cmath>

#include <date/date.h>

#include <cctype>

#include "OBCore/Utilities/Hex.h"

namespace ob::network {

using json = nlohmann::json;

const char* SignedMessageError::what() const noexcept {
  switch (code_) {
    case Code::encodingFailed: return "encodingFailed";
    case Code::missingSigningKey: return "missingSigningKey";
    case Code::signingFailed: return "signingFailed";
    case Code::missingDriveShareFields: return "missingDriveShareFields";
    case Code::notOwnShareRecord: return "notOwnShareRecord";
  }
  return "SignedMessageError";
}

// ---- Timestamps ----

std::string SignedMessageFormat::timestamp(Instant instant) {
  return date::format("%Y-%m-%dT%H:%M:%SZ", date::floor<std::chrono::seconds>(instant));
}

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS" [".fff…" only when allowed] then "Z" or "±HH:MM".
std::optional<Instant> parseInternetDateTime(std::string_view s, bool fractional) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  std::size_t i = 19;
  std::chrono::nanoseconds fraction{0};
  if (fractional) {
    if (i >= s.size() || s[i] != '.') return std::nullopt;
    ++i;
    std::size_t start = i;
    std::int64_t scale = 100'000'000;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      fraction += std::chrono::nanoseconds((s[i] - '0') * scale);
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  std::chrono::minutes offset{0};
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = std::chrono::hours(oh) + std::chrono::minutes(om);
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(mo)), date::day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  auto tp = date::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(se) - offset;
  // A time the clock cannot hold (about 1678 to 2262 at nanosecond resolution) is refused;
  // converting it would overflow.
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(Instant::duration::max()).count() - 1;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count();
  if (seconds > limit || seconds < -limit) return std::nullopt;
  return std::chrono::time_point_cast<Instant::duration>(tp + fraction);
}

std::optional<std::string> optionalText(const json& o, const char* key, bool& ok) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::string requiredText(const json& o, const char* key, bool& ok) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) {
    ok = false;
    return {};
  }
  return it->get<std::string>();
}

std::int64_t requiredInteger(const json& o, const char* key, bool& ok) {
  auto it = o.find(key);
  if (it == o.end()) {
    ok = false;
    return 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    // Only a whole number inside the 64-bit range converts; casting any other is undefined.
    double d = it->get<double>();
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d))
      return static_cast<std::int64_t>(d);
  }
  ok = false;
  return 0;
}

std::optional<json> parseObject(std::string_view text) {
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::string dumpCanonical(const json& j) {
  try {
    // Object members are kept sorted by name; "/" is never escaped and non-ASCII stays raw.
    return j.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::type_error&) {
    throw SignedMessageError(SignedMessageError::Code::encodingFailed);
  }
}

}  // namespace

std::optional<Instant> SignedMessageFormat::parseTimestamp(std::string_view text) {
  if (auto t = parseInternetDateTime(text, false)) return t;
  return parseInternetDateTime(text, true);
}

std::optional<Bytes> SignedMessageFormat::signingKey(const std::string& hex) {
  if (hex.size() != 64) return std::nullopt;
  auto bytes = bytesFromHexString(hex);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return bytes;
}

// ---- Manifest statements ----

ManifestSigningMessage ManifestSigningMessage::content(const std::string& fileId, const std::string& checksum, Instant time) {
  return {checksum, fileId, std::nullopt, SignedMessageFormat::timestamp(time), SignedMessageFormat::currentVersion};
}

ManifestSigningMessage ManifestSigningMessage::deletion(const std::string& fileId, Instant time) {
  return {std::nullopt, fileId, std::string(SignedMessageFormat::deletedStatus), SignedMessageFormat::timestamp(time),
          SignedMessageFormat::currentVersion};
}

bool ManifestSigningMessage::isDeletion() const { return status && *status == SignedMessageFormat::deletedStatus; }
std::optional<Instant> ManifestSigningMessage::date() const { return SignedMessageFormat::parseTimestamp(time); }

json ManifestSigningMessage::toJSON() const {
  json j = json::object();
  if (checksum) j["checksum"] = *checksum;
  j["file_id"] = fileId;
  if (status) j["status"] = *status;
  j["time"] = time;
  j["v"] = v;
  return j;
}

// ---- Share statements ----

std::string rawValue(ShareSigningType type) { return type == ShareSigningType::vault ? "VAULT" : "DRIVE"; }

std::optional<ShareSigningType> shareSigningTypeFromRaw(std::string_view raw) {
  if (raw == "VAULT") return ShareSigningType::vault;
  if (raw == "DRIVE") return ShareSigningType::drive;
  return std::nullopt;
}

ShareSigningMessage::ShareSigningMessage(ShareSigningType t, std::optional<std::string> file,
                                         std::optional<std::string> vaultKey, std::string ownerVersion,
                                         ByteView ownerKey, std::string receiverVersion, ByteView receiverKey,
                                         std::string r, Instant at, std::optional<Instant> expiry)
    : expiredTime(expiry ? std::optional<std::string>(SignedMessageFormat::timestamp(*expiry)) : std::nullopt),
      fileId(t == ShareSigningType::drive ? std::move(file) : std::nullopt),
      ownerKeyVersion(std::move(ownerVersion)),
      ownerSigningPublicKey(hexEncodedString(ownerKey)),
      receiverKeyVersion(std::move(receiverVersion)),
      receiverSigningPublicKey(hexEncodedString(receiverKey)),
      role(std::move(r)),
      time(SignedMessageFormat::timestamp(at)),
      type(rawValue(t)),
      v(SignedMessageFormat::currentVersion),
      vaultKeyVersion(t == ShareSigningType::drive ? std::move(vaultKey) : std::nullopt) {}

std::optional<Bytes> ShareSigningMessage::ownerSigningKey() const { return SignedMessageFormat::signingKey(ownerSigningPublicKey); }
std::optional<Bytes> ShareSigningMessage::receiverSigningKey() const {
  return SignedMessageFormat::signingKey(receiverSigningPublicKey);
}
std::optional<Instant> ShareSigningMessage::expiredDate() const {
  return expiredTime ? SignedMessageFormat::parseTimestamp(*expiredTime) : std::nullopt;
}

std::vector<std::string> ShareSigningMessage::identityFields() const {
  return {type, ownerKeyVersion, ownerSigningPublicKey, receiverKeyVersion, receiverSigningPublicKey};
}

bool ShareSigningMessage::hasSameIdentity(const ShareSigningMessage& o) const {
  return identityFields() == o.identityFields() && fileId == o.fileId && vaultKeyVersion == o.vaultKeyVersion && v == o.v;
}

json ShareSigningMessage::toJSON() const {
  json j = json::object();
  if (expiredTime) j["expired_time"] = *expiredTime;
  if (fileId) j["file_id"] = *fileId;
  j["owner_key_version"] = ownerKeyVersion;
  j["owner_signing_public_key"] = ownerSigningPublicKey;
  j["receiver_key_version"] = receiverKeyVersion;
  j["receiver_signing_public_key"] = receiverSigningPublicKey;
  j["role"] = role;
  j["time"] = time;
  j["type"] = type;
  j["v"] = v;
  if (vaultKeyVersion) j["vault_key_version"] = *vaultKeyVersion;
  return j;
}

std::string SignedMessageFormat::encode(const ManifestSigningMessage& m) { return dumpCanonical(m.toJSON()); }
std::string SignedMessageFormat::encode(const ShareSigningMessage& m) { return dumpCanonical(m.toJSON()); }

// ---- Parsers ----

bool SignedMessageParser::isVersioned(std::string_view text) {
  auto o = parseObject(text);
  return o && o->contains("v");
}

std::optional<ShareSigningMessage> SignedMessageParser::parseShareV2(std::string_view text) {
  auto o = parseObject(text);
  if (!o || !o->contains("v")) return std::nullopt;
  bool ok = true;
  ShareSigningMessage m;
  m.expiredTime = optionalText(*o, "expired_time", ok);
  m.fileId = optionalText(*o, "file_id", ok);
  m.ownerKeyVersion = requiredText(*o, "owner_key_version", ok);
  m.ownerSigningPublicKey = requiredText(*o, "owner_signing_public_key", ok);
  m.receiverKeyVersion = requiredText(*o, "receiver_key_version", ok);
  m.receiverSigningPublicKey = requiredText(*o, "receiver_signing_public_key", ok);
  m.role = requiredText(*o, "role", ok);
  m.time = requiredText(*o, "time", ok);
  m.type = requiredText(*o, "type", ok);
  m.v = requiredInteger(*o, "v", ok);
  m.vaultKeyVersion = optionalText(*o, "vault_key_version", ok);
  if (!ok || m.v != SignedMessageFormat::currentVersion) return std::nullopt;
  auto type = m.shareType();
  if (!type) return std::nullopt;
  if (!m.ownerSigningKey() || !m.receiverSigningKey()) return std::nullopt;
  if (m.ownerKeyVersion.empty() || m.receiverKeyVersion.empty()) return std::nullopt;
  if (*type == ShareSigningType::drive &&
      (!m.fileId || m.fileId->empty() || !m.vaultKeyVersion || m.vaultKeyVersion->empty()))
    return std::nullopt;
  return m;
}

ParsedManifestMessage SignedMessageParser::parseManifest(std::string_view text) {
  auto o = parseObject(text);
  if (!o) return ParsedManifestMessage::malformed();
  if (o->empty() || !o->contains("v")) {
    auto it = o->find("checksum");
    if (it != o->end() && it->is_string()) return ParsedManifestMessage::legacy(it->get<std::string>());
    return ParsedManifestMessage::legacy(std::nullopt);
  }
  bool ok = true;
  ManifestSigningMessage m;
  m.checksum = optionalText(*o, "checksum", ok);
  m.fileId = requiredText(*o, "file_id", ok);
  m.status = optionalText(*o, "status", ok);
  m.time = requiredText(*o, "time", ok);
  m.v = requiredInteger(*o, "v", ok);
  if (!ok || m.v != SignedMessageFormat::currentVersion || m.fileId.empty() || !m.date())
    return ParsedManifestMessage::malformed();
  if (!m.status) {
    if (!m.checksum) return ParsedManifestMessage::malformed();
  } else if (*m.status == SignedMessageFormat::deletedStatus) {
    if (m.checksum) return ParsedManifestMessage::malformed();
  } else {
    return ParsedManifestMessage::malformed();
  }
  return ParsedManifestMessage::v2(std::move(m));
}

}  // namespace ob::network
