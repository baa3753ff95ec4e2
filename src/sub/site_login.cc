#include "sub/site_login.h"

#include <chrono>
#include <limits>
#include <optional>

#include "util/json_text.h"
#include "version.h"

namespace murn {
namespace {

constexpr size_t maxErrBody = 64 * 1024;
constexpr size_t maxAccountBody = 1024 * 1024;
constexpr auto siteTimeout = std::chrono::seconds(20);
constexpr const char* accountUnreadable = "не удалось прочитать данные кабинета";
constexpr const char* accountTooDeep =
    "не удалось прочитать данные кабинета: в ответе сайта слишком глубокая вложенность";

// A request whose body is kept up to `cap` bytes; the transfer stops there.
HttpRequest cappedRequest(std::string url, std::string& body, size_t cap) {
  HttpRequest req;
  req.url = std::move(url);
  req.timeout = siteTimeout;
  req.maxBody = std::numeric_limits<uint64_t>::max();
  req.onChunk = [&body, cap](std::string_view piece, int64_t, int64_t) {
    body.append(piece.substr(0, cap - body.size()));
    return body.size() < cap;
  };
  return req;
}

std::string errorMember(std::string_view body) {
  auto j = parseFirstJson(body.substr(0, maxErrBody));
  if (!j || !j->is_object()) return "";
  auto it = j->find("error");
  return it != j->end() && it->is_string() ? it->get<std::string>() : "";
}

// The account data: {"subscription": {"active": bool, "connectUrl": text|null} | null}. A member
// of the wrong JSON type makes the whole body unreadable; unknown members are ignored.
Result<std::string> connectUrlOf(std::string_view body) {
  const Error unreadable{accountUnreadable};
  const Error noSub{"У аккаунта нет активной подписки. Оформите её на сайте.", 0,
                    ErrorKind::noSubscription};
  JsonRead j = readFirstJson(body);
  if (!j && j.error() == JsonRefusal::tooDeep) return fail(accountTooDeep);
  if (!j || !(j->is_object() || j->is_null())) return std::unexpected(unreadable);
  if (j->is_null()) return std::unexpected(noSub);
  auto sub = j->find("subscription");
  if (sub == j->end() || sub->is_null()) return std::unexpected(noSub);
  if (!sub->is_object()) return std::unexpected(unreadable);
  if (auto active = sub->find("active");
      active != sub->end() && !active->is_null() && !active->is_boolean()) {
    return std::unexpected(unreadable);
  }
  auto url = sub->find("connectUrl");
  if (url == sub->end() || url->is_null()) return std::unexpected(noSub);
  if (!url->is_string()) return std::unexpected(unreadable);
  std::string link = url->get<std::string>();
  if (link.empty()) return std::unexpected(noSub);
  return link;
}

}  // namespace

std::string readErr(const HttpResponse& resp) {
  return errorMember(resp.body);
}

Result<std::string> loginSite(const std::string& siteBase, const std::string& email,
                              const std::string& password) {
  HttpClient client;  // its cookie jar lives for this call only

  OJson creds = OJson::object();
  creds["email"] = email;
  creds["password"] = password;
  std::string errBody;
  HttpRequest login = cappedRequest(siteBase + "/api/auth/login", errBody, maxErrBody);
  login.method = "POST";
  login.body = compactJson(creds);
  login.headers = {{"Content-Type", "application/json"},
                   {"X-Requested-With", "murn"},
                   {"User-Agent", userAgent}};
  // The answer counts from its head on: a body that breaks off is read as far as it came, and its
  // "error" text, like any that does not decode, is then simply not there.
  std::optional<HttpResponse> signedIn;
  login.onHead = [&](const HttpResponse& head) {
    signedIn = head;
    return true;
  };
  if (auto sent = client.send(login); !signedIn) {
    if (!sent) return fail("сайт недоступен: " + sent.error().text);
    signedIn = std::move(*sent);
  }
  signedIn->body = std::move(errBody);
  std::string siteError = readErr(*signedIn);

  if (signedIn->status != 200) {
    if (!siteError.empty()) return fail(siteError);
    return fail("ошибка входа (HTTP " + std::to_string(signedIn->status) + ")");
  }

  std::string accountBody;
  HttpRequest me = cappedRequest(siteBase + "/api/me", accountBody, maxAccountBody);
  me.headers = {{"User-Agent", userAgent}};
  bool answered = false;
  me.onHead = [&](const HttpResponse&) {
    answered = true;
    return true;
  };
  if (auto got = client.send(me); !got) {  // the body arrives in accountBody
    // No answer: the client's own text. An answer whose body broke off cannot be read.
    if (!answered) return std::unexpected(got.error());
    return fail(accountUnreadable);
  }
  return connectUrlOf(accountBody);
}

}  // namespace murn
