#include "OBStorage/Database/Collation/SQLCipherNameCollation.h"

#include <sqlite3.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <map>
#include <memory>
#include <mutex>

namespace ob {

namespace {

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

std::string effectiveLocale(const std::string& locale) {
  // ICU's POSIX locale sorts by code point, which would make the comparison case-sensitive.
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("en_US_POSIX", 0) == 0 ||
      locale == "c" || locale == "en_US_posix")
    return "";
  return locale;
}

CollatorPtr makeCollator(const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  CollatorPtr c(ucol_open(effectiveLocale(locale).c_str(), &status));
  if (U_FAILURE(status) || !c) {
    status = U_ZERO_ERROR;
    c.reset(ucol_open("", &status));
  }
  if (!c) return c;
  status = U_ZERO_ERROR;
  // Secondary strength: accents count, case and width (tertiary differences) do not.
  ucol_setStrength(c.get(), UCOL_SECONDARY);
  ucol_setAttribute(c.get(), UCOL_CASE_LEVEL, UCOL_OFF, &status);
  ucol_setAttribute(c.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  return c;
}

int compareWith(const UCollator* c, std::string_view a, std::string_view b) {
  if (!c) return a < b ? -1 : (a == b ? 0 : 1);
  UErrorCode status = U_ZERO_ERROR;
  // Ill-formed UTF-8 compares as U+FFFD replacement characters.
  UCollationResult r = ucol_strcollUTF8(c, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                        static_cast<int32_t>(b.size()), &status);
  if (U_FAILURE(status)) return a < b ? -1 : (a == b ? 0 : 1);
  return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

// One immutable collator per locale for the in-memory comparison; ICU collators are safe
// for concurrent comparisons.
const UCollator* sharedCollator(const std::string& locale) {
  static std::mutex lock;
  static std::map<std::string, CollatorPtr> collators;
  std::lock_guard guard(lock);
  auto it = collators.find(locale);
  if (it == collators.end()) it = collators.emplace(locale, makeCollator(locale)).first;
  return it->second.get();
}

struct CollationContext {
  std::string locale;
  CollatorPtr collator;
};

int collationCallback(void* context, int lengthA, const void* a, int lengthB, const void* b) {
  auto* ctx = static_cast<CollationContext*>(context);
  if (!ctx) return 0;
  std::string_view ta = (a && lengthA > 0) ? std::string_view(static_cast<const char*>(a), lengthA) : "";
  std::string_view tb = (b && lengthB > 0) ? std::string_view(static_cast<const char*>(b), lengthB) : "";
  return compareWith(ctx->collator.get(), ta, tb);
}

void destroyContext(void* context) { delete static_cast<CollationContext*>(context); }

}  // namespace

int SQLCipherNameCollation::compare(std::string_view a, std::string_view b, const std::string& locale) {
  return compareWith(sharedCollator(effectiveLocale(locale)), a, b);
}

std::string SQLCipherNameCollation::currentLocale() {
  const char* id = uloc_getDefault();
  return id ? std::string(id) : std::string();
}

bool SQLCipherNameCollation::registerOn(sqlite3* connection) {
  auto ctx = std::make_unique<CollationContext>();
  ctx->locale = currentLocale();
  ctx->collator = makeCollator(ctx->locale);
  // SQLite takes the context only on success; on failure it stays ours to free.
  int rc = sqlite3_create_collation_v2(connection, std::string(name).c_str(), SQLITE_UTF8, ctx.get(),
                                       collationCallback, destroyContext);
  if (rc != SQLITE_OK) return false;
  ctx.release();
  return true;
}

}  // namespace ob
