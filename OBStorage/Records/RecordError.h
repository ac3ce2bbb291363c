#pragma once
// An error of a record type that names its own domain (the record) and a numeric code, for
// the records whose row readers and encoders report failures in their own name.

#include <stdexcept>
#include <string>

namespace ob {

class RecordError : public std::runtime_error {
 public:
  RecordError(std::string domain, int code, const std::string& description)
      : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}
  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  std::string localizedDescription() const { return what(); }

  static RecordError missingFields(std::string domain) {
    return RecordError(std::move(domain), -1, "Missing required fields in database row");
  }

 private:
  std::string domain_;
  int code_;
};

}  // namespace ob
