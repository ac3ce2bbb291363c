#pragma once
// Decides whether a user's local data (database and PIN) can be used after sign-in.
// `isLocalDataUsable` answers false only for a readable "no PIN"; a database or keychain
// that cannot answer throws, so no caller deletes data on a read failure.

#include <string>

namespace ob::features {

class UserPinPolicy {
 public:
  virtual ~UserPinPolicy() = default;
  virtual bool isLocalDataUsable(const std::string& userId) = 0;
};

}  // namespace ob::features
