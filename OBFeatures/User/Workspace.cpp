#include "OBFeatures/User/Workspace.h"

#include <algorithm>

#include <unicode/unistr.h>

#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob::features {

using Json = nlohmann::json;

namespace {

std::string lowerCased(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower().toUTF8String(out);
  return out;
}

[[noreturn]] void bad(const std::string& why) { throw std::invalid_argument(why); }

const Json& need(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) bad(std::string("missing \"") + key + "\"");
  return *it;
}
std::string needText(const Json& j, const char* key) {
  const Json& v = need(j, key);
  if (!v.is_string()) bad(std::string("\"") + key + "\" is not text");
  return v.get<std::string>();
}
std::optional<std::string> optText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) bad(std::string("\"") + key + "\" is not text");
  return it->get<std::string>();
}
std::vector<std::string> needTexts(const Json& j, const char* key) {
  const Json& v = need(j, key);
  if (!v.is_array()) bad(std::string("\"") + key + "\" is not a list");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) bad(std::string("\"") + key + "\" holds a value that is not text");
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

// MARK: - Features

std::optional<WorkspaceFeature> WorkspaceFeature::fromRaw(std::string_view raw) {
  if (raw == "feature:app:ombrix:om_basic") return omBasic;
  return std::nullopt;
}
const std::vector<WorkspaceFeature>& WorkspaceFeature::allCases() {
  static const std::vector<WorkspaceFeature> all = {omBasic};
  return all;
}
std::string_view WorkspaceFeature::rawValue() const { return "feature:app:ombrix:om_basic"; }
std::string WorkspaceFeature::displayName() const { return "Ombrix Basic"; }
std::string WorkspaceFeature::detailedDescription() const {
  return "Core Ombrix functionality including secure file storage and basic encryption";
}

std::vector<WorkspaceFeature> toWorkspaceFeatures(const std::vector<std::string>& texts) {
  std::vector<WorkspaceFeature> out;
  for (const auto& t : texts)
    if (auto f = WorkspaceFeature::fromRaw(t)) out.push_back(*f);
  return out;
}
bool containsFeature(const std::vector<std::string>& texts, WorkspaceFeature feature) {
  return std::find(texts.begin(), texts.end(), feature.rawValue()) != texts.end();
}
std::vector<std::string> toRawValues(const std::vector<WorkspaceFeature>& features) {
  std::vector<std::string> out;
  for (auto f : features) out.emplace_back(f.rawValue());
  return out;
}
bool hasOMBasic(const std::vector<WorkspaceFeature>& features) {
  return std::find(features.begin(), features.end(), WorkspaceFeature::omBasic) != features.end();
}

// MARK: - Workspace

Workspace::Workspace(std::string id_, std::string name_, std::optional<std::string> organizationId_,
                     std::optional<std::string> workspaceCode_, std::optional<std::string> status_,
                     std::vector<WorkspaceFeature> features_, bool isDefault_, Timestamp createdTime_,
                     Timestamp lastUpdatedTime_)
    : id(std::move(id_)),
      name(std::move(name_)),
      organizationId(std::move(organizationId_)),
      workspaceCode(std::move(workspaceCode_)),
      status(std::move(status_)),
      features(std::move(features_)),
      isDefault(isDefault_),
      createdTime(createdTime_),
      lastUpdatedTime(lastUpdatedTime_) {}

bool Workspace::isActive() const { return status && lowerCased(*status) == "active"; }

bool Workspace::hasFeature(WorkspaceFeature f) const {
  return std::find(features.begin(), features.end(), f) != features.end();
}
bool Workspace::hasAnyFeature(const std::vector<WorkspaceFeature>& fs) const {
  return std::any_of(fs.begin(), fs.end(), [&](auto f) { return hasFeature(f); });
}
bool Workspace::hasAllFeatures(const std::vector<WorkspaceFeature>& fs) const {
  return std::all_of(fs.begin(), fs.end(), [&](auto f) { return hasFeature(f); });
}

Workspace Workspace::updated(std::optional<std::string> name_, std::optional<std::string> code,
                             std::optional<std::string> status_, std::optional<std::vector<WorkspaceFeature>> fs,
                             std::optional<bool> isDefault_) const {
  Workspace w = *this;
  if (name_) w.name = *name_;
  if (code) w.workspaceCode = *code;
  if (status_) w.status = *status_;
  if (fs) w.features = *fs;
  if (isDefault_) w.isDefault = *isDefault_;
  w.lastUpdatedTime = currentTime();
  return w;
}

Json Workspace::toJSON(bool referenceSeconds) const {
  const auto date = [&](Timestamp t) -> Json {
    return referenceSeconds ? Json(secondsSinceReferenceDate(t)) : Json(iso8601Seconds(t));
  };
  Json j = {{"id", id}, {"name", name}};
  if (organizationId) j["organizationId"] = *organizationId;
  if (workspaceCode) j["workspaceCode"] = *workspaceCode;
  if (status) j["status"] = *status;
  j["features"] = toRawValues(features);
  j["isDefault"] = isDefault;
  j["createdTime"] = date(createdTime);
  j["lastUpdatedTime"] = date(lastUpdatedTime);
  if (createdByAccountId) j["createdByAccountId"] = *createdByAccountId;
  return j;
}

Workspace Workspace::fromJSON(const Json& j, bool referenceSeconds) {
  if (!j.is_object()) bad("workspace is not an object");
  std::vector<WorkspaceFeature> fs;
  for (const auto& t : needTexts(j, "features")) {
    auto f = WorkspaceFeature::fromRaw(t);
    if (!f) bad("unknown workspace feature");
    fs.push_back(*f);
  }
  const auto date = [&](const char* key) {
    const Json& v = need(j, key);
    if (referenceSeconds) {
      if (!v.is_number()) bad(std::string("\"") + key + "\" is not a number");
      auto t = checkedFromSecondsSinceReferenceDate(v.get<double>());
      if (!t) bad(std::string("\"") + key + "\" is not a date");
      return *t;
    }
    if (!v.is_string()) bad(std::string("\"") + key + "\" is not a date");
    auto t = parseIso8601Seconds(v.get<std::string>());
    if (!t) bad(std::string("\"") + key + "\" is not a date");
    return *t;
  };
  const Json& isDefault = need(j, "isDefault");
  if (!isDefault.is_boolean()) bad("\"isDefault\" is not a boolean");
  Workspace w(needText(j, "id"), needText(j, "name"), optText(j, "organizationId"), optText(j, "workspaceCode"),
              optText(j, "status"), std::move(fs), isDefault.get<bool>(), date("createdTime"), date("lastUpdatedTime"));
  if (auto it = j.find("createdByAccountId"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) bad("\"createdByAccountId\" is not an integer");
    w.createdByAccountId = it->get<std::int64_t>();
  }
  return w;
}

std::vector<std::string> Workspace::tableSchema() {
  return {"id TEXT PRIMARY KEY",    "name TEXT NOT NULL",
          "organization_id TEXT",   "workspace_code TEXT",
          "status TEXT",            "is_default INTEGER NOT NULL DEFAULT 0",
          "created_time TEXT NOT NULL", "last_updated_time TEXT NOT NULL"};
}

DatabaseValues Workspace::toDatabaseValues() const {
  const auto opt = [](const std::optional<std::string>& v) { return v ? DatabaseValue(*v) : DatabaseValue(); };
  return {{"id", id},
          {"name", name},
          {"organization_id", opt(organizationId)},
          {"workspace_code", opt(workspaceCode)},
          {"status", opt(status)},
          {"is_default", static_cast<std::int64_t>(isDefault ? 1 : 0)},
          {"created_time", iso8601Seconds(createdTime)},
          {"last_updated_time", iso8601Seconds(lastUpdatedTime)}};
}

Workspace Workspace::fromDatabaseRow(const DatabaseRow& row) {
  const auto text = [&](const char* c) -> const std::string* {
    auto it = row.find(c);
    return it == row.end() ? nullptr : it->second.text();
  };
  const auto optional = [&](const char* c) -> std::optional<std::string> {
    if (const std::string* t = text(c)) return *t;
    return std::nullopt;
  };
  const std::string* i = text("id");
  const std::string* n = text("name");
  const std::string* c = text("created_time");
  const std::string* u = text("last_updated_time");
  if (!i || !n || !c || !u) throw SQLCipherError(SQLCipherError::Code::invalidData);
  const auto created = parseIso8601Seconds(*c);
  const auto updated = parseIso8601Seconds(*u);
  if (!created || !updated) throw SQLCipherError(SQLCipherError::Code::invalidData);
  bool isDefault = false;
  if (auto it = row.find("is_default"); it != row.end())
    if (const std::int64_t* v = it->second.integer()) isDefault = *v == 1;
  return Workspace(*i, *n, optional("organization_id"), optional("workspace_code"), optional("status"), {}, isDefault,
                   *created, *updated);
}

Workspace Workspace::dummyWorkspace() { return dummyWorkspaces().front(); }

std::vector<Workspace> Workspace::dummyWorkspaces() {
  const Timestamp now = currentTime();
  const std::string org = "org-sample";
  const auto team = [&](const char* id, const char* name, const char* code, std::vector<WorkspaceFeature> fs) {
    return Workspace(id, name, org, std::string(code), std::string("active"), std::move(fs), false, now, now);
  };
  return {Workspace("ws-sample-own", "Sample Organisation", org, std::string("sample-organisation"),
                    std::string("active"), {WorkspaceFeature::omBasic}, true, now, now),
          team("ws-sample-design", "Design Team", "design-team", {WorkspaceFeature::omBasic}),
          team("ws-sample-research", "Research Team", "research-team", {}),
          team("ws-sample-legal", "Legal Team", "legal-team", {})};
}

// MARK: - DTO

Workspace WorkspaceDTO::toWorkspace() const {
  const Timestamp now = currentTime();
  return Workspace(workspaceId, name, organizationId, workspaceCode, status, toWorkspaceFeatures(features), false, now,
                   now);
}
bool WorkspaceDTO::isActive() const { return lowerCased(status) == "active"; }
bool WorkspaceDTO::hasFeature(const std::string& text) const {
  return std::find(features.begin(), features.end(), text) != features.end();
}
bool WorkspaceDTO::hasAnyFeature(const std::vector<WorkspaceFeature>& fs) const {
  return std::any_of(fs.begin(), fs.end(), [&](auto f) { return hasFeature(f); });
}
bool WorkspaceDTO::hasAllFeatures(const std::vector<WorkspaceFeature>& fs) const {
  return std::all_of(fs.begin(), fs.end(), [&](auto f) { return hasFeature(f); });
}

Json WorkspaceDTO::toJSON() const {
  return {{"workspace_id", workspaceId}, {"workspace_code", workspaceCode}, {"organization_id", organizationId},
          {"status", status},           {"name", name},                     {"features", features}};
}

WorkspaceDTO WorkspaceDTO::fromJSON(const Json& j) {
  if (!j.is_object()) bad("workspace is not an object");
  return WorkspaceDTO{needText(j, "workspace_id"), needText(j, "workspace_code"), needText(j, "organization_id"),
                      needText(j, "status"),       needText(j, "name"),           needTexts(j, "features")};
}

std::optional<WorkspaceDTO> WorkspaceDTO::fromDictionary(const Json& dictionary) {
  try {
    return fromJSON(dictionary);
  } catch (const std::exception& e) {
    OB_LOG_INFO(AppLogCategory::user, std::string("❌ Failed to parse WorkspaceDTO from dictionary: ") + e.what());
    return std::nullopt;
  }
}

std::optional<WorkspaceDTO> WorkspaceDTO::fromJSONData(const std::vector<std::uint8_t>& data) {
  try {
    return fromJSON(Json::parse(data.begin(), data.end()));
  } catch (const std::exception& e) {
    OB_LOG_INFO(AppLogCategory::user, std::string("❌ Failed to parse WorkspaceDTO from JSON data: ") + e.what());
    return std::nullopt;
  }
}

std::optional<WorkspaceDTO> WorkspaceDTO::fromJSONString(const std::string& text) {
  return fromJSONData(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// MARK: - Lists

std::vector<Workspace> toWorkspaces(const std::vector<WorkspaceDTO>& list) {
  std::vector<Workspace> out;
  for (const auto& d : list) out.push_back(d.toWorkspace());
  return out;
}

namespace {
template <class P>
std::vector<WorkspaceDTO> filtered(const std::vector<WorkspaceDTO>& list, P keep) {
  std::vector<WorkspaceDTO> out;
  std::copy_if(list.begin(), list.end(), std::back_inserter(out), keep);
  return out;
}
}  // namespace

std::vector<WorkspaceDTO> activeOnly(const std::vector<WorkspaceDTO>& list) {
  return filtered(list, [](const WorkspaceDTO& d) { return d.isActive(); });
}
std::vector<WorkspaceDTO> withFeature(const std::vector<WorkspaceDTO>& list, const std::string& text) {
  return filtered(list, [&](const WorkspaceDTO& d) { return d.hasFeature(text); });
}
std::vector<WorkspaceDTO> withFeature(const std::vector<WorkspaceDTO>& list, WorkspaceFeature f) {
  return withFeature(list, std::string(f.rawValue()));
}
std::vector<WorkspaceDTO> withOMBasicFeature(const std::vector<WorkspaceDTO>& list) {
  return withFeature(list, WorkspaceFeature::omBasic);
}
std::vector<WorkspaceDTO> withAnyFeature(const std::vector<WorkspaceDTO>& list, const std::vector<WorkspaceFeature>& fs) {
  return filtered(list, [&](const WorkspaceDTO& d) { return d.hasAnyFeature(fs); });
}
std::vector<WorkspaceDTO> withAllFeatures(const std::vector<WorkspaceDTO>& list, const std::vector<WorkspaceFeature>& fs) {
  return filtered(list, [&](const WorkspaceDTO& d) { return d.hasAllFeatures(fs); });
}
std::optional<WorkspaceDTO> primary(const std::vector<WorkspaceDTO>& list) {
  if (list.empty()) return std::nullopt;
  return list.front();
}

OBUser& OBUser::shared() {
  static OBUser instance;
  return instance;
}
const CustomLogCategory& OBUser::logCategory() {
  static const CustomLogCategory category("com.obfeatures.user", "UserManager");
  return category;
}

}  // namespace ob::features
