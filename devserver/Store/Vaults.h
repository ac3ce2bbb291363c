#pragma once
// Vault registrations: who owns a vault id, and the registry record the clients read back.
#include "devserver/Server/Http.h"

#include <string>

namespace ob::devserver {

struct App;
class Connection;

// 404 "SIGNATURE_VAULT_NOT_FOUND" unless the vault is registered, not deleted, by this user.
void requireOwnVault(Connection& c, const Caller& caller, const std::string& vaultId);

}  // namespace ob::devserver
