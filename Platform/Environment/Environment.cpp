#include "Platform/Environment/Environment.h"

#include <cstdlib>

namespace ob::platform {

const ProcessEnvironment& ProcessEnvironment::shared() {
  static const ProcessEnvironment env;
  return env;
}

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
  // getenv is safe here: nothing in the program calls setenv after start-up, tests aside.
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace ob::platform
