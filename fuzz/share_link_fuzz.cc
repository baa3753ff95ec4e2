// parseLink over arbitrary bytes: any input gives a Server or an error, never a crash. It answers
// as the general URL reader does (the tests' second reading): the same server, every member
// compared, or the same refusal text. A server it accepts always has what the parser promises: a
// host, a port in range, a user name, a security word the outbound builder knows and values the
// core takes; and its written members survive the trip through its JSON record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records.h"
#include "sub/core_values.h"
#include "sub/share_link.h"
#include "support/link_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view link(reinterpret_cast<const char*>(data), size);
  murn::Result<murn::Server> s = murn::parseLink(link);
  murn::Result<murn::Server> byUrl = murn::test::linkByUrlReader(link);
  if (s.has_value() != byUrl.has_value()) std::abort();
  if (!s) {
    if (s.error().text != byUrl.error().text) std::abort();
    return 0;
  }
  if (*s != *byUrl) std::abort();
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
