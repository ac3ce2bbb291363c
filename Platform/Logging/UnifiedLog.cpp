#include "Platform/Logging/UnifiedLog.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

namespace ob::platform {

int journalPriority(UnifiedLogType type) {
  switch (type) {
    case UnifiedLogType::debug: return LOG_DEBUG;
    case UnifiedLogType::info: return LOG_INFO;
    case UnifiedLogType::defaultType: return LOG_NOTICE;
    case UnifiedLogType::error: return LOG_ERR;
    case UnifiedLogType::fault: return LOG_CRIT;
  }
  return LOG_NOTICE;
}

namespace {

class JournalHandle final : public UnifiedLogHandle {
 public:
  JournalHandle(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}
  bool isEnabled(UnifiedLogType) const override { return true; }
  void emit(UnifiedLogType type, std::string_view text, bool isPrivate) override {
    const std::string message = isPrivate ? std::string("<private>") : std::string(text);
    const int priority = journalPriority(type);
    const int rc = sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%i", priority,
                                   "OB_SUBSYSTEM=%s", subsystem_.c_str(), "OB_CATEGORY=%s", category_.c_str(),
                                   "OB_PRIVACY=%s", isPrivate ? "private" : "public", nullptr);
    if (rc < 0) syslog(priority, "[%s:%s] %s", subsystem_.c_str(), category_.c_str(), message.c_str());
  }

 private:
  std::string subsystem_, category_;
};

}  // namespace

std::shared_ptr<JournalUnifiedLog> JournalUnifiedLog::shared() {
  static auto log = std::make_shared<JournalUnifiedLog>();
  return log;
}

std::shared_ptr<UnifiedLogHandle> JournalUnifiedLog::makeHandle(const std::string& subsystem, const std::string& category) {
  return std::make_shared<JournalHandle>(subsystem, category);
}

class RecordingHandle final : public UnifiedLogHandle {
 public:
  RecordingHandle(RecordingUnifiedLog* log, std::string subsystem, std::string category)
      : log_(log), subsystem_(std::move(subsystem)), category_(std::move(category)) {}
  bool isEnabled(UnifiedLogType) const override { return true; }
  void emit(UnifiedLogType type, std::string_view text, bool isPrivate) override {
    std::lock_guard g(log_->lock_);
    log_->records_.push_back({subsystem_, category_, type, std::string(text), isPrivate});
  }

 private:
  RecordingUnifiedLog* log_;
  std::string subsystem_, category_;
};

std::shared_ptr<UnifiedLogHandle> RecordingUnifiedLog::makeHandle(const std::string& subsystem, const std::string& category) {
  std::lock_guard g(lock_);
  ++handlesMade_;
  return std::make_shared<RecordingHandle>(this, subsystem, category);
}

std::vector<RecordingUnifiedLog::Record> RecordingUnifiedLog::records() const {
  std::lock_guard g(lock_);
  return records_;
}

int RecordingUnifiedLog::handlesMade() const {
  std::lock_guard g(lock_);
  return handlesMade_;
}

void RecordingUnifiedLog::clear() {
  std::lock_guard g(lock_);
  records_.clear();
}

}  // namespace ob::platform
