#include "sub/link_rules.h"

#include "util/strings.h"
#include "util/url.h"

namespace murn {

std::optional<Url> subscriptionUrl(std::string_view link) {
  Result<Url> u = parseUrl(trimSpace(link));
  if (!u || (u->scheme != "https" && u->scheme != "http") || u->host.empty()) return std::nullopt;
  return *u;
}

bool validSubURL(std::string_view link) {
  return link.size() < 2000 && subscriptionUrl(link);
}

namespace {

// Letters, digits, '-', '.' and '_' only: a host name as DNS names it. A '%' escape, a '\\', a
// blank or anything else that some other reader of the link could take for the end of the host
// fails before any comparison.
bool plainHostName(std::string_view host) {
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return !host.empty();
}

}  // namespace

bool validImportURL(std::string_view link, std::string_view siteBase) {
  if (link.size() >= 2000) return false;
  std::optional<Url> u = subscriptionUrl(link);
  Result<Url> site = parseUrl(siteBase);
  if (!u || !site || u->scheme != site->scheme) return false;
  if (!plainHostName(u->hostname)) return false;
  std::string host = toLowerAscii(u->hostname);
  std::string base = toLowerAscii(site->hostname);
  if (base.empty()) return false;
  if (host == base) return true;
  return host.size() > base.size() + 1 && host.ends_with(base) &&
         host[host.size() - base.size() - 1] == '.';
}

}  // namespace murn
