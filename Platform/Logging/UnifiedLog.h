#pragma once
// The system log that every accepted log record reaches first.
//
// One handle per subsystem and category; a record has one of five types and is public or
// private. The live log is the systemd journal (`sd_journal_send`, with the subsystem and
// category as fields), falling back to syslog when the journal cannot be reached. A private
// record never reaches the system log in the clear: its text is replaced by "<private>", as
// a persisted unified log shows it. `RecordingUnifiedLog` keeps records in memory for tests.
// Thread-safe.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ob::platform {

enum class UnifiedLogType { debug, info, defaultType, error, fault };

class UnifiedLogHandle {
 public:
  virtual ~UnifiedLogHandle() = default;
  virtual bool isEnabled(UnifiedLogType type) const = 0;
  virtual void emit(UnifiedLogType type, std::string_view text, bool isPrivate) = 0;
};

class UnifiedLog {
 public:
  virtual ~UnifiedLog() = default;
  virtual std::shared_ptr<UnifiedLogHandle> makeHandle(const std::string& subsystem, const std::string& category) = 0;
};

class JournalUnifiedLog final : public UnifiedLog {
 public:
  static std::shared_ptr<JournalUnifiedLog> shared();
  std::shared_ptr<UnifiedLogHandle> makeHandle(const std::string& subsystem, const std::string& category) override;
};

/// Journal priority (syslog level) of a record type.
int journalPriority(UnifiedLogType type);

class RecordingUnifiedLog final : public UnifiedLog {
 public:
  struct Record {
    std::string subsystem, category;
    UnifiedLogType type;
    std::string text;
    bool isPrivate;
  };
  std::shared_ptr<UnifiedLogHandle> makeHandle(const std::string& subsystem, const std::string& category) override;
  std::vector<Record> records() const;
  int handlesMade() const;
  void clear();

 private:
  friend class RecordingHandle;
  mutable std::mutex lock_;
  std::vector<Record> records_;
  int handlesMade_ = 0;
};

}  // namespace ob::platform
