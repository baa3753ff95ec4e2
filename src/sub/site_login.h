// Sign-in to the service's site: e-mail and password in, the account's subscription link out.
// Blocking network I/O on the calling thread; takes no lock. The password is sent once and kept
// nowhere. Each call uses a client of its own, so its cookies live only as long as the call.
#pragma once

#include <string>

#include "os/http_client.h"
#include "util/result.h"

namespace murn {

// POSTs {"email","password"} to siteBase + "/api/auth/login", then GETs siteBase + "/api/me" in
// the same cookie session and returns subscription.connectUrl. A sign-in answer counts by its
// status once its head has come, also when its body breaks off. Errors:
//   "сайт недоступен: %v"            the sign-in request got no answer;
//   the site's own "error" text, else "ошибка входа (HTTP %d)"   sign-in status not 200;
//   the client's error text           the account-data request got no answer;
//   "не удалось прочитать данные кабинета"   account data not JSON of the expected shape, or its
//                                     body broke off;
//   "не удалось прочитать данные кабинета: в ответе сайта слишком глубокая вложенность"
//                                     account data nested deeper than maxJsonDepth;
//   "У аккаунта нет активной подписки. Оформите её на сайте."   no subscription or no link; kind
//                                     ErrorKind::noSubscription.
[[nodiscard]] Result<std::string> loginSite(const std::string& siteBase, const std::string& email,
                                            const std::string& password);

// The text of the JSON member "error" of a body (only its first 64 KiB are looked at), or "".
std::string readErr(const HttpResponse& resp);

}  // namespace murn
