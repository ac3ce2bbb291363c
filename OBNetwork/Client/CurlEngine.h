#pragma once
// The process's one libcurl multi handle and the worker thread that drives it. Every session
// hands its transfers here, so connections to a host are reused by all of them. Completions
// run on the worker thread and must be short. Thread-safe.

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OBNetwork/Client/HTTPTypes.h"

namespace ob::network {

struct CurlJob {
  HTTPRequest request;
  double idleTimeoutSeconds = 60;
  double totalTimeoutSeconds = 0;  // 0: none
  /// Downloads: the body goes to this file and only its first `keepBytes` stay in memory.
  std::optional<std::filesystem::path> toFile;
  std::size_t keepBytes = 0;
  std::function<void(std::int64_t done, std::int64_t total)> progress;
};

struct CurlResult {
  int curlCode = 0;  // CURLE_OK on success
  std::string errorText;
  std::optional<HTTPResponse> response;
  Bytes data;
  std::size_t bodyBytes = 0;
};

class CurlEngine {
 public:
  static CurlEngine& shared();
  CurlEngine();
  ~CurlEngine();
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  void submit(CurlJob job, std::function<void(CurlResult)> completion);

 private:
  struct Transfer;
  void run();
  void start(std::unique_ptr<Transfer> transfer);
  void*& multi() { return multi_; }
  void* multi_ = nullptr;
  std::mutex lock_;
  std::deque<std::unique_ptr<Transfer>> incoming_;
  std::vector<void*> idleHandles_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace ob::network
