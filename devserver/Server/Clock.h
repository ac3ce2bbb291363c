#pragma once
// The service's clock: the system clock plus an offset that the dev-admin route moves, so
// tests expire codes, tokens and presigned addresses without waiting.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace ob::devserver {

class Clock {
 public:
  int64_t nowMs() const {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
    return now + offsetMs_.load();
  }
  int64_t nowSeconds() const { return nowMs() / 1000; }
  void advance(int64_t ms) { offsetMs_ += ms; }
  int64_t offsetMs() const { return offsetMs_.load(); }

 private:
  std::atomic<int64_t> offsetMs_{0};
};

// "2025-03-04T05:06:07.890Z" for milliseconds since 1970.
std::string isoMillis(int64_t ms);
// Parses ISO 8601 UTC times with or without fraction and "Z" or "+00:00"; false otherwise.
bool parseIsoMillis(const std::string& text, int64_t& ms);

}  // namespace ob::devserver
