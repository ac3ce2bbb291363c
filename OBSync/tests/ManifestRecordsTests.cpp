// The manifest write and query records: key tables, strictness of requests, and each
// tolerant answer decoder's order of shapes.
#include <gtest/gtest.h>

#include "OBSync/API/ManifestQueryRecords.h"
#include "OBSync/API/ManifestWriteRecords.h"

using namespace ob::sync;

namespace {

const ob::network::VaultSignature kSig{"v", "m", "s", "vk", std::nullopt};

std::vector<std::string> keys(const ojson& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

template <class F>
std::string failure(F&& f) {
  try {
    f();
  } catch (const RecordDecodingError& e) {
    return e.what();
  }
  return "<no failure>";
}

ManifestDraftCreateRequestDTO draftRequest() {
  ManifestDraftCreateRequestDTO r;
  r.parentId = "p";
  r.vaultId = "v";
  r.fileId = "f";
  r.encryptAlgorithm = "AES-256-GCM";
  r.metadataEncrypted = "meta";
  r.vaultPublicKey = "pk";
  r.vaultPublicKeyVersion = "vk";
  r.encapAlgorithm = "ML-KEM-768";
  r.encapDekByVault = "dek";
  r.encapCipherTextByVault = "ct";
  r.prevVersionId = "";
  r.signature = kSig;
  r.reason = "upload";
  return r;
}

}  // namespace

TEST(ManifestWriteRecords, RequestKeyTables) {
  auto draft = draftRequest();
  EXPECT_EQ(keys(draft.toJSON()),
            (std::vector<std::string>{"parent_id", "vault_id", "file_id", "encrypt_algorithm", "metadata_encrypted",
                                      "vault_public_key", "vault_key_version", "encap_algorithm", "encap_dek_by_vault",
                                      "encap_cipher_text_by_vault", "prev_version_id", "signing", "reason"}));
  EXPECT_EQ(keys(draft.toJSON()["signing"]),
            (std::vector<std::string>{"vault_id", "message", "signature", "vault_key_version"}));
  draft.manifestId = "m";
  draft.dekEncrypted = "e";
  draft.userSigning = ob::network::UserSigningObject{"um", "us", "uk"};
  draft.receiverKeyVersion = "rk";
  draft.signature.userKeyVersion = "uk";
  const auto full = draft.toJSON();
  EXPECT_EQ(full.size(), 17u);
  EXPECT_EQ(full["signing"]["user_key_version"], "uk");
  EXPECT_EQ(ManifestDraftCreateRequestDTO::fromJSON(full), draft);

  UploadGenerateURLRequestDTO upload{"v", "m", 52428800, std::nullopt, kSig, "upload", std::nullopt};
  const auto uj = upload.toJSON();
  EXPECT_EQ(uj.dump(), R"({"vault_id":"v","manifest_id":"m","content_length":52428800,"signing":{"vault_id":"v",)"
                       R"("message":"m","signature":"s","vault_key_version":"vk"},"reason":"upload"})");
  EXPECT_EQ(UploadGenerateURLRequestDTO::fromJSON(uj), upload);

  const auto abort = AbortRequest::make("v", "m", "f", "manifest_rotation", kSig);
  EXPECT_EQ(keys(abort.toJSON()), (std::vector<std::string>{"vault_id", "manifest_id", "file_id", "signing", "reason"}));
  EXPECT_EQ(AbortRequest::fromJSON(abort.toJSON()), abort);

  ManifestSubmitRequestDTO submit{"v", "m", "ver", "ACTIVE", kSig, "r", std::nullopt, std::nullopt, "f"};
  EXPECT_EQ(keys(submit.toJSON()),
            (std::vector<std::string>{"vault_id", "manifest_id", "version_id", "status", "signing", "reason", "file_id"}));
  EXPECT_EQ(ManifestSubmitRequestDTO::fromJSON(submit.toJSON()), submit);
}

TEST(ManifestWriteRecords, RequestsDecodeStrictly) {
  const auto upload = UploadGenerateURLRequestDTO{"v", "m", 5, "h", kSig, "r", std::nullopt}.toJSON();
  const std::vector<std::pair<std::string, ojson>> bad{
      {"content_length", "52428800"}, {"content_length", 5.5}, {"content_length", 18446744073709551615ull},
      {"vault_id", nullptr},          {"content_hash", 3},     {"signing", "s"},
  };
  for (const auto& [key, value] : bad) {
    auto j = upload;
    j[key] = value;
    EXPECT_THROW(UploadGenerateURLRequestDTO::fromJSON(j), RecordDecodingError) << key << " " << value.dump();
  }
  auto missingSig = upload;
  missingSig["signing"].erase("vault_key_version");
  EXPECT_THROW(UploadGenerateURLRequestDTO::fromJSON(missingSig), RecordDecodingError);
  auto nullOptional = upload;
  nullOptional["content_hash"] = nullptr;
  EXPECT_FALSE(UploadGenerateURLRequestDTO::fromJSON(nullOptional).contentHash);
  auto userSigning = draftRequest().toJSON();
  userSigning["user_signing"] = ojson{{"message", "m"}, {"signature", "s"}};
  EXPECT_THROW(ManifestDraftCreateRequestDTO::fromJSON(userSigning), RecordDecodingError);
}

TEST(ManifestWriteRecords, DraftAnswerShapes) {
  struct Case {
    const char* body;
    std::optional<ManifestDraftCreateResponseDTO> expected;
    const char* failure;  // part of the message when it fails
  };
  const std::vector<Case> cases{
      {R"({"manifest_id":"A","version_id":"B","status":"C","file_id":"A","vault_id":"B"})",
       ManifestDraftCreateResponseDTO{"A", "B", "C", "A", "B"}, ""},
      {R"({"manifest_id":"A","version_id":5})", ManifestDraftCreateResponseDTO{"A", {}, {}, {}, {}}, ""},
      {R"({"data":[{"manifest_id":"A"},{"manifest_id":"B"}]})", ManifestDraftCreateResponseDTO{"A", {}, {}, {}, {}}, ""},
      {R"({"manifest_id":"A","data":[{"manifest_id":"B"}]})", ManifestDraftCreateResponseDTO{"A", {}, {}, {}, {}}, ""},
      {R"({"manifest_id":null,"data":[{"manifest_id":"B"}]})", ManifestDraftCreateResponseDTO{"B", {}, {}, {}, {}}, ""},
      {R"({"manifest_id":7,"data":[{"manifest_id":"B","status":1}]})",
       ManifestDraftCreateResponseDTO{"B", {}, {}, {}, {}}, ""},
      {R"({})", std::nullopt, kUnsupportedDraftShape},
      {R"({"status":"A"})", std::nullopt, kUnsupportedDraftShape},
      {R"({"data":null})", std::nullopt, kUnsupportedDraftShape},
      {R"({"data":{"manifest_id":"A"}})", std::nullopt, kUnsupportedDraftShape},
      {R"({"data":[]})", std::nullopt, kUnsupportedDraftShape},
      {R"({"data":[null]})", std::nullopt, kUnsupportedDraftShape},
      {R"({"data":[{"status":"A"}]})", std::nullopt, "missing key \"manifest_id\""},
      {R"(["A"])", std::nullopt, "not an object"},
      {R"("A")", std::nullopt, "not an object"},
  };
  for (const auto& c : cases) {
    if (c.expected) {
      const auto r = ManifestDraftCreateResponseDTO::decode(c.body);
      EXPECT_EQ(r, *c.expected) << c.body;
      EXPECT_EQ(ManifestDraftCreateResponseDTO::fromJSON(r.toJSON()), r);
    } else {
      EXPECT_NE(failure([&] { ManifestDraftCreateResponseDTO::decode(c.body); }).find(c.failure), std::string::npos)
          << c.body;
    }
  }
}

TEST(ManifestWriteRecords, UploadAnswerShapes) {
  const auto flat = UploadGenerateURLResponseDTO::decode(R"({"url":"A","method":"PUT","headers":{"Content-Type":"B"}})");
  EXPECT_EQ(flat, (UploadGenerateURLResponseDTO{"A", "PUT", FormFields{{"Content-Type", "B"}}, {}, {}, {}}));
  EXPECT_FALSE(UploadGenerateURLResponseDTO::decode(R"({"url":"A","headers":{"Content-Type":1}})").headers);

  const auto form = UploadGenerateURLResponseDTO::decode(
      R"({"data":[{"link":"A","values":{"key":"B","policy":"C"},"upload_id":"B"}]})");
  EXPECT_EQ(form, (UploadGenerateURLResponseDTO{"A", "POST", {}, {}, FormFields{{"key", "B"}, {"policy", "C"}}, "B"}));
  EXPECT_EQ(UploadGenerateURLResponseDTO::fromJSON(form.toJSON()), form);
  EXPECT_FALSE(UploadGenerateURLResponseDTO::decode(R"({"data":[{"link":"A","values":{}}]})").uploadId);
  EXPECT_FALSE(UploadGenerateURLResponseDTO::decode(R"({"data":[{"link":"A","values":{},"upload_id":3}]})").uploadId);
  EXPECT_EQ(UploadGenerateURLResponseDTO::decode(R"({"url":5,"data":[{"link":"A","values":{}}]})").url, "A");
  for (const char* body : {R"({"data":[{"link":"A"}]})", R"({"data":[{"link":"A","values":{"key":1}}]})",
                           R"({"data":[{"values":{}}]})", R"({"data":[]})", R"({"data":{"link":"A","values":{}}})",
                           R"({})", R"([])"}) {
    EXPECT_THROW(UploadGenerateURLResponseDTO::decode(body), RecordDecodingError) << body;
  }
}

TEST(ManifestWriteRecords, SubmitAnswerNeverFails) {
  const std::vector<std::pair<const char*, ManifestSubmitResponseDTO>> cases{
      {R"({"manifest_id":"A","version_id":"B","status":"active"})", {"A", "B", "active"}},
      {R"({"data":[{"manifest_id":"A"}]})", {"A", {}, {}}},
      {R"({"manifest_id":"A","data":[{"version_id":"B"}]})", {{}, "B", {}}},
      {R"({"manifest_id":"A","data":{"manifest_id":"B"}})", {"A", {}, {}}},
      {R"({"manifest_id":"A","data":[]})", {"A", {}, {}}},
      {"null", {}},
      {"[]", {}},
      {R"("text")", {}},
      {"{}", {}},
      {R"({"manifest_id":7})", {}},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(ManifestSubmitResponseDTO::decode(body), expected) << body;
}

TEST(ManifestWriteRecords, FileStatusFromServerText) {
  EXPECT_EQ(fileStatusFromAPI("ACTIVE"), ob::FileStatus::active);
  EXPECT_EQ(fileStatusFromAPI("Deleted"), ob::FileStatus::deleted);
  EXPECT_EQ(fileStatusFromAPI("pending"), ob::FileStatus::pending);
  EXPECT_FALSE(fileStatusFromAPI(""));
  EXPECT_FALSE(fileStatusFromAPI("archived"));
  EXPECT_FALSE(fileStatusFromAPI(std::nullopt));
}

TEST(ManifestQueryRecords, RequestsWriteSignatureUnderSigning) {
  const ManifestByVersionChangeRequestDTO vc{{"v", "2026-01-01T00:00:00.000Z", ""}, kSig, 0, 0};
  EXPECT_EQ(vc.toJSON().dump(),
            R"({"filter":{"vault_id":"v","last_updated_time_gt":"2026-01-01T00:00:00.000Z","reason":""},"limit":0,)"
            R"("offset":0,"signing":{"vault_id":"v","message":"m","signature":"s","vault_key_version":"vk"}})");
  EXPECT_EQ(ManifestByVersionChangeRequestDTO::fromJSON(vc.toJSON()), vc);
  const ManifestByIdRequestDTO byId{{"v", "f", "t", "r"}, kSig};
  EXPECT_EQ(keys(byId.toJSON()), (std::vector<std::string>{"filter", "signing"}));
  EXPECT_EQ(keys(byId.toJSON()["filter"]),
            (std::vector<std::string>{"vault_id", "file_id", "last_updated_time_gt", "reason"}));
  EXPECT_EQ(ManifestByIdRequestDTO::fromJSON(byId.toJSON()), byId);
  const ManifestByParentRequestDTO byParent{{"v", "p"}};
  EXPECT_EQ(byParent.toJSON().dump(), R"({"filter":{"vault_id":"v","parent_id":"p"}})");
  EXPECT_EQ(ManifestByParentRequestDTO::fromJSON(byParent.toJSON()), byParent);
}

TEST(ManifestQueryRecords, AnswerShapes) {
  const std::string rec = R"({"id":"i","manifest_id":"m"})";
  struct Case {
    std::string body;
    std::optional<std::size_t> count;  // nothing: the decoding fails
    std::optional<std::string> status;
  };
  const std::vector<Case> cases{
      {R"({"status":"OK"})", 0, "OK"},
      {R"({"status":"OK","data":null})", 0, "OK"},
      {R"({"data":{}})", std::nullopt, {}},
      {"[" + rec + "," + rec + "]", 2, {}},
      {"[]", 0, {}},
      {R"("text")", std::nullopt, {}},
      {"1", std::nullopt, {}},
      {"true", std::nullopt, {}},
      {"null", std::nullopt, {}},
      {"[1]", std::nullopt, {}},
      {R"({"status":1,"data":[]})", std::nullopt, {}},
      {R"({"data":[{"_id":"i","manifest_id":"m"}]})", std::nullopt, {}},
      {R"({"data":[{"id":"i"}]})", std::nullopt, {}},
      {R"({"data":[{"id":"i","manifest_id":"m","content_length":"1024"}]})", std::nullopt, {}},
      {R"({"data":[{"id":"i","manifest_id":"m","content_length":1.5}]})", std::nullopt, {}},
      {R"({"data":[{"id":"i","manifest_id":"m","user_signing":{"message":"m","signature":"s"}}]})", std::nullopt, {}},
      {R"({"data":[{"id":"i","manifest_id":"m","user_signing":null,"content_length":1024}]})", 1, {}},
      {R"({"items":[)" + rec + "]}", 1, {}},
      {R"({"manifests":[)" + rec + "," + rec + "]}", 2, {}},
      {R"({"data":[],"items":[)" + rec + "]}", 0, {}},
  };
  for (const auto& c : cases) {
    if (c.count) {
      const auto r = ManifestQueryResponseDTO::decode(c.body);
      EXPECT_EQ(r.items.size(), *c.count) << c.body;
      EXPECT_EQ(r.status, c.status) << c.body;
      EXPECT_EQ(ManifestQueryResponseDTO::fromJSON(r.toJSON()), r) << c.body;
    } else {
      EXPECT_THROW(ManifestQueryResponseDTO::decode(c.body), RecordDecodingError) << c.body;
    }
  }
  const auto one = ManifestQueryResponseDTO::decode(R"({"data":[{"id":"i","manifest_id":"m","content_length":1024}]})");
  EXPECT_EQ(one.items[0].contentLength, 1024);
  const auto minimal = ManifestRecordDTO::fromJSON(ojson::parse(rec));
  EXPECT_EQ(minimal.toJSON().dump(), rec);
  auto other = minimal;
  other.versionId = "2";
  EXPECT_NE(other, minimal);
  EXPECT_EQ(other.id(), minimal.id());
}
