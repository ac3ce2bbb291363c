#pragma once
// The operations of a remote-configuration back end. The completion forms call back once
// with success or an error; the blocking forms return or throw that error.

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/RemoteConfig/RemoteConfigKey.h"

namespace ob {

class RemoteConfigServiceProtocol {
 public:
  using Completion = std::function<void(std::exception_ptr error)>;
  using FetchAndActivateCompletion = std::function<void(bool newValues, std::exception_ptr error)>;

  virtual ~RemoteConfigServiceProtocol() = default;
  virtual void configure() = 0;
  virtual void fetch(Completion completion) = 0;
  virtual void fetch() = 0;
  virtual void activate(Completion completion) = 0;
  virtual void activate() = 0;
  virtual void fetchAndActivate(FetchAndActivateCompletion completion) = 0;
  virtual bool fetchAndActivate() = 0;
  virtual bool getBool(RemoteConfigKey key) = 0;
  virtual std::string getString(RemoteConfigKey key) = 0;
  virtual std::int64_t getInt(RemoteConfigKey key) = 0;
  virtual double getDouble(RemoteConfigKey key) = 0;
  virtual std::optional<Bytes> getData(RemoteConfigKey key) = 0;
  virtual std::optional<std::chrono::system_clock::time_point> lastFetchTime() const = 0;
  virtual RemoteConfigFetchStatus lastFetchStatus() const = 0;
  virtual void logAllValues() = 0;
};

}  // namespace ob
