#include "OBStorage/Manifest/ShareRecordCoding.h"

namespace ob {

Json shareRecordToJson(const ShareRecord& s, DateCoding coding) {
  JsonObjectWriter w(coding);
  w.put("id", s.id);
  w.putIfPresent("vaultId", s.vaultId);
  w.putIfPresent("userId", s.userId);
  w.putIfPresent("fileId", s.fileId);
  w.putIfPresent("nameRaw", s.nameRaw);
  w.put("isFileOwner", s.isFileOwner);
  w.put("isSharePoint", s.isSharePoint);
  w.putIfPresent("createdBy", s.createdBy);
  w.putIfPresent("encapCipherText", s.encapCipherText);
  w.putIfPresent("encryptedDek", s.encryptedDek);
  w.putDate("createdTime", s.createdTime);
  w.putDate("lastUpdatedTime", s.lastUpdatedTime);
  w.putIfPresent("createdByAccountId", s.createdByAccountId);
  w.put("createdBySystem", s.createdBySystem);
  return w.take();
}

ShareRecord shareRecordFromJson(const Json& json, DateCoding coding) {
  JsonObjectReader r(json, coding, "ShareRecord");
  return ShareRecord(r.text("id"), r.optionalText("vaultId"), r.optionalText("userId"), r.optionalText("fileId"),
                     r.optionalText("nameRaw"), r.boolean("isFileOwner"), r.boolean("isSharePoint"),
                     r.optionalText("createdBy"), r.optionalText("encapCipherText"), r.optionalText("encryptedDek"),
                     r.date("createdTime"), r.date("lastUpdatedTime"), r.optionalInteger("createdByAccountId"),
                     r.boolean("createdBySystem"));
}

}  // namespace ob
