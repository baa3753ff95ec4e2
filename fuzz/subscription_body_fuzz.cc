// parseSubscriptionBody over arbitrary bytes: never fails, never crashes; every server it keeps is
// complete and the counts stay sane; forEachServer hands over the same servers and skips as many
// lines.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include "sub/subscription.h"

namespace {

bool sameServer(const murn::Server& a, const murn::Server& b) {
  auto fields = [](const murn::Server& s) {
    return std::tie(s.Name, s.Proto, s.Host, s.IP, s.Port, s.ID, s.Flow, s.Security, s.SNI, s.FP,
                    s.PBK, s.SID, s.ALPN, s.Insecure, s.Transport, s.Path, s.HostHdr, s.Service);
  };
  return fields(a) == fields(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  murn::SubInfo info = murn::parseSubscriptionBody(body);
  if (info.Skipped < 0) std::abort();
  for (const murn::Server& s : info.Servers) {
    if (s.Host.empty() || s.Port < 1 || s.Port > 65535) std::abort();
  }
  size_t next = 0;
  murn::BodyTally tally = murn::forEachServer(body, [&](const murn::Server& s) {
    if (next >= info.Servers.size() || !sameServer(s, info.Servers[next++])) std::abort();
  });
  if (tally.Skipped != info.Skipped || next != info.Servers.size()) std::abort();
  if (tally.SkippedBy != info.SkippedBy || tally.Notices != info.Notices) std::abort();
  int64_t counted = 0;
  for (const murn::SkipCount& c : info.SkippedBy) counted += c.Count;
  if (counted != info.Skipped || info.SkippedBy.size() > murn::maxSkipReasons) std::abort();
  if (info.Notices.size() > murn::maxNotices) std::abort();
  return 0;
}
