#pragma once
// The localisation kit's only logging outlet. The kit writes to standard output through it,
// not through the application log. Implementations hold no state worth guarding and may be
// called from any thread.

#include <string>

namespace ob::i18n {

class L10nLogger {
 public:
  virtual ~L10nLogger() = default;
  virtual void debug(const std::string& message) = 0;
  virtual void info(const std::string& message) = 0;
  virtual void warning(const std::string& message) = 0;
  virtual void error(const std::string& message) = 0;
};

/// One line per message on standard output: "ℹ️ L10n: ", "⚠️ L10n: ", "❌ L10n: "; debug
/// writes nothing.
class DefaultL10nLogger final : public L10nLogger {
 public:
  void debug(const std::string&) override {}
  void info(const std::string& message) override;
  void warning(const std::string& message) override;
  void error(const std::string& message) override;
};

class SilentL10nLogger final : public L10nLogger {
 public:
  void debug(const std::string&) override {}
  void info(const std::string&) override {}
  void warning(const std::string&) override {}
  void error(const std::string&) override {}
};

/// Writes one whole line to standard output (the kit's console lines).
void writeConsoleLine(const std::string& line);

}  // namespace ob::i18n
