#pragma once
// The two faces through which other modules hold the HTTP client: completion forms
// (`NetworkServiceProtocol`, completions on the main queue) and blocking forms
// (`AsyncNetworkServiceProtocol`, the caller's thread waits). Each is a small type-erased core
// (the response type travels as a decoder) with the typed operations on top, so a test can
// stand in a fake by implementing the core alone.

#include <any>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "OBNetwork/Client/HTTPSession.h"
#include "OBNetwork/Context/OBNetworkContext.h"
#include "OBNetwork/Response/OBNetworkResponse.h"

namespace ob::network {

struct RequestDescription {
  std::string url;
  std::string method;
  Parameters parameters;
  ParameterEncoding encoding = ParameterEncoding::url;
  std::optional<HTTPHeaders> headers;
  std::optional<RequestOptions> options;
};

/// Turns a finished exchange into the caller's value; throws `HTTPClientError` when it cannot.
using AnyDecoder = std::function<std::any(const TaskOutcome&)>;
using DownloadDestinationFn = std::function<DownloadDestination(const std::filesystem::path&, const HTTPResponse&)>;
using ProgressFn = std::function<void(std::int64_t completed, std::int64_t expected)>;

template <class T>
std::any decodeResponseBody(const TaskOutcome& o) {
  bool empty = !o.data || o.data->empty();
  if (empty) {
    long status = o.response ? o.response->statusCode : 0;
    bool head = o.request && o.request->method == HTTPMethod::head;
    if constexpr (std::is_same_v<T, Empty>) {
      if (status == 204 || status == 205 || head) return T{};
    }
    throw HTTPClientError(HTTPClientError::Kind::inputDataNilOrZeroLength,
                          "Response could not be serialized, input data was nil or zero length.");
  }
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(o.data->begin(), o.data->end());
  } catch (const std::exception& e) {
    throw HTTPClientError(HTTPClientError::Kind::decodingFailed, std::string("The data couldn't be read: ") + e.what());
  }
  try {
    return j.get<T>();
  } catch (const std::exception& e) {
    throw HTTPClientError(HTTPClientError::Kind::decodingFailed,
                          std::string("The data couldn't be read because it isn't in the correct format: ") + e.what());
  }
}

template <class T>
OBNetworkResponse<T> typedResponse(OBNetworkResponse<std::any> r) {
  std::optional<T> value;
  if (r.data && r.data->has_value()) value = std::any_cast<T>(std::move(*r.data));
  return OBNetworkResponse<T>(std::move(value), std::move(r.metadata), std::move(r.error));
}

class NetworkServiceProtocol {
 public:
  virtual ~NetworkServiceProtocol() = default;
  virtual void dataRequest(RequestDescription described, AnyDecoder decoder,
                           std::function<void(OBNetworkResponse<std::any>)> completion) = 0;
  virtual void upload(const std::string& url, Bytes data, std::optional<HTTPHeaders> headers,
                      std::optional<RequestOptions> options, AnyDecoder decoder,
                      std::function<void(OBNetworkResponse<std::any>)> completion) = 0;
  virtual void download(const std::string& url, DownloadDestinationFn destination, std::optional<HTTPHeaders> headers,
                        std::optional<RequestOptions> options, ProgressFn progress,
                        std::function<void(OBNetworkResponse<std::filesystem::path>)> completion) = 0;

  template <class T>
  void request(const std::string& url, const std::string& method, Parameters parameters, ParameterEncoding encoding,
               std::optional<HTTPHeaders> headers, std::optional<RequestOptions> options,
               std::function<void(OBNetworkResponse<T>)> completion) {
    dataRequest({url, method, std::move(parameters), encoding, std::move(headers), std::move(options)},
                decodeResponseBody<T>,
                [completion = std::move(completion)](OBNetworkResponse<std::any> r) { completion(typedResponse<T>(std::move(r))); });
  }
  template <class T>
  void get(const std::string& url, Parameters parameters, std::optional<HTTPHeaders> headers,
           std::optional<RequestOptions> options, std::function<void(OBNetworkResponse<T>)> completion) {
    request<T>(url, HTTPMethod::get, std::move(parameters), ParameterEncoding::url, std::move(headers), std::move(options), std::move(completion));
  }
  template <class T>
  void post(const std::string& url, Parameters parameters, ParameterEncoding encoding, std::optional<HTTPHeaders> headers,
            std::optional<RequestOptions> options, std::function<void(OBNetworkResponse<T>)> completion) {
    request<T>(url, HTTPMethod::post, std::move(parameters), encoding, std::move(headers), std::move(options), std::move(completion));
  }
  template <class T>
  void put(const std::string& url, Parameters parameters, ParameterEncoding encoding, std::optional<HTTPHeaders> headers,
           std::optional<RequestOptions> options, std::function<void(OBNetworkResponse<T>)> completion) {
    request<T>(url, HTTPMethod::put, std::move(parameters), encoding, std::move(headers), std::move(options), std::move(completion));
  }
  template <class T>
  void patch(const std::string& url, Parameters parameters, ParameterEncoding encoding, std::optional<HTTPHeaders> headers,
             std::optional<RequestOptions> options, std::function<void(OBNetworkResponse<T>)> completion) {
    request<T>(url, HTTPMethod::patch, std::move(parameters), encoding, std::move(headers), std::move(options), std::move(completion));
  }
  template <class T>
  void del(const std::string& url, Parameters parameters, std::optional<HTTPHeaders> headers,
           std::optional<RequestOptions> options, std::function<void(OBNetworkResponse<T>)> completion) {
    request<T>(url, HTTPMethod::del, std::move(parameters), ParameterEncoding::url, std::move(headers), std::move(options), std::move(completion));
  }
  template <class T>
  void query(const std::string& url, Parameters parameters, ParameterEncoding encoding, std::optional<HTTPHeaders> headers,
             std::optional<RequestOptions> options, std::function<void(OBNetworkResponse<T>)> completion) {
    request<T>(url, HTTPMethod::query, std::move(parameters), encoding, std::move(headers), std::move(options), std::move(completion));
  }
  template <class T>
  void upload(const std::string& url, Bytes data, std::optional<HTTPHeaders> headers, std::optional<RequestOptions> options,
              std::function<void(OBNetworkResponse<T>)> completion) {
    upload(url, std::move(data), std::move(headers), std::move(options), decodeResponseBody<T>,
           [completion = std::move(completion)](OBNetworkResponse<std::any> r) { completion(typedResponse<T>(std::move(r))); });
  }
};

class AsyncNetworkServiceProtocol {
 public:
  virtual ~AsyncNetworkServiceProtocol() = default;
  virtual OBNetworkResponse<std::any> dataRequestAndWait(RequestDescription described, AnyDecoder decoder) = 0;
  virtual OBNetworkResponse<std::any> uploadAndWait(const std::string& url, Bytes data, std::optional<HTTPHeaders> headers,
                                                    std::optional<RequestOptions> options, AnyDecoder decoder) = 0;
  virtual OBNetworkResponse<std::filesystem::path> download(const std::string& url, DownloadDestinationFn destination,
                                                            std::optional<HTTPHeaders> headers,
                                                            std::optional<RequestOptions> options) = 0;

  template <class T>
  OBNetworkResponse<T> request(const std::string& url, const std::string& method, Parameters parameters = std::nullopt,
                               ParameterEncoding encoding = ParameterEncoding::url,
                               std::optional<HTTPHeaders> headers = std::nullopt,
                               std::optional<RequestOptions> options = std::nullopt) {
    return typedResponse<T>(dataRequestAndWait(
        {url, method, std::move(parameters), encoding, std::move(headers), std::move(options)}, decodeResponseBody<T>));
  }
  template <class T>
  OBNetworkResponse<T> get(const std::string& url, Parameters parameters = std::nullopt,
                           std::optional<HTTPHeaders> headers = std::nullopt, std::optional<RequestOptions> options = std::nullopt) {
    return request<T>(url, HTTPMethod::get, std::move(parameters), ParameterEncoding::url, std::move(headers), std::move(options));
  }
  template <class T>
  OBNetworkResponse<T> post(const std::string& url, Parameters parameters = std::nullopt,
                            ParameterEncoding encoding = ParameterEncoding::url, std::optional<HTTPHeaders> headers = std::nullopt,
                            std::optional<RequestOptions> options = std::nullopt) {
    return request<T>(url, HTTPMethod::post, std::move(parameters), encoding, std::move(headers), std::move(options));
  }
  template <class T>
  OBNetworkResponse<T> put(const std::string& url, Parameters parameters = std::nullopt,
                           ParameterEncoding encoding = ParameterEncoding::url, std::optional<HTTPHeaders> headers = std::nullopt,
                           std::optional<RequestOptions> options = std::nullopt) {
    return request<T>(url, HTTPMethod::put, std::move(parameters), encoding, std::move(headers), std::move(options));
  }
  template <class T>
  OBNetworkResponse<T> patch(const std::string& url, Parameters parameters = std::nullopt,
                             ParameterEncoding encoding = ParameterEncoding::url, std::optional<HTTPHeaders> headers = std::nullopt,
                             std::optional<RequestOptions> options = std::nullopt) {
    return request<T>(url, HTTPMethod::patch, std::move(parameters), encoding, std::move(headers), std::move(options));
  }
  template <class T>
  OBNetworkResponse<T> del(const std::string& url, Parameters parameters = std::nullopt,
                           std::optional<HTTPHeaders> headers = std::nullopt, std::optional<RequestOptions> options = std::nullopt) {
    return request<T>(url, HTTPMethod::del, std::move(parameters), ParameterEncoding::url, std::move(headers), std::move(options));
  }
  template <class T>
  OBNetworkResponse<T> query(const std::string& url, Parameters parameters = std::nullopt,
                             ParameterEncoding encoding = ParameterEncoding::url, std::optional<HTTPHeaders> headers = std::nullopt,
                             std::optional<RequestOptions> options = std::nullopt) {
    return request<T>(url, HTTPMethod::query, std::move(parameters), encoding, std::move(headers), std::move(options));
  }
  template <class T>
  OBNetworkResponse<T> upload(const std::string& url, Bytes data, std::optional<HTTPHeaders> headers = std::nullopt,
                              std::optional<RequestOptions> options = std::nullopt) {
    return typedResponse<T>(uploadAndWait(url, std::move(data), std::move(headers), std::move(options), decodeResponseBody<T>));
  }
};

}  // namespace ob::network
