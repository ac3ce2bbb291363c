#include "OBFeatures/Session/UserInfoParser.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Base64.h"
#include "OBFeatures/User/Workspace.h"

namespace ob::features {
namespace {

void authLine(const std::string& line) { OB_LOG_INFO(AppLogCategory::auth, line); }
void userLine(const std::string& line) { OB_LOG_INFO(AppLogCategory::user, line); }

std::chrono::system_clock::time_point fromSeconds(double s) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(s)));
}

std::string trimSpaces(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string numberText(double v) {
  if (std::floor(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v)) + ".0";
  std::ostringstream out;
  out << v;
  return out.str();
}

}  // namespace

UserInfoParsingError UserInfoParsingError::missingRequiredFields(const std::vector<std::string>& fields) {
  std::string text = "Missing required fields: ";
  for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? ", " : "") + fields[i];
  return {Code::missingRequiredFields, text};
}

UserInfoParsingError UserInfoParsingError::invalidFieldFormat(const std::string& field, const std::string& value) {
  return {Code::invalidFieldFormat, "Invalid format for field '" + field + "': " + value};
}

UserInfoParser& UserInfoParser::shared() {
  static UserInfoParser parser;
  return parser;
}

std::optional<nlohmann::json> UserInfoParser::extractJWTPayload(const std::string& token) const {
  std::size_t segments = 1;
  for (char c : token) segments += c == '.' ? 1 : 0;
  if (segments != 3) {
    authLine("❌ Invalid JWT format - expected 3 segments, got " + std::to_string(segments));
    return std::nullopt;
  }
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  std::string payload = token.substr(first + 1, second - first - 1);
  for (char& c : payload) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  if (payload.size() % 4 != 0) payload.append(4 - payload.size() % 4, '=');
  auto bytes = base64Decode(payload);
  if (!bytes) {
    authLine("❌ Failed to decode JWT payload segment");
    return std::nullopt;
  }
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(bytes->begin(), bytes->end());
  } catch (const std::exception& e) {
    authLine(std::string("❌ Failed to parse JWT payload JSON: ") + e.what());
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  return j;
}

std::optional<UserInfoJWTDTO> UserInfoParser::parseFromAccessToken(const std::string& token) const {
  auto payload = extractJWTPayload(token);
  if (!payload) {
    authLine("❌ Failed to extract JWT payload from accessToken");
    return std::nullopt;
  }
  return UserInfoJWTDTO::fromDictionary(*payload);
}

UserInfoValidationResult UserInfoParser::validate(const UserInfoJWTDTO& c, Clock::time_point now) const {
  UserInfoValidationResult r;
  if (c.sub.empty()) r.issues.push_back("Subject (sub) is required and cannot be empty");
  if (c.iss.empty()) r.issues.push_back("Issuer (iss) is required and cannot be empty");
  if (c.aud.empty()) r.issues.push_back("Audience (aud) is required and cannot be empty");
  if (c.clientId.empty()) r.issues.push_back("Client ID is required and cannot be empty");
  if (c.type != "token") r.issues.push_back("Token type must be 'token' for access tokens, got: " + c.type);
  if (now > fromSeconds(c.exp)) r.issues.push_back("JWT token has expired");
  if (c.scope.empty()) r.issues.push_back("Token scope is required and cannot be empty");
  r.isValid = r.issues.empty();
  return r;
}

std::optional<std::string> UserInfoParser::subject(const std::string& jwt) const {
  auto payload = extractJWTPayload(jwt);
  if (!payload) return std::nullopt;
  auto it = payload->find("sub");
  if (it == payload->end() || !it->is_string()) return std::nullopt;
  auto sub = it->get<std::string>();
  if (sub.empty()) return std::nullopt;
  return sub;
}

User UserInfoParser::convertToUser(const UserInfoJWTDTO& c, const std::vector<Workspace>& workspaces,
                                   Clock::time_point now) const {
  return User(c.sub, c.sub, std::nullopt, std::nullopt, std::nullopt, workspaces, fromSeconds(c.iat), now);
}

std::variant<User, UserInfoParsingError> UserInfoParser::convertToUserWithValidation(
    const UserInfoJWTDTO& c, const std::vector<Workspace>& workspaces, Clock::time_point now) const {
  auto result = validate(c, now);
  if (!result.isValid) return UserInfoParsingError::missingRequiredFields(result.issues);
  if (now > fromSeconds(c.exp)) return UserInfoParsingError::invalidFieldFormat("exp", numberText(c.exp));
  return convertToUser(c, workspaces, now);
}

User UserInfoParser::convertUserInfoDTOToUser(const UserInfoDTO& dto, const std::vector<Workspace>& workspaces,
                                              Clock::time_point now) const {
  std::string name;
  if (dto.name && !dto.name->empty()) {
    name = *dto.name;
  } else {
    name = trimSpaces(dto.firstName.value_or("") + " " + dto.lastName.value_or(""));
    if (name.empty()) name = "Unknown User";
  }
  const std::string id = dto.userId ? *dto.userId : dto.id.value_or("");
  std::vector<Workspace> list = workspaces;
  if (list.empty()) {
    if (dto.workspaces) {
      auto kept = withOMBasicFeature(*dto.workspaces);
      list = toWorkspaces(kept);
      userLine("✅ Filtered " + std::to_string(kept.size()) + " workspaces with Ombrix Basic feature from " +
               std::to_string(dto.workspaces->size()) + " total workspaces");
      if (kept.size() < dto.workspaces->size()) {
        userLine("⚠️ Filtered out " + std::to_string(dto.workspaces->size() - kept.size()) +
                 " workspace(s) without Ombrix Basic feature");
      }
    } else {
      userLine("⚠️ No workspaces found in API response");
    }
  }
  return User(id, name, dto.email, dto.username, std::nullopt, list, now, now);
}

std::optional<UserInfoJWTDTO> UserInfoParser::parseFromJSON(const std::vector<std::uint8_t>& data) const {
  return UserInfoJWTDTO::fromJSONData(data);
}

std::optional<UserInfoJWTDTO> UserInfoParser::parseFromJSONString(const std::string& text) const {
  return UserInfoJWTDTO::fromJSONString(text);
}

void UserInfoParser::exampleUsage() {
  const nlohmann::json claims{{"iss", "https://id.example.test"}, {"sub", "user-123"},
                              {"aud", {"ombrix"}},                {"exp", 4102444800},
                              {"iat", 1700000000},                {"jti", "sample-jti"},
                              {"client_id", "ombrix-desktop"},    {"scope", "openid profile email offline_access"},
                              {"type", "token"},                  {"sid", "sample-session"}};
  const std::string text = claims.dump();
  std::string payload = base64Encode(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  for (char& c : payload) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  while (!payload.empty() && payload.back() == '=') payload.pop_back();
  const std::string token = "eyJhbGciOiJub25lIn0." + payload + ".c2lnbmF0dXJl";
  auto& parser = shared();
  auto parsed = parser.parseFromAccessToken(token);
  std::cout << "Parsed sample token: " << (parsed ? "yes" : "no") << "\n";
  if (!parsed) return;
  auto validation = parser.validate(*parsed);
  std::cout << "Valid: " << (validation.isValid ? "yes" : "no") << "\n";
  for (const auto& issue : validation.issues) std::cout << "  issue: " << issue << "\n";
  auto user = parser.convertToUser(*parsed, {});
  std::cout << "User from claims: " << user.id << " (" << user.name << ")\n";
  UserInfoDTO dto;
  dto.userId = "user-123";
  dto.firstName = "Ada";
  dto.lastName = "Lovelace";
  dto.email = "ada@example.test";
  auto fromProfile = parser.convertUserInfoDTOToUser(dto, {});
  std::cout << "User from profile: " << fromProfile.id << " (" << fromProfile.name << ")\n";
}

}  // namespace ob::features
