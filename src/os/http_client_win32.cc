// WinHTTP behind HttpClient. Sessions never use the system proxy: a direct one is opened with
// WINHTTP_ACCESS_TYPE_NO_PROXY, and the proxy of the environment or of the request gets a named
// session of its own. WinHTTP time-outs are per operation, so each operation
// gets what is left of the request's overall deadline.
#include "os/win32_api.h"
// after win32_api.h
#include <winhttp.h>

#include <charconv>
#include <chrono>
#include <map>

#include "os/http_client.h"
#include "util/proxy_env.h"

namespace murn {
namespace {

using Clock = std::chrono::steady_clock;

std::wstring wide(std::string_view s) {
  return u16(s).value_or(std::wstring());
}

// WinHTTP's description of its error, from its message table; a short English text of our own
// where the table is missing (as under some Wine versions).
std::string errorText(DWORD code) {
  std::string text = systemText(code, GetModuleHandleW(L"winhttp.dll"));
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  if (!text.empty()) return text;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "The redirection failed";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred";
    case ERROR_WINHTTP_INVALID_URL:
      return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "The URL does not use a recognized protocol";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server returned an invalid or unrecognized response";
    default:
      return "WinHTTP error " + std::to_string(code);
  }
}

std::unexpected<Error> lastError() {
  DWORD code = GetLastError();
  return fail(errorText(code), long(code));
}

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// Milliseconds left until `deadline`, at least 1 while any is left; 0 when it has passed.
int leftMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return int(std::min<int64_t>(left.count(), 0x7fffffff));
}

// The wait one step of `req` may take: what is left until `deadline`, at most its stall limit.
int stepMs(Clock::time_point deadline, const HttpRequest& req) {
  int ms = leftMs(deadline);
  if (ms > 0 && req.stallLimit.count() > 0) {
    ms = int(std::min<int64_t>(ms, std::max<int64_t>(1, req.stallLimit.count())));
  }
  return ms;
}

bool applyTimeouts(HINTERNET request, int ms) {
  DWORD v = DWORD(ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &v, sizeof v);
  return WinHttpSetTimeouts(request, ms, ms, ms, ms);
}

std::unexpected<Error> timedOut() {
  return fail(errorText(ERROR_WINHTTP_TIMEOUT), long(ERROR_WINHTTP_TIMEOUT));
}

std::wstring queryString(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  buf.resize(size / sizeof(wchar_t));
  return buf;
}

// `bytes` is whole, valid UTF-8.
bool validUtf8(const std::string& bytes) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()),
                             nullptr, 0) > 0;
}

// A header value as text. WinHTTP hands header bytes over widened one by one (as Latin-1; Wine
// goes through the ANSI code page instead), while servers send UTF-8 in some values, such as a
// subscription's raw "Profile-Title". The bytes are taken back and read as UTF-8 when they are
// valid UTF-8; a value that is not (true Latin-1 text) stays as WinHTTP read it.
std::string headerValueText(std::wstring_view value) {
  bool ascii = true, narrow = true;
  for (wchar_t c : value) {
    ascii = ascii && c < 0x80;
    narrow = narrow && c <= 0xFF;
  }
  if (ascii) return u8(value);
  std::string bytes;
  if (narrow) {
    for (wchar_t c : value) bytes += char(c);
  } else {
    BOOL lost = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, value.data(), int(value.size()),
                                nullptr, 0, nullptr, &lost);
    if (n <= 0 || lost) return u8(value);
    bytes.resize(size_t(n));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, value.data(), int(value.size()), bytes.data(),
                        n, nullptr, &lost);
    if (lost) return u8(value);
  }
  return validUtf8(bytes) ? bytes : u8(value);
}

void parseRawHeaders(std::wstring_view raw, HttpResponse& resp) {
  size_t pos = raw.find(L"\r\n");  // skip the status line
  while (pos != std::wstring_view::npos && pos + 2 < raw.size()) {
    size_t start = pos + 2;
    pos = raw.find(L"\r\n", start);
    std::wstring_view line =
        raw.substr(start, pos == std::wstring_view::npos ? std::wstring_view::npos : pos - start);
    size_t colon = line.find(L':');
    if (colon == std::wstring_view::npos) continue;
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == L' ' || line[v] == L'\t')) ++v;
    resp.headers.emplace_back(u8(line.substr(0, colon)), headerValueText(line.substr(v)));
  }
}

// `location` (absolute, scheme-relative, host-relative or path-relative) read against `base`.
std::string resolveLocation(const std::string& base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  size_t schemeEnd = base.find("://");
  if (schemeEnd == std::string::npos) return std::string(location);
  if (location.starts_with("//")) return base.substr(0, schemeEnd + 1) + std::string(location);
  size_t pathStart = base.find('/', schemeEnd + 3);
  std::string origin = base.substr(0, pathStart);
  if (location.starts_with("/")) return origin + std::string(location);
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + std::string(location);
}

void CALLBACK onRedirect(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_REDIRECT || !context || !info) return;
  std::wstring_view url(static_cast<const wchar_t*>(info), length);
  if (size_t nul = url.find(L'\0'); nul != std::wstring_view::npos) url = url.substr(0, nul);
  auto* current = reinterpret_cast<std::string*>(context);
  *current = resolveLocation(*current, u8(url));
}

// Opens `connect` to the host of `req.url` in `session`, and `request` for its method and path
// (the fragment is not sent).
Status openRequest(HINTERNET session, const HttpRequest& req, Handle& connect, Handle& request) {
  std::wstring url = wide(req.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = DWORD(-1);
  parts.dwHostNameLength = DWORD(-1);
  parts.dwUrlPathLength = DWORD(-1);
  parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts)) return lastError();
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return fail(errorText(ERROR_WINHTTP_UNRECOGNIZED_SCHEME),
                long(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (size_t hash = path.find(L'#'); hash != std::wstring::npos) path.resize(hash);
  if (path.empty()) path = L"/";

  connect.h = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
  if (!connect.h) return lastError();
  std::wstring method = wide(req.method);
  request.h = WinHttpOpenRequest(connect.h, method.c_str(), path.c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  if (!request.h) return lastError();
  return {};
}

// At most 10 redirects, each one's target written to `finalUrl` (which outlives `request`) for
// finalURL where WINHTTP_OPTION_URL is not answered (Wine). An https request never follows a
// redirect down to plain http: the redirect itself is the response then.
void setRedirectRules(HINTERNET request, std::string* finalUrl) {
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(finalUrl);
  WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(request, onRedirect, WINHTTP_CALLBACK_FLAG_REDIRECT, 0);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  DWORD maxRedirects = 10;
  WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &maxRedirects,
                   sizeof maxRedirects);
}

Status addHeaders(HINTERNET request, const HttpRequest& req) {
  std::wstring headers;
  for (const auto& [k, v] : req.headers) headers += wide(k) + L": " + wide(v) + L"\r\n";
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(request, headers.c_str(), DWORD(headers.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return lastError();
  }
  return {};
}

// Sends the request with its body and waits for the response's head, within what is left until
// `deadline`.
Status sendAndReceive(HINTERNET request, const HttpRequest& req, Clock::time_point deadline) {
  int ms = stepMs(deadline, req);
  if (ms == 0 || !applyTimeouts(request, ms)) return timedOut();
  void* body = req.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.body.data());
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, DWORD(req.body.size()),
                          DWORD(req.body.size()), 0)) {
    return lastError();
  }
  if (!WinHttpReceiveResponse(request, nullptr)) return lastError();
  if (leftMs(deadline) == 0) return timedOut();
  return {};
}

// The response's status, headers and final URL: WinHTTP's own, or `finalUrl` where it gives none.
Result<HttpResponse> readHead(HINTERNET request, const std::string& finalUrl) {
  HttpResponse resp;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return lastError();
  }
  resp.status = int(status);
  parseRawHeaders(queryString(request, WINHTTP_QUERY_RAW_HEADERS_CRLF), resp);
  resp.finalURL = finalUrl;
  std::wstring final(8192, L'\0');
  DWORD cap = DWORD(final.size() * sizeof(wchar_t));
  if (WinHttpQueryOption(request, WINHTTP_OPTION_URL, final.data(), &cap) && final[0]) {
    final.resize(wcsnlen(final.data(), final.size()));
    resp.finalURL = u8(final);
  }
  return resp;
}

// The body's length as its Content-Length announces it; -1 without one that is a number.
int64_t announcedLength(const HttpResponse& resp) {
  std::string len = resp.header("Content-Length");
  if (len.empty()) return -1;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), n);
  return ec == std::errc() && end == len.data() + len.size() ? n : -1;
}

// Reads the body into resp.body, or hands it to req.onChunk piece by piece until that declines
// it, each read within what is left until `deadline`. `total` is the announced length (-1: none).
Status readBody(HINTERNET request, const HttpRequest& req, Clock::time_point deadline,
                int64_t total, HttpResponse& resp) {
  int64_t received = 0;
  std::string buf;
  while (true) {
    int ms = stepMs(deadline, req);
    if (ms == 0 || !applyTimeouts(request, ms)) return timedOut();
    DWORD avail = 0;
    if (!WinHttpQueryDataAvailable(request, &avail)) return lastError();
    if (avail == 0) break;
    buf.resize(avail);
    DWORD got = 0;
    if (!WinHttpReadData(request, buf.data(), avail, &got)) return lastError();
    if (got == 0) break;
    if (uint64_t(received) + got > req.maxBody) {
      return fail("response body exceeds " + std::to_string(req.maxBody) + " bytes");
    }
    received += got;
    std::string_view piece(buf.data(), got);
    if (req.onChunk) {
      if (!req.onChunk(piece, received, total)) return {};
    } else {
      resp.body.append(piece);
    }
  }
  // A body that breaks off ends the reads like a whole one (so under Wine): shorter than its
  // announced length, it is a broken connection. 204 and 304 answers announce no body of theirs.
  if (total >= 0 && received < total && resp.status != 204 && resp.status != 304) {
    return fail(errorText(ERROR_WINHTTP_CONNECTION_ERROR), long(ERROR_WINHTTP_CONNECTION_ERROR));
  }
  return {};
}

}  // namespace

// One WinHTTP session per proxy this client has used ("" = direct); each session keeps its own
// cookies. The proxy is fixed when a session is opened, which is what WinHTTP (and Wine's
// WinHTTP, which ignores a proxy set on a request handle) honours everywhere.
struct HttpClient::Impl {
  std::map<std::string, HINTERNET> sessions;
  ~Impl() {
    for (auto& [proxy, session] : sessions) WinHttpCloseHandle(session);
  }

  HINTERNET session(const std::string& proxy) {
    if (auto it = sessions.find(proxy); it != sessions.end()) return it->second;
    HINTERNET s;
    if (proxy.empty()) {
      s = WinHttpOpen(L"MURN", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, 0);
    } else {
      std::wstring name = wide(proxy);
      s = WinHttpOpen(L"MURN", WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(),
                      WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (s) sessions.emplace(proxy, s);
    return s;
  }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& req) {
  const auto deadline = Clock::now() + req.timeout;
  if (!impl_) impl_ = std::make_unique<Impl>();
  std::string proxy = requestProxy(req);
  if (proxy.find("://") != std::string::npos) {
    // WinHTTP speaks to HTTP proxies only; a SOCKS or TLS proxy is named to the user, never gone
    // around.
    return fail(httpProxyOnlyText(requestProxyVariable(req), proxy));
  }
  HINTERNET session = impl_->session(proxy);
  if (!session) return lastError();

  std::string finalUrl = req.url;  // where redirects lead
  Handle connect;
  Handle request;
  TRY(openRequest(session, req, connect, request));
  setRedirectRules(request.h, &finalUrl);
  TRY(addHeaders(request.h, req));
  TRY(sendAndReceive(request.h, req, deadline));
  HttpResponse resp = TRY(readHead(request.h, finalUrl));
  int64_t total = announcedLength(resp);
  // Dropping the request handle unread closes the connection.
  if (req.onHead && !req.onHead(resp)) return resp;
  if (req.method == "HEAD") return resp;
  TRY(readBody(request.h, req, deadline, total, resp));
  return resp;
}

}  // namespace murn
