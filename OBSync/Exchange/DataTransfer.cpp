#include "OBSync/Exchange/DataTransfer.h"

#include <algorithm>

#include <openssl/crypto.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "OBCore/Utilities/Base64.h"

namespace ob::sync {

namespace {

std::string nfc(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  const auto normalized = n->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

}  // namespace

SecureString DataTransfer::toJSONText() const {
  SecureString out = "{\"vault_name\":";
  const std::string name = nlohmann::json(vaultName).dump();
  out.append(name.begin(), name.end());
  out += ",\"slot_data\":[";
  for (std::size_t i = 0; i < slotData.size(); ++i) {
    if (i) out += ',';
    out += '"';
    const std::string slot = base64Encode(slotData[i]);
    out.append(slot.begin(), slot.end());
    out += '"';
  }
  out += "],\"vault_seed\":\"";
  out += base64EncodeSecure(vaultSeed);
  out += "\"}";
  return out;
}

std::optional<DataTransfer> DataTransfer::from(const nlohmann::json& d) {
  if (!d.is_object()) return std::nullopt;
  const auto name = d.find("vault_name");
  const auto slots = d.find("slot_data");
  const auto seed = d.find("vault_seed");
  if (name == d.end() || !name->is_string() || slots == d.end() || !slots->is_array() || seed == d.end() ||
      !seed->is_string())
    return std::nullopt;
  DataTransfer r;
  r.vaultName = name->get<std::string>();
  for (const auto& s : *slots) {
    if (!s.is_string()) return std::nullopt;
    auto bytes = base64Decode(s.get_ref<const std::string&>());
    if (!bytes) return std::nullopt;  // one undecodable slot rejects the whole payload
    r.slotData.push_back(std::move(*bytes));
  }
  auto seedBytes = base64DecodeSecure(seed->get_ref<const std::string&>());
  if (!seedBytes) return std::nullopt;
  r.vaultSeed = std::move(*seedBytes);
  return r;
}

std::optional<DataTransfer> DataTransfer::fromJSONText(std::string_view text) {
  auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  auto result = from(parsed);
  if (parsed.is_object()) {
    if (auto seed = parsed.find("vault_seed"); seed != parsed.end() && seed->is_string())
      wipe(seed->get_ref<std::string&>());
  }
  return result;
}

std::int64_t DataTransfer::totalDataSize() const {
  std::int64_t total = static_cast<std::int64_t>(vaultSeed.size());
  for (const auto& s : slotData) total += static_cast<std::int64_t>(s.size());
  return total;
}

std::vector<DataTransfer> DataTransfer::findDataTransfers(const std::vector<DataTransfer>& from,
                                                          const std::string& vaultName) {
  const auto wanted = nfc(vaultName);
  std::vector<DataTransfer> out;
  for (const auto& t : from)
    if (nfc(t.vaultName) == wanted) out.push_back(t);
  return out;
}

std::vector<Bytes> DataTransfer::getSlotDataList(const std::vector<DataTransfer>& from, const std::string& vaultName) {
  std::vector<Bytes> out;
  for (const auto& t : findDataTransfers(from, vaultName)) out.insert(out.end(), t.slotData.begin(), t.slotData.end());
  return out;
}

std::vector<std::string> DataTransfer::getUniqueVaultNames(const std::vector<DataTransfer>& from) {
  // UTF-8 byte order is scalar-value order, so the NFC texts sort as their scalars do.
  std::map<std::string, std::string> byNormalized;
  for (const auto& t : from) byNormalized.emplace(nfc(t.vaultName), t.vaultName);
  std::vector<std::string> out;
  for (const auto& [normalized, original] : byNormalized) out.push_back(original);
  return out;
}

std::map<std::string, std::vector<DataTransfer>> DataTransfer::groupByVaultName(const std::vector<DataTransfer>& transfers) {
  std::map<std::string, std::vector<DataTransfer>> out;
  for (const auto& t : transfers) out[nfc(t.vaultName)].push_back(t);
  return out;
}

std::vector<Bytes> DataTransfer::filterSlotData(const std::vector<Bytes>&, const std::string&) { return {}; }

}  // namespace ob::sync
