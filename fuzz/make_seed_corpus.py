#!/usr/bin/env python3
"""Writes the small seed corpora of the fuzz targets that can be made without the crypto core.

The ML-KEM seeds (corpus/mlkem_decapsulate: a key pair from a fixed seed, one encapsulation,
the parameter set as the last byte) come from the crypto core itself and are kept as they are.
FuzzedDataProvider reads integers and Booleans from the END of the input and byte strings from
the front; the layouts below follow that.
"""
import json
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(ROOT)


def write(target, name, data):
    folder = os.path.join(ROOT, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def mldsa():
    # One valid Wycheproof case per set: public key, signature, message, then (from the end)
    # the set, a length delta and "exact length".
    sources = [(0, "mldsa_44_sign_seed_test.json"), (1, "mldsa_65_verify_test.json"), (2, "mldsa_87_verify_test.json")]
    for index, name in sources:
        doc = json.load(open(os.path.join(REPO, "testdata", "wycheproof", name)))
        for group in doc["testGroups"]:
            case = next((t for t in group["tests"] if t["result"] == "valid" and "ctx" not in t and "sig" in t), None)
            if case is None:
                continue
            pk = bytes.fromhex(group["publicKey"])
            data = pk + bytes.fromhex(case["sig"]) + bytes.fromhex(case["msg"]) + bytes([1, 4, index])
            write("mldsa_verify", "valid-%d" % index, data)
            break


def any_bytes():
    # Targets for which every input is meaningful: a few plain shapes.
    text = b"The quick brown fox jumps over the lazy dog. " * 40
    for target in ("aes_gcm_stream", "blake3_stream", "simd_vs_portable"):
        write(target, "text", text)
        write(target, "counting", bytes(i % 251 for i in range(3000)))
        write(target, "short", b"\x00\x01\x02\x03")


def dek():
    fixture = json.load(open(os.path.join(REPO, "crypto", "tests", "fixtures", "dek_stored_form.json")))
    current = fixture["current"]
    text = "\n".join([current["encapDekByVault"], current["encapCipherTextByVault"],
                      current["encryptedDekByParent"], current["vaultPublicKeyVersion"]])
    write("dek_records", "stored-form", text.encode())
    write("dek_records", "empty-fields", b"\n\n\n")


def header():
    body = b"KPLR" + struct.pack("<HHI", 1, 3, 4096) + bytes(range(16))
    write("vault_file_header", "valid", body + struct.pack("<I", zlib.crc32(body)))
    body = b"KPLR" + struct.pack("<HHI", 1, 9, 0) + bytes(16)
    write("vault_file_header", "bad-counts", body + struct.pack("<I", zlib.crc32(body)))


def storage():
    manifest = {"id": "m1", "parentId": "p1", "path": "/docs/a.txt", "vaultId": "v1", "status": "active",
                "currentVersion": "A", "createdTime": 757382400, "type": "file", "fileName": "a.txt",
                "originalSize": 9, "isSync": True,
                "localChunks": [{"id": "c0", "manifestId": "m1", "chunkName": "m1_chunk_0", "size": 37, "index": 0,
                                 "createdTime": 757382400, "downloadStatus": "pending", "uploadStatus": "uploaded"}],
                "pullStatus": "NONE", "decorationState": "NONE"}
    write("storage_json", "manifest", b"\x00" + json.dumps(manifest).encode())
    iso = dict(manifest, createdTime="2025-01-01T00:00:00Z")
    iso["localChunks"] = [dict(manifest["localChunks"][0], createdTime="2025-01-01T00:00:00Z")]
    write("storage_json", "manifest-iso", b"\x01" + json.dumps(iso).encode())
    write("storage_json", "tombstone", b"\x01" + json.dumps({"id": "t", "deletedAt": "2025-03-01T12:00:00Z"}).encode())
    write("storage_json", "empty", b"\x00{}")
    # Rows: column choices and values are read from the end; any bytes make a row.
    write("storage_rows", "text", b"id\x00path\x00created_time\x002025-01-01T00:00:00Z" * 4)
    write("storage_rows", "counting", bytes(i % 256 for i in range(600)))


def codecs():
    for name, data in [("base64", b"Zm9vYmFy"), ("base64-padded", b"Zm9vYg=="), ("hex", b"00ff10AB"),
                       ("hex-blanks", b"00 ff 10 ab"), ("empty", b"")]:
        write("base64_hex", name, data)


if __name__ == "__main__":
    mldsa()
    any_bytes()
    dek()
    header()
    storage()
    codecs()
