#!/usr/bin/env bash
# Writes signing-fixtures.json: Ed25519 signatures made by openssl, independently of our code,
# over the SHA-256 digest of each message (one over the raw message, which must not verify).
# The private keys are generated fresh and thrown away; only public keys and signatures stay.
# Run from this folder: ./make-signing-fixtures.sh > signing-fixtures.json
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for k in signer owner other; do
  openssl genpkey -algorithm ed25519 -out "$work/$k.pem" 2>/dev/null
  openssl pkey -in "$work/$k.pem" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n' > "$work/$k.hex"
done
hex() { cat "$work/$1.hex"; }

# sign NAME KEY MESSAGE [raw]
entries=()
sign() {
  local name=$1 key=$2 message=$3 mode=${4:-digest}
  printf '%s' "$message" > "$work/msg"
  if [ "$mode" = raw ]; then
    cp "$work/msg" "$work/in"
  else
    openssl dgst -sha256 -binary "$work/msg" > "$work/in"
  fi
  local sig
  sig=$(openssl pkeyutl -sign -rawin -inkey "$work/$key.pem" -in "$work/in" | base64 -w0)
  entries+=("$(jq -cn --arg n "$name" --arg k "$key" --arg m "$message" --arg s "$sig" \
    '{name:$n,key:$k,message:$m,signature:$s}')")
}

root=5b1d2a3c4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff0
sign content signer '{"checksum":"'$root'","file_id":"F1","time":"2025-06-15T12:00:00Z","v":2}'
sign content_raw signer '{"checksum":"'$root'","file_id":"F1","time":"2025-06-15T12:00:00Z","v":2}' raw
sign future600 signer '{"checksum":"'$root'","file_id":"F1","time":"2025-06-15T12:10:00Z","v":2}'
sign future601 signer '{"checksum":"'$root'","file_id":"F1","time":"2025-06-15T12:10:01Z","v":2}'
sign empty_checksum signer '{"checksum":"","file_id":"F1","time":"2025-06-15T12:00:00Z","v":2}'
sign deletion signer '{"file_id":"F1","status":"DELETED","time":"2025-06-15T12:00:00Z","v":2}'
sign other_file signer '{"checksum":"'$root'","file_id":"F2","time":"2025-06-15T12:00:00Z","v":2}'
sign malformed signer '{"checksum":"'$root'","file_id":"F1","time":"2025-06-15T12:00:00Z","v":3}'
sign legacy signer '{"checksum":"'$root'"}'
sign legacy_plain signer '{"time":"2025-06-15T12:00:00Z"}'

# Share membership records signed by the owner: the member "kv-member-0001" holds the signer key.
share() {  # name key type receiver_kv receiver_key [file_id]
  local extra=''
  if [ "$3" = DRIVE ]; then extra=',"file_id":"'$6'"'; fi
  local tail=''
  if [ "$3" = DRIVE ]; then tail=',"vault_key_version":"vkv"'; fi
  sign "$1" "$2" '{'"${extra#,}${extra:+,}"'"owner_key_version":"kv-owner","owner_signing_public_key":"'$(hex owner)'","receiver_key_version":"'$4'","receiver_signing_public_key":"'$5'","role":"EDITOR","time":"2025-06-01T00:00:00Z","type":"'$3'","v":2'$tail'}'
}
share record_valid owner VAULT kv-member-0001 "$(hex signer)"
share record_drive owner DRIVE kv-member-0001 "$(hex signer)" root-1
share record_other_receiver owner VAULT kv-other "$(hex signer)"
share record_no_receiver_key owner VAULT kv-member-0001 ""
share record_second_key owner VAULT kv-member-0001 "$(hex other)"
share record_forged other VAULT kv-member-0001 "$(hex other)"

printf '%s\n' "${entries[@]}" | jq -s --arg s "$(hex signer)" --arg o "$(hex owner)" --arg x "$(hex other)" \
  '{keys:{signer:$s,owner:$o,other:$x},messages:(map({(.name):.})|add)}'
