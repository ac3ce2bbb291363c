#include "OBCore/SharedNotifications/SharedNotificationRecords.h"

#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "OBCore/Utilities/GeneratorUtils.h"

namespace ob {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

[[noreturn]] void invalid(const std::string& why) {
  throw OBSharedNotificationError(OBSharedNotificationError::Code::invalidData, why);
}

Json parseObject(std::string_view text) {
  Json j;
  try {
    j = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    invalid(std::string("not JSON: ") + e.what());
  }
  if (!j.is_object()) invalid("not a JSON object");
  return j;
}

const Json& field(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) invalid(std::string("missing key \"") + key + "\"");
  return *it;
}

std::string text(const Json& j, const char* key) {
  const Json& v = field(j, key);
  if (!v.is_string()) invalid(std::string("\"") + key + "\" is not a string");
  return v.get<std::string>();
}

bool boolean(const Json& j, const char* key) {
  const Json& v = field(j, key);
  if (!v.is_boolean()) invalid(std::string("\"") + key + "\" is not a boolean");
  return v.get<bool>();
}

double number(const Json& j, const char* key) {
  const Json& v = field(j, key);
  if (!v.is_number()) invalid(std::string("\"") + key + "\" is not a number");
  return v.get<double>();
}

NotificationMetadata map(const Json& j, const char* key) {
  const Json& v = field(j, key);
  if (!v.is_object()) invalid(std::string("\"") + key + "\" is not an object");
  NotificationMetadata out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) invalid(std::string("\"") + key + "\" holds a value that is not a string");
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

OrderedJson mapJson(const NotificationMetadata& m) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

std::string dump(const OrderedJson& j) {
  // Text that is not valid UTF-8 fails the encoding: the message is not written at all.
  try {
    return j.dump();
  } catch (const OrderedJson::exception& e) {
    invalid(std::string("cannot encode: ") + e.what());
  }
}

}  // namespace

// MARK: - Enumerations

std::optional<ContextMenuType> ContextMenuType::fromRaw(std::string_view raw) {
  if (raw == "shareInMyDrive") return shareInMyDrive;
  if (raw == "lockVault") return lockVault;
  if (raw == "shareVault") return shareVault;
  return std::nullopt;
}

std::string_view ContextMenuType::rawValue() const {
  switch (value_) {
    case shareInMyDrive: return "shareInMyDrive";
    case lockVault: return "lockVault";
    case shareVault: return "shareVault";
  }
  return "";
}

std::optional<ContextMenuVaultType> ContextMenuVaultType::fromRaw(std::string_view raw) {
  if (raw == "me") return me;
  if (raw == "sharedFromOtherUser") return sharedFromOtherUser;
  if (raw == "driverShare") return driverShare;
  return std::nullopt;
}

ContextMenuVaultType ContextMenuVaultType::from(bool /*isMyVault*/, bool isSharedVault, bool isDriverShare) {
  if (isDriverShare) return driverShare;
  if (isSharedVault) return sharedFromOtherUser;
  return me;
}

std::string_view ContextMenuVaultType::rawValue() const {
  switch (value_) {
    case me: return "me";
    case sharedFromOtherUser: return "sharedFromOtherUser";
    case driverShare: return "driverShare";
  }
  return "";
}

// MARK: - Error

OBSharedNotificationError::OBSharedNotificationError(Code code, std::string detail)
    : std::runtime_error(describe(code, detail)), code_(code), detail_(std::move(detail)) {}

std::string OBSharedNotificationError::describe(Code code, const std::string& detail) {
  switch (code) {
    case Code::unknownError: return "Unknown shared notification error: " + detail;
    case Code::containerAccessFailed: return "Failed to access shared container";
    case Code::fileWriteFailed: return "Failed to write notification file";
    case Code::fileReadFailed: return "Failed to read notification file";
    case Code::invalidData: return "Invalid notification data";
    case Code::directoryCreationFailed: return "Failed to create notifications directory";
  }
  return "Invalid notification data";
}

std::string OBSharedNotificationError::errorDescription() const { return describe(code_, detail_); }

// MARK: - Records

std::string VaultStateNotification::encode() const {
  OrderedJson j;
  j["source"] = source;
  j["vaultName"] = vaultName;
  j["isUnlocked"] = isUnlocked;
  j["timestamp"] = timestamp;
  return dump(j);
}

VaultStateNotification VaultStateNotification::decode(std::string_view json) {
  const Json j = parseObject(json);
  VaultStateNotification n;
  n.source = text(j, "source");
  n.vaultName = text(j, "vaultName");
  n.isUnlocked = boolean(j, "isUnlocked");
  n.timestamp = number(j, "timestamp");
  return n;
}

std::string FileChangeNotification::encode() const {
  OrderedJson j;
  j["source"] = source;
  j["vaultName"] = vaultName;
  j["slotName"] = slotName;
  j["filePath"] = filePath;
  j["changeType"] = changeType;
  j["metadata"] = mapJson(metadata);
  j["timestamp"] = timestamp;
  return dump(j);
}

FileChangeNotification FileChangeNotification::decode(std::string_view json) {
  const Json j = parseObject(json);
  FileChangeNotification n;
  n.source = text(j, "source");
  n.vaultName = text(j, "vaultName");
  n.slotName = text(j, "slotName");
  n.filePath = text(j, "filePath");
  n.changeType = text(j, "changeType");
  n.metadata = map(j, "metadata");
  n.timestamp = number(j, "timestamp");
  return n;
}

FinderContextMenuNotification::FinderContextMenuNotification(ContextMenuType type, std::string source,
                                                             std::string vaultName, std::string slotName,
                                                             std::string path, NotificationMetadata metadata,
                                                             double timestamp)
    : type(type),
      source(std::move(source)),
      vaultName(std::move(vaultName)),
      slotName(std::move(slotName)),
      path(std::move(path)),
      metadata(std::move(metadata)),
      timestamp(timestamp) {}

std::string FinderContextMenuNotification::encode() const {
  OrderedJson j;
  j["type"] = std::string(type.rawValue());
  j["source"] = source;
  j["vaultName"] = vaultName;
  j["slotName"] = slotName;
  j["path"] = path;
  j["metadata"] = mapJson(metadata);
  j["timestamp"] = timestamp;
  return dump(j);
}

FinderContextMenuNotification FinderContextMenuNotification::decode(std::string_view json) {
  const Json j = parseObject(json);
  const auto type = ContextMenuType::fromRaw(text(j, "type"));
  if (!type) invalid("\"type\" is not a context-menu action");
  return FinderContextMenuNotification(*type, text(j, "source"), text(j, "vaultName"), text(j, "slotName"),
                                       text(j, "path"), map(j, "metadata"), number(j, "timestamp"));
}

std::string ForceSyncNotification::encode() const {
  OrderedJson j;
  j["source"] = source;
  j["timestamp"] = timestamp;
  return dump(j);
}

ForceSyncNotification ForceSyncNotification::decode(std::string_view json) {
  const Json j = parseObject(json);
  ForceSyncNotification n;
  n.source = text(j, "source");
  n.timestamp = number(j, "timestamp");
  return n;
}

// MARK: - File names

namespace SharedNotificationFiles {

std::string newUUIDText() {
  Bytes b = GeneratorUtils::generateRandomBytes(16);
  b.resize(16);
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  static constexpr char digits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 0x0F]);
  }
  return out;
}

std::string makeFileName(std::string_view componentId, std::string_view pattern) {
  std::string name(componentId);
  name.append(pattern).append(newUUIDText()).append(".json");
  return name;
}

// "<component>_<kind>_<UPPER-CASE UUID>.json", checked by hand: the scan runs on pool
// threads that outlive static objects, so no static matcher is kept.
static bool isWriterFileName(std::string_view name) {
  const auto eat = [&name](std::string_view part) {
    if (name.substr(0, part.size()) != part) return false;
    name.remove_prefix(part.size());
    return true;
  };
  if (!eat("host_app_") && !eat("file_provider_")) return false;
  if (!eat("vault_state_") && !eat("file_change_") && !eat("finder_menu_") && !eat("force_sync_")) return false;
  if (name.size() != 36 + 5 || name.substr(36) != ".json") return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = name[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::optional<SharedNotificationKind> selectKind(std::string_view ownComponentId, std::string_view fileName) {
  namespace C = OBSharedNotificationConstants;
  std::string_view other;
  if (ownComponentId == C::Component::fileProvider) {
    other = C::Component::hostApp;
  } else if (ownComponentId == C::Component::hostApp) {
    other = C::Component::fileProvider;
  } else {
    return std::nullopt;
  }
  // Only names of the exact form a writer makes; anything else any process of the user
  // planted in the folder is left alone.
  const std::string name(fileName);
  if (!isWriterFileName(name)) return std::nullopt;
  if (name.rfind(std::string(other) + "_", 0) != 0) return std::nullopt;
  const auto has = [&](std::string_view p) { return name.find(p) != std::string::npos; };
  if (has(C::NotificationPattern::vaultState)) return SharedNotificationKind::vaultState;
  if (has(C::NotificationPattern::fileChange)) return SharedNotificationKind::fileChange;
  if (ownComponentId == C::Component::fileProvider) {
    if (has(C::NotificationPattern::forceSync)) return SharedNotificationKind::forceSync;
  } else if (has(C::finderMenuPattern)) {
    return SharedNotificationKind::finderMenu;
  }
  return std::nullopt;
}

std::string escapedForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace SharedNotificationFiles

}  // namespace ob
