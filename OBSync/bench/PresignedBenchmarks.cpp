// Presigned upload of a 50 MiB chunk to a loopback sink that discards the body, next to a
// plain libcurl POST of the same bytes.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <microhttpd.h>

#include <stdexcept>
#include <string>

#include "OBSync/API/PresignedTransfer.h"

namespace {

std::string gETag;

MHD_Result sink(void*, MHD_Connection* c, const char*, const char*, const char*, const char*, size_t* size,
                void** state) {
  if (*state == nullptr) {
    *state = c;
    return MHD_YES;
  }
  if (*size != 0) {
    *size = 0;  // discard
    return MHD_YES;
  }
  MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(r, "ETag", gETag.c_str());
  const MHD_Result ok = MHD_queue_response(c, 204, r);
  MHD_destroy_response(r);
  return ok;
}

struct Sink {
  Sink() {
    d = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, 0, nullptr, nullptr, &sink,
                         nullptr, MHD_OPTION_SOCK_ADDR, nullptr, MHD_OPTION_END);
    if (!d) throw std::runtime_error("sink did not start");
    port = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~Sink() { MHD_stop_daemon(d); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/chunk"; }
  MHD_Daemon* d;
  unsigned port;
};

const ob::Bytes& chunk() {
  static const ob::Bytes data(50u * 1024 * 1024, 0x5a);
  return data;
}

void BM_PresignedUpload(benchmark::State& state) {
  Sink sink;
  gETag = "\"" + ob::sync::PresignedTransfer::md5Hex(chunk()) + "\"";
  ob::sync::PresignedTransfer transfer(ob::sync::PresignedAddressPolicy{sink.url(), {}});
  for (auto _ : state) {
    auto r = transfer.uploadFileToS3({sink.url(), "POST", ob::sync::FormFields{{"key", "k"}}}, chunk());
    if (!r.isSuccess()) state.SkipWithError("upload failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk().size()));
}

void BM_PlainCurlPost(benchmark::State& state) {
  Sink sink;
  const std::string url = sink.url();
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(chunk().data()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(chunk().size()));
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("post failed");
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk().size()));
}

// The ETag digest alone: the floor under the presigned upload on a link faster than MD5.
void BM_MD5(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ob::sync::PresignedTransfer::md5Hex(chunk()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk().size()));
}

}  // namespace

BENCHMARK(BM_MD5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresignedUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCurlPost)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
