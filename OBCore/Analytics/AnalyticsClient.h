#pragma once
// The analytics and crash-report side of the service client.
//
// `LocalAnalyticsClient` stands in for the service: once configured, it appends every event,
// user property, crash-log line, custom key and error record as one JSON line to a file
// (options key "outputFile", default "<group container>/Analytics/analytics.jsonl"; folder
// 0700, file 0600), honouring the two collection switches. Before configuration it keeps
// nothing. `RecordingAnalyticsClient` records every call in memory for tests. Thread-safe.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ob {

class AnalyticsClient {
 public:
  virtual ~AnalyticsClient() = default;
  /// Client options from a configuration file; nothing when it cannot be read as such.
  virtual std::optional<nlohmann::json> loadOptions(const std::filesystem::path& file) = 0;
  virtual void configure(const nlohmann::json& options) = 0;
  virtual void setAnalyticsCollectionEnabled(bool enabled) = 0;
  virtual void logEvent(const std::string& name, const nlohmann::json& parameters) = 0;
  virtual void setUserProperty(const std::optional<std::string>& value, const std::string& name) = 0;
  virtual void setUserID(const std::optional<std::string>& userID) = 0;
  virtual void setCrashCollectionEnabled(bool enabled) = 0;
  virtual void crashLog(const std::string& line) = 0;
  virtual void crashSetUserID(const std::optional<std::string>& userID) = 0;
  /// A null value clears the key.
  virtual void setCustomValue(const nlohmann::json& value, const std::string& key) = 0;
  virtual void recordError(const std::string& description, const nlohmann::json& userInfo) = 0;
};

class LocalAnalyticsClient final : public AnalyticsClient {
 public:
  std::optional<nlohmann::json> loadOptions(const std::filesystem::path& file) override;
  void configure(const nlohmann::json& options) override;
  void setAnalyticsCollectionEnabled(bool enabled) override;
  void logEvent(const std::string& name, const nlohmann::json& parameters) override;
  void setUserProperty(const std::optional<std::string>& value, const std::string& name) override;
  void setUserID(const std::optional<std::string>& userID) override;
  void setCrashCollectionEnabled(bool enabled) override;
  void crashLog(const std::string& line) override;
  void crashSetUserID(const std::optional<std::string>& userID) override;
  void setCustomValue(const nlohmann::json& value, const std::string& key) override;
  void recordError(const std::string& description, const nlohmann::json& userInfo) override;

  std::optional<std::filesystem::path> outputFile() const;

 private:
  void append(bool crashSide, nlohmann::json record);
  mutable std::mutex lock_;
  std::optional<std::filesystem::path> output_;
  bool analyticsEnabled_ = true;
  bool crashEnabled_ = true;
};

class RecordingAnalyticsClient final : public AnalyticsClient {
 public:
  struct Call {
    std::string operation;  // e.g. "logEvent", "setUserProperty"
    nlohmann::json arguments;
  };
  /// Options `loadOptions` returns (nothing: the file counts as unloadable).
  std::optional<nlohmann::json> options = nlohmann::json::object();

  std::optional<nlohmann::json> loadOptions(const std::filesystem::path& file) override;
  void configure(const nlohmann::json& options) override;
  void setAnalyticsCollectionEnabled(bool enabled) override;
  void logEvent(const std::string& name, const nlohmann::json& parameters) override;
  void setUserProperty(const std::optional<std::string>& value, const std::string& name) override;
  void setUserID(const std::optional<std::string>& userID) override;
  void setCrashCollectionEnabled(bool enabled) override;
  void crashLog(const std::string& line) override;
  void crashSetUserID(const std::optional<std::string>& userID) override;
  void setCustomValue(const nlohmann::json& value, const std::string& key) override;
  void recordError(const std::string& description, const nlohmann::json& userInfo) override;

  std::vector<Call> calls() const;
  std::vector<Call> calls(const std::string& operation) const;

 private:
  void add(std::string op, nlohmann::json args);
  mutable std::mutex lock_;
  std::vector<Call> calls_;
};

}  // namespace ob
