#pragma once
// Error plumbing shared by every component.
//
// `LocalizedError` is the base of errors that carry a fixed user-visible text.
// `DomainError` is an error with a domain, a code and user information, the form in which
// transport failures are classified (its domain "NSURLErrorDomain" carries the URL-loading
// codes such as -1001 "timed out"). `DecodingError` is what the JSON coders throw for absent,
// wrong-typed or unreadable values.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace ob {

class LocalizedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual std::string localizedDescription() const { return what(); }
};

/// The user-visible text of any error: `localizedDescription()` of a LocalizedError, else what().
std::string localizedDescriptionOf(const std::exception& e);
/// The same for an exception pointer (unknown exceptions give "Unknown error").
std::string localizedDescriptionOf(const std::exception_ptr& e);

class DomainError : public LocalizedError {
 public:
  static constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
  DomainError(std::string domain, std::int64_t code, nlohmann::json userInfo = nlohmann::json::object(),
              std::string description = {});
  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const nlohmann::json& userInfo() const { return userInfo_; }

 private:
  std::string domain_;
  std::int64_t code_;
  nlohmann::json userInfo_;
};

class DecodingError : public LocalizedError {
 public:
  enum class Code { keyNotFound, typeMismatch, dataCorrupted };
  DecodingError(Code code, const std::string& detail) : LocalizedError(detail), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

}  // namespace ob
