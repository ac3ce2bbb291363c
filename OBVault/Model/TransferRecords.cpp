#include "OBVault/Model/TransferRecords.h"

#include "OBCore/Utilities/Base64.h"

namespace ob::vault {

namespace {

using json = nlohmann::json;

[[noreturn]] void fail(const json& j, const std::string& what) {
  throw json::type_error::create(302, what, &j);
}

const json& required(const json& j, const char* key) {
  if (!j.is_object()) fail(j, "expected an object");
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) throw json::out_of_range::create(403, std::string("key '") + key + "' not found", &j);
  return *it;
}

const json* optionalValue(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string text(const json& v) {
  if (!v.is_string()) fail(v, "expected text");
  return v.get<std::string>();
}

Bytes bytes(const json& v) {
  auto decoded = base64Decode(text(v));
  if (!decoded) fail(v, "expected base64 text");
  return *decoded;
}

std::int64_t integer(const json& v) {
  if (!v.is_number_integer()) fail(v, "expected an integer");
  return v.get<std::int64_t>();
}

Timestamp date(const json& v) {
  auto s = text(v);
  auto t = parseISO8601(s);
  if (!t) t = parseISO8601Fractional(s);
  if (!t) fail(v, "expected a date");
  return *t;
}

}  // namespace

void to_json(json& j, const BaseEntity& e) {
  j = json::object();
  j["created_time"] = iso8601String(e.createdTime);
  j["last_updated_time"] = iso8601String(e.lastUpdatedTime);
  if (e.createdByAccountId) j["created_by_account_id"] = *e.createdByAccountId;
  if (e.createdBySystem) j["created_by_system"] = *e.createdBySystem;
}

void from_json(const json& j, BaseEntity& e) {
  BaseEntity out;
  out.createdTime = date(required(j, "created_time"));
  out.lastUpdatedTime = date(required(j, "last_updated_time"));
  if (auto v = optionalValue(j, "created_by_account_id")) out.createdByAccountId = integer(*v);
  if (auto v = optionalValue(j, "created_by_system")) out.createdBySystem = integer(*v);
  e = out;
}

void to_json(json& j, const SlotDatabaseData& d) {
  j = json{{"slotName", d.slotName}, {"slotInfoData", base64Encode(d.slotInfoData)}};
}

void from_json(const json& j, SlotDatabaseData& d) {
  SlotDatabaseData out;
  out.slotName = text(required(j, "slotName"));
  out.slotInfoData = bytes(required(j, "slotInfoData"));
  d = std::move(out);
}

void to_json(json& j, const VaultTransferData& d) {
  j = json::object();
  j["id"] = d.id;
  j["vaultName"] = d.vaultName;
  if (d.slotsData) j["slotsData"] = base64Encode(*d.slotsData);
  j["vaultSeed"] = base64Encode(d.vaultSeed);
  if (d.slotDatabases) {
    json list = json::array();
    for (const auto& s : *d.slotDatabases) list.push_back(s);
    j["slotDatabases"] = list;
  }
  if (d.vaultConfig) j["vaultConfig"] = *d.vaultConfig;
}

void from_json(const json& j, VaultTransferData& d) {
  VaultTransferData out;
  out.id = text(required(j, "id"));
  out.vaultName = text(required(j, "vaultName"));
  if (auto v = optionalValue(j, "slotsData")) out.slotsData = bytes(*v);
  auto seed = bytes(required(j, "vaultSeed"));
  out.vaultSeed.assign(seed.begin(), seed.end());
  std::fill(seed.begin(), seed.end(), 0);
  if (auto v = optionalValue(j, "slotDatabases")) {
    if (!v->is_array()) fail(*v, "expected an array");
    std::vector<SlotDatabaseData> list;
    for (const auto& e : *v) list.push_back(e.get<SlotDatabaseData>());
    out.slotDatabases = std::move(list);
  }
  if (auto v = optionalValue(j, "vaultConfig")) {
    if (!v->is_array()) fail(*v, "expected an array");
    std::vector<json> list;
    for (const auto& e : *v) {
      if (!e.is_object()) fail(e, "expected an object");
      list.push_back(e);
    }
    out.vaultConfig = std::move(list);
  }
  d = std::move(out);
}

std::vector<VaultTransferData> decodeTransferList(std::string_view textIn) {
  auto j = json::parse(textIn);
  if (!j.is_array()) fail(j, "expected an array");
  std::vector<VaultTransferData> out;
  for (const auto& e : j) out.push_back(e.get<VaultTransferData>());
  return out;
}

std::string encodeTransferList(const std::vector<VaultTransferData>& entries) {
  json list = json::array();
  for (const auto& e : entries) list.push_back(e);
  return list.dump();
}

}  // namespace ob::vault
