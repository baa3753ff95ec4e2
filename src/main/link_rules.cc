/*
 * Judges links by their parsed parts; the import rule builds on the subscription rule and adds the
 * tie to the site.
 */
#include "main/link_rules.h"

#include "util/strings.h"
#include "util/url.h"

namespace murn {

bool validSubURL(std::string_view link) {
  if (link.size() >= 2000) return false;
  Result<Url> u = parseUrl(trimSpace(link));
  return u && (u->scheme == "https" || u->scheme == "http") && !u->host.empty();
}

bool validImportURL(std::string_view link, std::string_view siteBase) {
  if (!validSubURL(link)) return false;
  Result<Url> u = parseUrl(trimSpace(link));
  Result<Url> site = parseUrl(siteBase);
  if (!u || !site || u->scheme != site->scheme) return false;
  std::string host = toLowerAscii(u->hostname);
  std::string base = toLowerAscii(site->hostname);
  // An empty base would equal an empty host name.
  if (base.empty()) return false;
  if (host == base) return true;
  // For base "site.test" (9), "a.site.test" (11) has '.' at index 1 and passes; "mysite.test" has
  // 'y' there and fails.
  return host.size() > base.size() + 1 && host.ends_with(base) &&
         host[host.size() - base.size() - 1] == '.';
}

}  // namespace murn
