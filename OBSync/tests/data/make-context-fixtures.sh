#!/usr/bin/env bash
# Writes context-fixtures.json, made without our code:
# - two ML-KEM-768 key pairs from the seeds of Wycheproof's mlkem_768_keygen_seed_test.json
#   (tests 1 and 2), each with its key version = sha256sum of `base64 -w0` of the public key;
# - the request signature of a slot signing key (Ed25519 seed 01..20) over the SHA-256 digest of
#   {"time":"2025-06-15T12:00:00Z","vault_id":"vault-1"}, signed by openssl;
# - AES-256-GCM wraps (12-byte nonce, ciphertext, tag; no AAD) made with Node's crypto.
# Run from this folder: ./make-context-fixtures.sh > context-fixtures.json
set -euo pipefail
root=$(git rev-parse --show-toplevel)
vectors=$root/testdata/wycheproof/mlkem_768_keygen_seed_test.json
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

keys='{}'
for i in 0 1; do
  seed=$(jq -r ".testGroups[0].tests[$i].seed" "$vectors")
  ek=$(jq -r ".testGroups[0].tests[$i].ek" "$vectors")
  dk=$(jq -r ".testGroups[0].tests[$i].dk" "$vectors")
  ekb64=$(printf '%s' "$ek" | xxd -r -p | base64 -w0)
  version=$(printf '%s' "$ekb64" | sha256sum | cut -d' ' -f1)
  dkb64=$(printf '%s' "$dk" | xxd -r -p | base64 -w0)
  keys=$(jq -c --arg n "k$i" --arg s "$seed" --arg v "$version" --arg d "$dkb64" '. + {($n): {seed:$s, version:$v, dk:$d}}' <<<"$keys")
done

signing_seed=0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20
printf '302e020100300506032b657004220420%s' "$signing_seed" | xxd -r -p > "$work/key.der"
openssl pkey -inform DER -in "$work/key.der" -out "$work/key.pem"
message='{"time":"2025-06-15T12:00:00Z","vault_id":"vault-1"}'
printf '%s' "$message" | openssl dgst -sha256 -binary > "$work/digest"
signature=$(openssl pkeyutl -sign -rawin -inkey "$work/key.pem" -in "$work/digest" | base64 -w0)

wraps=$(node -e '
const c = require("crypto");
const seal = (plain, key, nonce) => {
  const g = c.createCipheriv("aes-256-gcm", key, nonce);
  const ct = Buffer.concat([g.update(plain), g.final()]);
  return Buffer.concat([nonce, ct, g.getAuthTag()]).toString("base64");
};
const k = (b) => Buffer.alloc(32, b);
const n = (b) => Buffer.alloc(12, b);
const dek = k(0xd0), root = k(0x70), parent = k(0xa0);
const metadata = JSON.stringify({fileName: "report.pdf", lastUpdatedTime: 0, createdTime: 1.5, type: "file",
                                 fileOwnerUserId: "user-1", originalSize: 12, parentId: "folder-1"});
console.log(JSON.stringify({
  dek: dek.toString("base64"), rootDek: root.toString("base64"), parentDek: parent.toString("base64"),
  dekUnderRoot: seal(dek, root, n(1)), dekUnderParent: seal(dek, parent, n(2)),
  metadata, metadataUnderDek: seal(Buffer.from(metadata), dek, n(3))
}));')

jq -n --argjson keys "$keys" --arg ss "$signing_seed" --arg m "$message" --arg s "$signature" --argjson w "$wraps" \
  '{mlkem: $keys, signing: {seed: $ss, message: $m, signature: $s}, aes: $w}'
