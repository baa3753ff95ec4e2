// parseLink over arbitrary bytes: any input gives a Server or an error, never a crash. A server it
// accepts always has what the parser promises: a host, a port in range, a user name, a security
// word the outbound builder knows and values the core takes; and its written members survive the
// trip through its JSON record. Its quick reading answers as the general URL reader does: the same
// server with every member, or the same refusal text; serverOfLink agrees, and so does appendServer
// with the link inside a longer text (the input twice), whose bytes after the link it may read but
// must not use.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "sub/core_values.h"
#include "sub/share_link.h"

namespace {

bool same(const murn::Server& a, const murn::Server& b) {
  return a.Name == b.Name && a.Proto == b.Proto && a.Host == b.Host && a.IP == b.IP &&
         a.Port == b.Port && a.ID == b.ID && a.Flow == b.Flow && a.Security == b.Security &&
         a.SNI == b.SNI && a.FP == b.FP && a.PBK == b.PBK && a.SID == b.SID && a.ALPN == b.ALPN &&
         a.Insecure == b.Insecure && a.Transport == b.Transport && a.Path == b.Path &&
         a.HostHdr == b.HostHdr && a.Service == b.Service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view link(reinterpret_cast<const char*>(data), size);
  murn::Result<murn::Server> s = murn::parseLink(link);
  murn::Result<murn::Server> byUrl = murn::parseLinkByUrl(link);
  std::optional<murn::Server> kept = murn::serverOfLink(link);
  if (s.has_value() != byUrl.has_value() || kept.has_value() != byUrl.has_value()) std::abort();
  const std::string text = std::string(link) + std::string(link);
  std::vector<murn::Server> inText;
  if (murn::appendServer(std::string_view(text).substr(0, size), inText, text) !=
          byUrl.has_value() ||
      (byUrl && !same(inText.front(), *byUrl))) {
    std::abort();
  }
  if (!s) {
    if (s.error().text != byUrl.error().text) std::abort();
    return 0;
  }
  if (!same(*s, *byUrl) || !same(*kept, *byUrl)) std::abort();
  if (s->Host.empty() || s->Port < 1 || s->Port > 65535 || s->ID.empty()) std::abort();
  if (s->Security != "none" && s->Security != "tls" && s->Security != "reality") std::abort();
  if (s->Security != "none" && !murn::coreKnowsFingerprint(murn::utlsFingerprint(s->FP)))
    std::abort();
  if (s->Security == "reality" && (!murn::validRealityKey(s->PBK) || !murn::validShortId(s->SID)))
    std::abort();
  murn::Server back = murn::serverFromJson(murn::toJson(*s));
  if (back.Name != s->Name || back.Proto != s->Proto || back.Host != s->Host ||
      back.Port != s->Port || back.Security != s->Security || back.Transport != s->Transport)
    std::abort();
  return 0;
}
