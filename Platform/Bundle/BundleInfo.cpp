#include "Platform/Bundle/BundleInfo.h"

#include <mutex>

#include "Platform/Files/FileUtilities.h"

namespace ob::platform {

namespace fs = std::filesystem;

namespace {
std::mutex gMainLock;
std::shared_ptr<const BundleInfo> gMain;

struct ProcessEnvRef final : Environment {
  std::optional<std::string> get(const std::string& name) const override { return ProcessEnvironment::shared().get(name); }
};
}  // namespace

BundleInfo::BundleInfo(nlohmann::json dictionary, fs::path directory, std::shared_ptr<const Environment> environment)
    : dictionary_(dictionary.is_object() ? std::move(dictionary) : nlohmann::json::object()),
      directory_(std::move(directory)),
      environment_(environment ? std::move(environment) : std::make_shared<ProcessEnvRef>()) {}

std::shared_ptr<const BundleInfo> BundleInfo::main() {
  std::lock_guard g(gMainLock);
  if (!gMain) gMain = loadDefault();
  return gMain;
}

void BundleInfo::setMain(std::shared_ptr<const BundleInfo> bundle) {
  std::lock_guard g(gMainLock);
  gMain = std::move(bundle);
}

fs::path BundleInfo::defaultConfigPath(const Environment& env) {
  if (auto p = env.get("OMBRIX_BUNDLE_CONFIG"); p && !p->empty()) return fs::path(*p);
  const fs::path exe = programPath();
  return exe.parent_path() / (programName() + ".bundle.json");
}

std::shared_ptr<const BundleInfo> BundleInfo::loadDefault(const Environment& env) {
  const fs::path path = defaultConfigPath(env);
  nlohmann::json dict = nlohmann::json::object();
  if (auto text = readWholeFile(path)) {
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_object()) dict = std::move(parsed);
  }
  auto bundle = std::make_shared<BundleInfo>(std::move(dict), path.parent_path());
  bundle->configPath_ = path;
  return bundle;
}

std::optional<nlohmann::json> BundleInfo::object(const std::string& key) const {
  if (auto v = environment_->get(key)) return nlohmann::json(*v);
  auto it = dictionary_.find(key);
  if (it == dictionary_.end() || it->is_null()) return std::nullopt;
  return *it;
}

std::optional<std::string> BundleInfo::string(const std::string& key) const {
  auto v = object(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string BundleInfo::bundleIdentifier() const { return string("CFBundleIdentifier").value_or(""); }

}  // namespace ob::platform
