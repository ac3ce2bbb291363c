#include "OBNetwork/Client/CurlEngine.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace ob::network {

namespace {

struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

}  // namespace

struct CurlEngine::Transfer {
  CurlJob job;
  std::function<void(CurlResult)> completion;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string body;
  CurlResult result;
  HTTPResponse response;
  std::FILE* file = nullptr;
  bool writeFailed = false;
  char errorBuffer[CURL_ERROR_SIZE] = {0};

  ~Transfer() {
    if (headerList) curl_slist_free_all(headerList);
    if (file) std::fclose(file);
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line (after 100 Continue, for example) starts a new header block.
      t->response.headers = HTTPHeaders();
      auto sp = line.find(' ');
      if (sp != std::string::npos) t->response.statusCode = std::strtol(line.c_str() + sp + 1, nullptr, 10);
      return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string::npos && colon > 0) t->response.headers.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return size * count;
  }

  static size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    t->result.bodyBytes += n;
    if (t->job.toFile) {
      if (t->file && std::fwrite(data, 1, n, t->file) != n) {
        t->writeFailed = true;
        return 0;
      }
      std::size_t keep = std::min(n, t->job.keepBytes > t->result.data.size() ? t->job.keepBytes - t->result.data.size() : 0);
      t->result.data.insert(t->result.data.end(), data, data + keep);
    } else {
      t->result.data.insert(t->result.data.end(), data, data + n);
    }
    return n;
  }

  static int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->job.progress && dlNow > 0) t->job.progress(dlNow, dlTotal);
    return 0;
  }
};

CurlEngine& CurlEngine::shared() {
  static CurlEngine* engine = new CurlEngine();  // lives to the end of the process
  return *engine;
}

CurlEngine::CurlEngine() {
  static GlobalInit init;
  multi_ = curl_multi_init();
  worker_ = std::thread([this] { run(); });
}

CurlEngine::~CurlEngine() {
  {
    std::lock_guard g(lock_);
    stopping_ = true;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  if (worker_.joinable()) worker_.join();
  for (void* h : idleHandles_) curl_easy_cleanup(static_cast<CURL*>(h));
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void CurlEngine::submit(CurlJob job, std::function<void(CurlResult)> completion) {
  auto t = std::make_unique<Transfer>();
  t->job = std::move(job);
  t->completion = std::move(completion);
  {
    std::lock_guard g(lock_);
    incoming_.push_back(std::move(t));
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void CurlEngine::start(std::unique_ptr<Transfer> owned) {
  Transfer* t = owned.get();
  CURL* easy = nullptr;
  if (!idleHandles_.empty()) {
    easy = static_cast<CURL*>(idleHandles_.back());
    idleHandles_.pop_back();
    curl_easy_reset(easy);
  } else {
    easy = curl_easy_init();
  }
  t->easy = easy;
  const HTTPRequest& r = t->job.request;

  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
  if (t->job.progress) {
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t);
  }

  // Idle time-out: give up when less than one byte a second arrives for that long.
  long idle = std::max(1L, static_cast<long>(t->job.idleTimeoutSeconds + 0.5));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idle);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t->job.idleTimeoutSeconds * 1000));
  if (t->job.totalTimeoutSeconds > 0)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(t->job.totalTimeoutSeconds * 1000)));

  if (r.method == HTTPMethod::get && !r.body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (r.method == HTTPMethod::head) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (r.method == HTTPMethod::post || r.body) {
      t->body.assign(r.body ? reinterpret_cast<const char*>(r.body->data()) : "", r.body ? r.body->size() : 0);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->body.data());
    }
    if (r.method != HTTPMethod::post) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  bool hasAccept = false, hasContentType = false;
  for (const auto& [name, value] : r.headers.fields()) {
    if (equalsIgnoringCase(name, "Accept-Encoding")) {
      // Handing the value to libcurl makes it decode what it advertised.
      curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, value.c_str());
      continue;
    }
    if (equalsIgnoringCase(name, "Accept")) hasAccept = true;
    if (equalsIgnoringCase(name, "Content-Type")) hasContentType = true;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->headerList = curl_slist_append(t->headerList, line.c_str());
  }
  // libcurl adds fields of its own that the caller did not ask for; remove them.
  if (!hasAccept) t->headerList = curl_slist_append(t->headerList, "Accept:");
  if (!hasContentType) t->headerList = curl_slist_append(t->headerList, "Content-Type:");
  t->headerList = curl_slist_append(t->headerList, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headerList);

  if (t->job.toFile) {
    t->file = std::fopen(t->job.toFile->c_str(), "wb");
    if (!t->file) {
      CurlResult res;
      res.curlCode = CURLE_WRITE_ERROR;
      res.errorText = "Could not create the download file";
      idleHandles_.push_back(easy);
      auto completion = std::move(t->completion);
      owned.reset();
      completion(std::move(res));
      return;
    }
  }
  curl_multi_add_handle(static_cast<CURLM*>(multi_), easy);
  owned.release();  // owned by the multi handle until it is done
}

void CurlEngine::run() {
  CURLM* multi = static_cast<CURLM*>(multi_);
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
  for (;;) {
    std::deque<std::unique_ptr<Transfer>> fresh;
    {
      std::lock_guard g(lock_);
      if (stopping_) break;
      fresh.swap(incoming_);
    }
    for (auto& t : fresh) start(std::move(t));
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      Transfer* raw = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
      std::unique_ptr<Transfer> t(raw);
      CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi, easy);
      if (t->file) {
        if (std::fclose(t->file) != 0 && code == CURLE_OK) code = CURLE_WRITE_ERROR;
        t->file = nullptr;
      }
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      char* effective = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
      CurlResult res = std::move(t->result);
      res.curlCode = code;
      if (code != CURLE_OK)
        res.errorText = t->errorBuffer[0] ? std::string(t->errorBuffer) : std::string(curl_easy_strerror(code));
      if (status > 0) {
        t->response.statusCode = status;
        t->response.url = effective ? effective : t->job.request.url;
        res.response = std::move(t->response);
      }
      idleHandles_.push_back(easy);
      auto completion = std::move(t->completion);
      t.reset();
      completion(std::move(res));
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace ob::network
