#include "OBCore/Foundation/Errors.h"

namespace ob {

std::string localizedDescriptionOf(const std::exception& e) {
  if (auto* l = dynamic_cast<const LocalizedError*>(&e)) return l->localizedDescription();
  return e.what();
}

std::string localizedDescriptionOf(const std::exception_ptr& e) {
  if (!e) return "Unknown error";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return localizedDescriptionOf(ex);
  } catch (...) {
    return "Unknown error";
  }
}

DomainError::DomainError(std::string domain, std::int64_t code, nlohmann::json userInfo, std::string description)
    : LocalizedError(description.empty()
                         ? "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)"
                         : description),
      domain_(std::move(domain)),
      code_(code),
      userInfo_(std::move(userInfo)) {}

}  // namespace ob
