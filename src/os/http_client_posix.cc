// libcurl behind HttpClient. One easy handle per client keeps the connection cache, and one share
// handle per client holds its cookie jar (in memory only); each send() resets the options, which
// keeps both. CURLOPT_COOKIEFILE "" switches the cookie engine on for each transfer and is
// cleared again after it: curl_easy_reset of libcurl 7.88 drops the list of cookie files that
// option builds without freeing it, and clearing it throws the cookies away unless a share
// holds them.
#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "os/http_client.h"
#include "util/proxy_env.h"

namespace murn {
namespace {

std::string envAny(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v && *v) return v;
  if (const char* v = std::getenv(lower); v && *v) return v;
  return "";
}

ProxyEnv proxyEnvironment() {
  return {envAny("HTTP_PROXY", "http_proxy"), envAny("HTTPS_PROXY", "https_proxy"),
          envAny("NO_PROXY", "no_proxy")};
}

struct Transfer {
  const HttpRequest* req;
  HttpResponse* resp;
  CURL* curl;
  int64_t received = 0;
  bool tooLarge = false;
  bool stoppedByCaller = false;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->resp->headers.clear();  // a new response of a redirect chain
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    t->resp->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (uint64_t(t->received) + len > t->req->maxBody) {
    t->tooLarge = true;
    return 0;
  }
  t->received += int64_t(len);
  if (t->req->onChunk) {
    curl_off_t total = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    if (!t->req->onChunk(std::string_view(data, len), t->received, total)) {
      t->stoppedByCaller = true;
      return 0;
    }
  } else {
    t->resp->body.append(data, len);
  }
  return len;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpClient::Impl {
  CURL* curl = nullptr;
  CURLSH* cookies = nullptr;  // the client's cookie jar; outlives every use by `curl`
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
    if (cookies) curl_share_cleanup(cookies);
  }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& req) {
  globalInit();
  if (!impl_) impl_ = std::make_unique<Impl>();
  if (!impl_->cookies) {
    impl_->cookies = curl_share_init();
    if (!impl_->cookies ||
        curl_share_setopt(impl_->cookies, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
      return fail("curl_share_init failed");
    }
  }
  if (!impl_->curl) {
    impl_->curl = curl_easy_init();
    if (!impl_->curl) return fail("curl_easy_init failed");
  }
  CURL* c = impl_->curl;
  curl_easy_reset(c);

  HttpResponse resp;
  Transfer t{&req, &resp, c};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(req.timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SHARE, impl_->cookies);
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // the cookie engine, on the shared jar
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // The proxy is always set explicitly so curl never reads the environment itself (it ignores
  // the upper-case HTTP_PROXY and proxies loopback).
  std::string proxy = req.proxy.empty() ? proxyForUrl(proxyEnvironment(), req.url) : req.proxy;
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());

  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
  }
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) {
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    headers = curl_slist_append(headers, line.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, nullptr);  // frees the list; the jar stays in the share

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  resp.status = int(status);
  char* effective = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    resp.finalURL = effective;
  }
  if (t.stoppedByCaller) return resp;
  if (t.tooLarge) {
    return fail("response body exceeds " + std::to_string(req.maxBody) + " bytes");
  }
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return fail(text, long(rc));
  }
  return resp;
}

}  // namespace murn
