#pragma once
// Workspaces of the signed-in user: as the service sends them (`WorkspaceDTO`, which keeps
// every feature text) and as the system keeps them (`Workspace`, whose features are only the
// ones it understands). The profile path keeps only workspaces with the basic feature.
#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob::features {

class WorkspaceFeature {
 public:
  enum Value { omBasic };
  constexpr WorkspaceFeature(Value v) : value_(v) {}  // NOLINT: implicit like an enum
  static std::optional<WorkspaceFeature> fromRaw(std::string_view raw);  // exact text
  static const std::vector<WorkspaceFeature>& allCases();
  std::string_view rawValue() const;
  std::string displayName() const;
  std::string description() const { return displayName(); }
  std::string detailedDescription() const;
  bool operator==(const WorkspaceFeature&) const = default;

 private:
  Value value_;
};

/// The recognised features of the texts, in order, duplicates kept; others dropped.
std::vector<WorkspaceFeature> toWorkspaceFeatures(const std::vector<std::string>& texts);
bool containsFeature(const std::vector<std::string>& texts, WorkspaceFeature feature);
std::vector<std::string> toRawValues(const std::vector<WorkspaceFeature>& features);
bool hasOMBasic(const std::vector<WorkspaceFeature>& features);

struct Workspace {
  Workspace(std::string id, std::string name, std::optional<std::string> organizationId,
            std::optional<std::string> workspaceCode, std::optional<std::string> status,
            std::vector<WorkspaceFeature> features, bool isDefault, Timestamp createdTime, Timestamp lastUpdatedTime);

  std::string id;
  std::string name;
  std::optional<std::string> organizationId;
  std::optional<std::string> workspaceCode;
  std::optional<std::string> status;
  std::vector<WorkspaceFeature> features;
  bool isDefault;
  Timestamp createdTime;
  Timestamp lastUpdatedTime;
  std::optional<std::int64_t> createdByAccountId;

  bool isActive() const;
  const std::string& codeOrId() const { return workspaceCode ? *workspaceCode : id; }
  const std::string& uiDisplayName() const { return name; }
  bool hasFeature(WorkspaceFeature f) const;
  bool hasAnyFeature(const std::vector<WorkspaceFeature>& fs) const;
  bool hasAllFeatures(const std::vector<WorkspaceFeature>& fs) const;
  bool hasOMBasicFeature() const { return hasFeature(WorkspaceFeature::omBasic); }
  std::vector<std::string> featureRawValues() const { return toRawValues(features); }
  /// A copy with the given fields replaced and `lastUpdatedTime` now.
  Workspace updated(std::optional<std::string> name = std::nullopt,
                    std::optional<std::string> workspaceCode = std::nullopt,
                    std::optional<std::string> status = std::nullopt,
                    std::optional<std::vector<WorkspaceFeature>> features = std::nullopt,
                    std::optional<bool> isDefault = std::nullopt) const;

  bool operator==(const Workspace&) const = default;

  // Row of "workspaces": features and the account id are not stored; is_default is true
  // only for the integer 1.
  static std::string tableName() { return "workspaces"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  /// Throws `SQLCipherError::invalidData` without a text id, name or parseable times.
  static Workspace fromDatabaseRow(const DatabaseRow& row);
  /// Sample data for previews and runners; never stored by a flow.
  static Workspace dummyWorkspace();
  static std::vector<Workspace> dummyWorkspaces();

  /// Keys are the field names; features as identifier texts (an unknown one fails);
  /// dates as whole-second ISO text (`datesAsReferenceSeconds` for lists kept inside a users
  /// row, which hold seconds since 2001-01-01).
  nlohmann::json toJSON(bool datesAsReferenceSeconds = false) const;
  static Workspace fromJSON(const nlohmann::json& j, bool datesAsReferenceSeconds = false);
};

struct WorkspaceDTO {
  std::string workspaceId;
  std::string workspaceCode;
  std::string organizationId;
  std::string status;
  std::string name;
  std::vector<std::string> features;

  Workspace toWorkspace() const;
  bool isActive() const;
  bool hasFeature(const std::string& text) const;
  bool hasFeature(WorkspaceFeature f) const { return hasFeature(std::string(f.rawValue())); }
  bool hasOMBasicFeature() const { return hasFeature(WorkspaceFeature::omBasic); }
  std::vector<WorkspaceFeature> parsedFeatures() const { return toWorkspaceFeatures(features); }
  bool hasAnyFeature(const std::vector<WorkspaceFeature>& fs) const;
  bool hasAllFeatures(const std::vector<WorkspaceFeature>& fs) const;
  const std::string& displayName() const { return name; }
  const std::string& code() const { return workspaceCode; }

  bool operator==(const WorkspaceDTO&) const = default;

  nlohmann::json toJSON() const;
  /// Strict: all six keys, texts, no nulls; throws `std::invalid_argument` otherwise.
  static WorkspaceDTO fromJSON(const nlohmann::json& j);
  /// Nothing (after one info line) when the input does not decode.
  static std::optional<WorkspaceDTO> fromDictionary(const nlohmann::json& dictionary);
  static std::optional<WorkspaceDTO> fromJSONData(const std::vector<std::uint8_t>& data);
  static std::optional<WorkspaceDTO> fromJSONString(const std::string& text);
};

// List operations (order kept)
std::vector<Workspace> toWorkspaces(const std::vector<WorkspaceDTO>& list);
std::vector<WorkspaceDTO> activeOnly(const std::vector<WorkspaceDTO>& list);
std::vector<WorkspaceDTO> withFeature(const std::vector<WorkspaceDTO>& list, const std::string& text);
std::vector<WorkspaceDTO> withFeature(const std::vector<WorkspaceDTO>& list, WorkspaceFeature f);
std::vector<WorkspaceDTO> withOMBasicFeature(const std::vector<WorkspaceDTO>& list);
std::vector<WorkspaceDTO> withAnyFeature(const std::vector<WorkspaceDTO>& list, const std::vector<WorkspaceFeature>& fs);
std::vector<WorkspaceDTO> withAllFeatures(const std::vector<WorkspaceDTO>& list, const std::vector<WorkspaceFeature>& fs);
std::optional<WorkspaceDTO> primary(const std::vector<WorkspaceDTO>& list);

struct OBUser {
  static OBUser& shared();
  static const CustomLogCategory& logCategory();
  static constexpr const char* version = "1.0.0";
  static constexpr const char* moduleName = "OBFeatures.User";
};

}  // namespace ob::features
