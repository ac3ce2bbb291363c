// The device-transfer readers on arbitrary text: key- and data-exchange answers (strict, and
// their conversions, which never throw), the fraction-only time reader and the payload reader.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "OBSync/API/RecordCoding.h"
#include "OBSync/Exchange/DataTransfer.h"
#include "OBSync/Exchange/ExchangeRecords.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Decoding, encoding and decoding again gives the same JSON form.
template <class T>
T stable(const nlohmann::json& j) {
  const auto r = j.get<T>();
  const nlohmann::json once = r;
  const nlohmann::json twice = once.get<T>();
  OB_FUZZ_CHECK(once == twice);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob::sync;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto t = parseExchangeTime(text)) OB_FUZZ_CHECK(parseExchangeTime(formatExchangeTime(*t)).has_value());
  if (const auto p = DataTransfer::fromJSONText(text)) {
    const auto again = p->toJSONText();
    const auto back = DataTransfer::fromJSONText(std::string_view(again.data(), again.size()));
    OB_FUZZ_CHECK(back && back->vaultSeed == p->vaultSeed && back->slotData == p->slotData);
  }
  const auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return 0;
  using ob::fuzz::tolerate;
  tolerate<RecordDecodingError>([&] { (void)KeyExchangeCreateResponseDomain::from(stable<KeyExchangeQueryResponseDTO>(j)); });
  tolerate<RecordDecodingError>([&] { (void)TransferResponseData::from(stable<KeyExchangeCreateResponseDTO>(j)); });
  tolerate<RecordDecodingError>([&] { (void)DataExchangeDataDomain::from(stable<DataExchangeQueryResponseDTO>(j)); });
  tolerate<RecordDecodingError>([&] { (void)stable<DataExchangeUpdateResponseDTO>(j); });
  tolerate<RecordDecodingError>([&] { (void)TransferResponseData::from(stable<DataTransferResponseDTO>(j)); });
  tolerate<RecordDecodingError>([&] { (void)stable<DataTransferCreateRequest>(j); });
  tolerate<RecordDecodingError>([&] { (void)stable<KeyExchangeQueryRequest>(j); });
  tolerate<RecordDecodingError>([&] { (void)stable<DataExchangeQueryRequest>(j); });
  (void)DataTransfer::from(j);
  return 0;
}
