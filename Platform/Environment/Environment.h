#pragma once
// Read access to environment variables behind an interface, so configuration code can be
// tested with a fixed set of variables instead of the process's own.

#include <map>
#include <optional>
#include <string>

namespace ob::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  /// The variable's value; nothing when it is unset (an empty value is a value).
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

class ProcessEnvironment final : public Environment {
 public:
  static const ProcessEnvironment& shared();
  std::optional<std::string> get(const std::string& name) const override;
};

class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> get(const std::string& name) const override {
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& name, std::string value) { vars_[name] = std::move(value); }

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace ob::platform
