#include "OmbrixFileProvider/Core/DomainIdentity.h"

#include <vector>

#include "OBFeatures/UserDatabase/UserDatabasePathService.h"
#include "OBFeatures/UserDatabase/VaultPathHelper.h"

namespace ob::fileprovider {
namespace {

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::vector<std::string> splitDropEmpty(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isValidUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 99;
    if (n == 99 || i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

void requireComponent(const std::string& name, const char* what, const std::string& identifier) {
  if (!isSinglePathComponent(name))
    throw DomainIdentityError(std::string("domain identifier ") + identifier + ": the " + what +
                              " is not a single folder name");
}

}  // namespace

std::string percentDecodedPiece(const std::string& piece) {
  std::string out;
  out.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] != '%') {
      out += piece[i];
      continue;
    }
    if (i + 2 >= piece.size()) return piece;
    int hi = hexValue(piece[i + 1]), lo = hexValue(piece[i + 2]);
    if (hi < 0 || lo < 0) return piece;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Decoding must give text; bytes that are not UTF-8 count as an invalid sequence.
  if (!isValidUtf8(out)) return piece;
  return out;
}

std::optional<VaultContext> extractVaultContext(const std::string& identifier) {
  if (!startsWith(identifier, vaultDomainPrefix)) return std::nullopt;
  auto p = splitDropEmpty(identifier.substr(std::string_view(vaultDomainPrefix).size()), '.');
  if (p.size() < 5) return std::nullopt;
  return VaultContext{p[0], p[1], percentDecodedPiece(p[2]), percentDecodedPiece(p[4]), p.size() > 5 ? p[5] : ""};
}

std::optional<SharedVaultContext> extractSharedVaultContext(const std::string& identifier) {
  if (!startsWith(identifier, sharedVaultDomainPrefix)) return std::nullopt;
  auto p = splitDropEmpty(identifier.substr(std::string_view(sharedVaultDomainPrefix).size()), '.');
  if (p.size() < 7) return std::nullopt;
  return SharedVaultContext{p[0], p[1], percentDecodedPiece(p[2]), p[4], p[5], p[6],
                            p.size() > 7 ? percentDecodedPiece(p[7]) : p[6]};
}

bool isSharedVaultDomain(const std::string& identifier) { return startsWith(identifier, sharedVaultDomainPrefix); }

bool isSinglePathComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

DomainIdentity DomainIdentity::parse(const std::string& identifier) {
  DomainIdentity id;
  id.identifier = identifier;
  if (startsWith(identifier, "com.dulmar.lum.ombrix.drivesharing")) {
    // Split the whole identifier keeping empty pieces: pieces 5, 6 and 7.
    std::vector<std::string> parts;
    std::string cur;
    for (char c : identifier) {
      if (c == '.') {
        parts.push_back(std::move(cur));
        cur.clear();
      } else {
        cur += c;
      }
    }
    parts.push_back(cur);
    if (parts.size() <= 7) throw DomainIdentityError("domain identifier " + identifier + " names no drive share");
    id.kind = DomainKind::driveSharing;
    id.userId = parts[5];
    id.workspaceId = parts[6];
    id.slotName = id.vaultId = parts[7];
    id.vaultName = "drive-share";
    requireComponent(id.slotName, "share hash", identifier);
  } else if (startsWith(identifier, "com.dulmar.lum.ombrix.sharedvault")) {
    auto ctx = extractSharedVaultContext(identifier);
    if (!ctx) throw DomainIdentityError("domain identifier " + identifier + " names no shared vault");
    id.kind = DomainKind::sharedVault;
    id.userId = ctx->userId;
    id.workspaceId = ctx->workspaceId;
    id.vaultName = ctx->vaultName;
    id.ownerId = ctx->ownerId;
    id.groupKeyVersion = ctx->groupKeyVersion;
    id.vaultId = ctx->slotId;
    id.slotName = ctx->slotName;
  } else {
    auto ctx = extractVaultContext(identifier);
    if (!ctx) throw DomainIdentityError("domain identifier " + identifier + " names no vault");
    id.userId = ctx->userId;
    id.workspaceId = ctx->workspaceId;
    id.vaultName = ctx->vaultName;
    id.slotName = ctx->slotName;
    id.vaultId = ctx->vaultId;
    requireComponent(id.slotName, "slot name", identifier);
  }
  if (id.vaultName.empty() || id.vaultName.find('\0') != std::string::npos)
    throw DomainIdentityError("domain identifier " + identifier + ": the vault name is empty or holds NUL");
  if (id.slotName.find('\0') != std::string::npos)
    throw DomainIdentityError("domain identifier " + identifier + ": the slot name holds NUL");
  return id;
}

std::filesystem::path DomainIdentity::slotDirectory(const SlotDirectoryResolver& resolver) const {
  try {
    switch (kind) {
      case DomainKind::driveSharing:
        return resolver.workspaceFolder(userId, workspaceId) / driveShareFolderName / slotName;
      case DomainKind::sharedVault: {
        auto path = resolver.sharedWithMeFolder(userId, workspaceId, ownerId, groupKeyVersion, vaultId);
        if (path.empty()) throw DomainIdentityError("no shared vault folder");
        return path;
      }
      case DomainKind::personalVault:
        return resolver.vaultFolder(resolver.workspaceFolder(userId, workspaceId), vaultName) / slotName;
    }
  } catch (const DomainIdentityError&) {
    throw DomainIdentityError("the slot folder of domain " + identifier + " cannot be found");
  } catch (const std::exception& e) {
    throw DomainIdentityError("the slot folder of domain " + identifier + " cannot be found: " + e.what());
  }
  return {};
}

SlotDirectoryResolver SlotDirectoryResolver::live() {
  SlotDirectoryResolver r;
  r.workspaceFolder = [](const std::string& user, const std::string& ws) {
    return std::filesystem::path(features::UserDatabasePathService::shared().getWorkspaceFolderPath(user, ws));
  };
  r.vaultFolder = [](const std::filesystem::path& workspace, const std::string& vaultName) {
    return features::VaultPathHelper::vaultFolderURL(workspace.string(), vaultName);
  };
  r.sharedWithMeFolder = [](const std::string& user, const std::string& ws, const std::string& owner,
                            const std::string& gkv, const std::string& slotId) {
    return std::filesystem::path(features::VaultPathHelper::sharedWithMeFolderURLStr(user, ws, owner, gkv, slotId));
  };
  return r;
}

}  // namespace ob::fileprovider
