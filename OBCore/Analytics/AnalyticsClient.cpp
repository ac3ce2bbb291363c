#include "OBCore/Analytics/AnalyticsClient.h"

#include <fcntl.h>
#include <unistd.h>

#include "OBCore/Configuration/AppConfiguration.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/Files/FileUtilities.h"

namespace ob {

namespace {
nlohmann::json optionalText(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }
}  // namespace

std::optional<nlohmann::json> LocalAnalyticsClient::loadOptions(const std::filesystem::path& file) {
  auto text = platform::readWholeFile(file);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

void LocalAnalyticsClient::configure(const nlohmann::json& options) {
  std::filesystem::path out;
  if (auto it = options.find("outputFile"); it != options.end() && it->is_string() && !it->get<std::string>().empty()) {
    out = it->get<std::string>();
  }
  if (out.empty() || out.is_relative()) {
    auto container = platform::groupContainerPath(AppConfiguration::appGroupIdentifier());
    if (!container) container = platform::programDataRoot();
    if (!container) return;
    out = *container / "Analytics" / (out.empty() ? std::filesystem::path("analytics.jsonl") : out);
  }
  std::lock_guard g(lock_);
  output_ = out;
}

std::optional<std::filesystem::path> LocalAnalyticsClient::outputFile() const {
  std::lock_guard g(lock_);
  return output_;
}

void LocalAnalyticsClient::append(bool crashSide, nlohmann::json record) {
  std::filesystem::path out;
  {
    std::lock_guard g(lock_);
    if (!output_ || !(crashSide ? crashEnabled_ : analyticsEnabled_)) return;
    out = *output_;
  }
  try {
    platform::ensureDirectory(out.parent_path(), 0700);
  } catch (const std::exception&) {
    return;
  }
  const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // One write per line keeps lines whole when both programs append.
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void LocalAnalyticsClient::setAnalyticsCollectionEnabled(bool enabled) {
  std::lock_guard g(lock_);
  analyticsEnabled_ = enabled;
}
void LocalAnalyticsClient::setCrashCollectionEnabled(bool enabled) {
  std::lock_guard g(lock_);
  crashEnabled_ = enabled;
}
void LocalAnalyticsClient::logEvent(const std::string& name, const nlohmann::json& parameters) {
  append(false, {{"type", "event"}, {"name", name}, {"parameters", parameters}});
}
void LocalAnalyticsClient::setUserProperty(const std::optional<std::string>& value, const std::string& name) {
  append(false, {{"type", "userProperty"}, {"name", name}, {"value", optionalText(value)}});
}
void LocalAnalyticsClient::setUserID(const std::optional<std::string>& userID) {
  append(false, {{"type", "userID"}, {"value", optionalText(userID)}});
}
void LocalAnalyticsClient::crashLog(const std::string& line) { append(true, {{"type", "crashLog"}, {"line", line}}); }
void LocalAnalyticsClient::crashSetUserID(const std::optional<std::string>& userID) {
  append(true, {{"type", "crashUserID"}, {"value", optionalText(userID)}});
}
void LocalAnalyticsClient::setCustomValue(const nlohmann::json& value, const std::string& key) {
  append(true, {{"type", "customValue"}, {"key", key}, {"value", value}});
}
void LocalAnalyticsClient::recordError(const std::string& description, const nlohmann::json& userInfo) {
  append(true, {{"type", "error"}, {"description", description}, {"userInfo", userInfo}});
}

void RecordingAnalyticsClient::add(std::string op, nlohmann::json args) {
  std::lock_guard g(lock_);
  calls_.push_back({std::move(op), std::move(args)});
}
std::vector<RecordingAnalyticsClient::Call> RecordingAnalyticsClient::calls() const {
  std::lock_guard g(lock_);
  return calls_;
}
std::vector<RecordingAnalyticsClient::Call> RecordingAnalyticsClient::calls(const std::string& operation) const {
  std::vector<Call> out;
  for (auto& c : calls())
    if (c.operation == operation) out.push_back(c);
  return out;
}
std::optional<nlohmann::json> RecordingAnalyticsClient::loadOptions(const std::filesystem::path& file) {
  add("loadOptions", file.string());
  return options;
}
void RecordingAnalyticsClient::configure(const nlohmann::json& o) { add("configure", o); }
void RecordingAnalyticsClient::setAnalyticsCollectionEnabled(bool e) { add("setAnalyticsCollectionEnabled", e); }
void RecordingAnalyticsClient::logEvent(const std::string& name, const nlohmann::json& p) {
  add("logEvent", {{"name", name}, {"parameters", p}});
}
void RecordingAnalyticsClient::setUserProperty(const std::optional<std::string>& v, const std::string& name) {
  add("setUserProperty", {{"name", name}, {"value", optionalText(v)}});
}
void RecordingAnalyticsClient::setUserID(const std::optional<std::string>& id) { add("setUserID", optionalText(id)); }
void RecordingAnalyticsClient::setCrashCollectionEnabled(bool e) { add("setCrashCollectionEnabled", e); }
void RecordingAnalyticsClient::crashLog(const std::string& line) { add("crashLog", line); }
void RecordingAnalyticsClient::crashSetUserID(const std::optional<std::string>& id) { add("crashSetUserID", optionalText(id)); }
void RecordingAnalyticsClient::setCustomValue(const nlohmann::json& v, const std::string& key) {
  add("setCustomValue", {{"key", key}, {"value", v}});
}
void RecordingAnalyticsClient::recordError(const std::string& d, const nlohmann::json& u) {
  add("recordError", {{"description", d}, {"userInfo", u}});
}

}  // namespace ob
