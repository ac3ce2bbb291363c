#pragma once
// Tables of the development service. Records the clients send are kept whole as JSON text
// beside the columns the service filters on; chunk bytes are BLOBs.

namespace ob::devserver {

inline constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, name TEXT NOT NULL,
  first_name TEXT NOT NULL, last_name TEXT NOT NULL, created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY, code TEXT NOT NULL, organization_id TEXT NOT NULL, name TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'ACTIVE');
CREATE TABLE IF NOT EXISTS memberships (
  user_id TEXT NOT NULL REFERENCES users(id), workspace_id TEXT NOT NULL REFERENCES workspaces(id),
  position INTEGER NOT NULL, PRIMARY KEY (user_id, workspace_id));
CREATE TABLE IF NOT EXISTS auth_codes (
  code_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, client_id TEXT NOT NULL,
  redirect_uri TEXT NOT NULL, challenge TEXT NOT NULL, scope TEXT NOT NULL,
  created_ms INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0, family_id TEXT);
CREATE TABLE IF NOT EXISTS refresh_families (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, client_id TEXT NOT NULL, scope TEXT NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0, created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash TEXT PRIMARY KEY, family_id TEXT NOT NULL REFERENCES refresh_families(id),
  created_ms INTEGER NOT NULL, expires_ms INTEGER NOT NULL, rotated INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS user_keys (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, organization_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL, device_id TEXT NOT NULL, public_key TEXT NOT NULL,
  encap_algorithm TEXT NOT NULL, key_version TEXT NOT NULL, signing_public_key TEXT NOT NULL,
  status TEXT NOT NULL, created_time TEXT NOT NULL, created_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS user_keys_by_user ON user_keys(user_id, status);
CREATE TABLE IF NOT EXISTS user_settings (
  user_id TEXT PRIMARY KEY, settings TEXT NOT NULL, quota_size INTEGER NOT NULL,
  used_size INTEGER NOT NULL DEFAULT 0, updated_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS recovery_requests (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, status TEXT NOT NULL, record TEXT NOT NULL,
  created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS step_up_tokens (
  token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, created_ms INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS self_resets (
  user_id TEXT PRIMARY KEY, last_reset_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS vault_ids (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS vaults (
  vault_id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL,
  organization_id TEXT NOT NULL, status TEXT NOT NULL, record TEXT NOT NULL,
  created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS rotations (
  id TEXT PRIMARY KEY, vault_id TEXT NOT NULL, user_id TEXT NOT NULL, status TEXT NOT NULL,
  record TEXT NOT NULL, created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS vault_clock (
  vault_id TEXT PRIMARY KEY, last_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS manifest_versions (
  id TEXT PRIMARY KEY, vault_id TEXT NOT NULL, file_id TEXT NOT NULL, manifest_id TEXT NOT NULL,
  version_id TEXT NOT NULL, parent_id TEXT NOT NULL, status TEXT NOT NULL,
  is_current INTEGER NOT NULL, record TEXT NOT NULL, last_updated_ms INTEGER NOT NULL,
  created_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS versions_by_time ON manifest_versions(vault_id, last_updated_ms);
CREATE INDEX IF NOT EXISTS versions_by_file ON manifest_versions(vault_id, file_id, is_current);
CREATE INDEX IF NOT EXISTS versions_by_manifest ON manifest_versions(vault_id, manifest_id, is_current);
CREATE TABLE IF NOT EXISTS drafts (
  manifest_id TEXT NOT NULL, version_id TEXT NOT NULL, vault_id TEXT NOT NULL,
  file_id TEXT NOT NULL, parent_id TEXT NOT NULL, user_id TEXT NOT NULL, record TEXT NOT NULL,
  created_ms INTEGER NOT NULL, PRIMARY KEY (vault_id, file_id));
CREATE INDEX IF NOT EXISTS drafts_by_manifest ON drafts(vault_id, manifest_id);
CREATE TABLE IF NOT EXISTS chunks (
  id TEXT PRIMARY KEY, vault_id TEXT NOT NULL, manifest_id TEXT NOT NULL,
  version_id TEXT NOT NULL, file_id TEXT NOT NULL, idx INTEGER NOT NULL, object_key TEXT NOT NULL,
  content_length INTEGER NOT NULL, content_hash TEXT, created_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS chunks_by_version ON chunks(vault_id, manifest_id, version_id, idx);
CREATE TABLE IF NOT EXISTS objects (
  object_key TEXT PRIMARY KEY, user_id TEXT NOT NULL, content_length INTEGER NOT NULL,
  data BLOB, md5 TEXT, created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS exchanges (
  id TEXT PRIMARY KEY, kind TEXT NOT NULL, owner_id TEXT NOT NULL, receiver_id TEXT,
  status TEXT NOT NULL, record TEXT NOT NULL, expires_ms INTEGER NOT NULL,
  created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL);
)SQL";

}  // namespace ob::devserver
