#pragma once
// What the PIN store and its policies need of the user database (the user_pins and users
// tables), as a small interface so they do not depend on the database service. The program
// wires the user database service in; tests pass a fake. Every call may throw.

#include <optional>
#include <string>

namespace ob::features {

class UserPinDatabaseAccess {
 public:
  virtual ~UserPinDatabaseAccess() = default;
  virtual void initializeDatabase(const std::string& userId) = 0;
  /// The pin text of the user's user_pins row, or nothing when there is no row.
  virtual std::optional<std::string> getUserPin(const std::string& userId) = 0;
  virtual void deleteUserPin(const std::string& userId) = 0;
  /// Whether the users table has the user's row.
  virtual bool hasUserRow(const std::string& userId) = 0;
};

}  // namespace ob::features
