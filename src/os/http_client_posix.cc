// libcurl behind HttpClient. One easy handle per client keeps the connection cache, and one share
// handle per client holds its cookie jar (in memory only); each send() resets the options, which
// keeps both. CURLOPT_COOKIEFILE "" switches the cookie engine on for each transfer and is
// cleared again after it: curl_easy_reset of libcurl 7.88 drops the list of cookie files that
// option builds without freeing it, and clearing it throws the cookies away unless a share
// holds them.
//
// The library is loaded on the first request, not when the program starts: libcurl brings about
// thirty libraries of its own (TLS, HTTP/2, IDN, Kerberos, LDAP, SSH), whose loading took some
// 25 ms of every start and 6 MB of resident memory, while many runs of the program send no request
// for a long time or never.
#include <curl/curl.h>
#include <dlfcn.h>

#include <string>
#include <type_traits>

#include "os/http_client.h"
#include "util/strings.h"

namespace murn {
namespace {

// The functions of libcurl this client calls, found in the library loaded at run time.
struct CurlLib {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
};

// Loads libcurl and initialises it once for the process; never unloaded. The error names what
// failed (the loader's text) and is the same on every later call.
Result<const CurlLib*> curlLib() {
  static const Result<const CurlLib*> lib = []() -> Result<const CurlLib*> {
    void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!h) return fail(std::string("libcurl: ") + ::dlerror());
    static CurlLib c;
    const char* missing = nullptr;
    auto find = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
      if (!fn && !missing) missing = name;
    };
    find(c.global_init, "curl_global_init");
    find(c.easy_init, "curl_easy_init");
    find(c.easy_reset, "curl_easy_reset");
    find(c.easy_cleanup, "curl_easy_cleanup");
    find(c.easy_setopt, "curl_easy_setopt");
    find(c.easy_getinfo, "curl_easy_getinfo");
    find(c.easy_perform, "curl_easy_perform");
    find(c.easy_strerror, "curl_easy_strerror");
    find(c.slist_append, "curl_slist_append");
    find(c.slist_free_all, "curl_slist_free_all");
    find(c.share_init, "curl_share_init");
    find(c.share_setopt, "curl_share_setopt");
    find(c.share_cleanup, "curl_share_cleanup");
    if (missing) return fail(std::string("libcurl: no ") + missing);
    if (CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
      return fail("curl_global_init failed", long(rc));
    return &c;
  }();
  return lib;
}

struct Transfer {
  const CurlLib* lib;
  const HttpRequest* req;
  HttpResponse* resp;
  CURL* curl;
  int64_t received = 0;
  int headStatus = 0;  // of the head being read
  bool headDelivered = false;
  bool tooLarge = false;
  bool stoppedByCaller = false;
  // The stall limit: the bytes moved so far (both ways) and when they last grew.
  curl_off_t moved = 0;
  std::chrono::steady_clock::time_point movedAt = std::chrono::steady_clock::now();
  bool stalled = false;
};

// libcurl's progress report, at least once a second: ends a transfer that has moved no byte for
// longer than its stall limit.
int onProgress(void* user, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow) {
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  if (dlNow + ulNow != t->moved) {
    t->moved = dlNow + ulNow;
    t->movedAt = now;
    return 0;
  }
  if (now - t->movedAt <= t->req->stallLimit) return 0;
  t->stalled = true;
  return 1;
}

// Hands the final head to the caller once; false when the caller wants no body.
bool deliverHead(Transfer* t) {
  if (t->headDelivered) return true;
  t->headDelivered = true;
  t->resp->status = t->headStatus;
  char* effective = nullptr;
  if (t->lib->easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    t->resp->finalURL = effective;
  }
  if (t->req->onHead && !t->req->onHead(*t->resp)) {
    t->stoppedByCaller = true;
    return false;
  }
  return true;
}

// Whether the head just read is the answer itself: not an interim 1xx, and not a redirect that
// libcurl goes on to follow (it skips such a body without handing it over).
bool finalHead(const Transfer& t) {
  if (t.headStatus < 200) return false;
  bool redirect = t.headStatus >= 300 && t.headStatus < 400 && t.headStatus != 304;
  return !(redirect && !t.resp->header("Location").empty());
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->resp->headers.clear();  // a new response of a redirect chain
    t->headStatus = 0;
    if (size_t space = line.find(' '); space != std::string_view::npos) {
      std::string_view code = line.substr(space + 1, 3);
      for (char c : code) {
        if (c < '0' || c > '9') break;
        t->headStatus = t->headStatus * 10 + (c - '0');
      }
    }
  } else if (line.empty()) {
    if (finalHead(*t) && !deliverHead(t)) return 0;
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
  if (!deliverHead(t)) return 0;
  if (uint64_t(t->received) + len > t->req->maxBody) {
    t->tooLarge = true;
    return 0;
  }
  t->received += int64_t(len);
  if (t->req->onChunk) {
    curl_off_t total = -1;
    t->lib->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    if (!t->req->onChunk(std::string_view(data, len), t->received, total)) {
      t->stoppedByCaller = true;
      return 0;
    }
  } else {
    t->resp->body.append(data, len);
  }
  return len;
}

// Sets the options of one transfer of `req` on `c`, which was reset: where it goes and how, how
// far it follows redirects, the client's cookie jar `cookies`, and the callbacks that fill `t`;
// libcurl's message of a failure goes to `errbuf`. The request's headers are set apart.
void setOptions(const CurlLib& lib, CURL* c, CURLSH* cookies, const HttpRequest& req, Transfer& t,
                char* errbuf) {
  lib.easy_setopt(c, CURLOPT_URL, req.url.c_str());
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // An https request never follows a redirect down to plain http.
  bool secure =
      req.url.size() >= 6 && equalsNoCase(std::string_view(req.url).substr(0, 6), "https:");
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, long(req.timeout.count()));
  if (req.stallLimit.count() > 0) {
    lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    lib.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  lib.easy_setopt(c, CURLOPT_SHARE, cookies);
  lib.easy_setopt(c, CURLOPT_COOKIEFILE, "");  // the cookie engine, on the shared jar
  // A proxy's answer to CONNECT is not the answer to the request.
  lib.easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  lib.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // The proxy is always set explicitly so curl never reads the environment itself (it ignores
  // the upper-case HTTP_PROXY and proxies loopback). libcurl keeps its own copy of the text.
  std::string proxy = requestProxy(req);
  lib.easy_setopt(c, CURLOPT_PROXY, proxy.c_str());

  if (req.method == "GET") {
    lib.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    lib.easy_setopt(c, CURLOPT_POST, 1L);
  } else if (req.method == "HEAD") {
    lib.easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    lib.easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
    lib.easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
  }
}

// What a transfer that libcurl ended with `rc` (its message in `errbuf`) gives the caller: its
// response in *t.resp, or the failure.
Status transferOutcome(Transfer& t, CURLcode rc, const char* errbuf) {
  if (t.stoppedByCaller) return {};
  if (rc == CURLE_OK && !t.headDelivered) {
    // A head libcurl did not go on from after all: it is the answer.
    long status = 0;
    t.lib->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    t.headStatus = int(status);
    if (!deliverHead(&t)) return {};
  }
  if (t.stalled) {
    return fail("no data for " + std::to_string(t.req->stallLimit.count()) + " ms",
                long(CURLE_OPERATION_TIMEDOUT));
  }
  if (t.tooLarge) {
    return fail("response body exceeds " + std::to_string(t.req->maxBody) + " bytes");
  }
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? errbuf : t.lib->easy_strerror(rc);
    return fail(text, long(rc));
  }
  return {};
}

}  // namespace

struct HttpClient::Impl {
  const CurlLib* lib = nullptr;  // set together with curl and cookies
  CURL* curl = nullptr;
  CURLSH* cookies = nullptr;  // the client's cookie jar; outlives every use by `curl`
  ~Impl() {
    if (curl) lib->easy_cleanup(curl);
    if (cookies) lib->share_cleanup(cookies);
  }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& req) {
  const CurlLib& lib = *TRY(curlLib());
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->lib = &lib;
  if (!impl_->cookies) {
    impl_->cookies = lib.share_init();
    if (!impl_->cookies ||
        lib.share_setopt(impl_->cookies, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
      return fail("curl_share_init failed");
    }
  }
  if (!impl_->curl) {
    impl_->curl = lib.easy_init();
    if (!impl_->curl) return fail("curl_easy_init failed");
  }
  CURL* c = impl_->curl;
  lib.easy_reset(c);

  HttpResponse resp;
  Transfer t{&lib, &req, &resp, c};
  char errbuf[CURL_ERROR_SIZE] = {0};
  setOptions(lib, c, impl_->cookies, req, t, errbuf);
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) {
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    headers = lib.slist_append(headers, line.c_str());
  }
  lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = lib.easy_perform(c);
  lib.slist_free_all(headers);
  lib.easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  lib.easy_setopt(c, CURLOPT_COOKIEFILE, nullptr);  // frees the list; the jar stays in the share
  TRY(transferOutcome(t, rc, errbuf));
  return resp;
}

}  // namespace murn
