#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "sub/base64.h"
#include "sub/share_link.h"
#include "sub/subscription.h"
#include "util/strings.h"
#include "util/url.h"

namespace murn {

const Error errNoServers{"в подписке нет поддерживаемых серверов"};

namespace {

// A signed decimal 64-bit integer: 0 when the text is none, the nearest limit when it is out of
// range.
int64_t readInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  constexpr uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t n = 0;
  bool over = false;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    if (over) continue;
    if (n > (std::numeric_limits<uint64_t>::max() - 9) / 10) {
      over = true;
      continue;
    }
    n = n * 10 + uint64_t(c - '0');
    if (n > limit + 1) over = true;
  }
  if (negative) {
    return over || n > limit ? std::numeric_limits<int64_t>::min() : -int64_t(n);
  }
  return over || n > limit ? std::numeric_limits<int64_t>::max() : int64_t(n);
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return a > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

namespace {

// The text of the links: the body, or its base64 decoding when it holds no "://" at all.
std::string_view linksText(std::string_view body, std::string& decoded) {
  if (body.find("://") == std::string_view::npos) {
    if (auto d = decodeB64(body)) {
      decoded = std::move(*d);
      return decoded;
    }
  }
  return body;
}

// Counts what the lines that gave no server were.
class Tally {
 public:
  void take(LinkLine& line) {
    if (line.kind == LinkLine::Kind::notice) {
      notice(line.notice);
      return;
    }
    ++out_.Skipped;
    std::string reason = plainText(line.reason, 80);
    if (reason.empty()) reason = "другое";
    if (count(reason)) return;
    // A new reason past the last free place is counted under "другое".
    if (out_.SkippedBy.size() + 1 >= maxSkipReasons) {
      reason = "другое";
      if (count(reason)) return;
    }
    out_.SkippedBy.push_back({std::move(reason), 1});
  }

  BodyTally finish() {
    std::stable_sort(out_.SkippedBy.begin(), out_.SkippedBy.end(),
                     [](const SkipCount& a, const SkipCount& b) { return a.Count > b.Count; });
    return std::move(out_);
  }

 private:
  void notice(const std::string& name) {
    std::string text = plainText(name, maxNoticeBytes);
    if (text.empty() || out_.Notices.size() >= maxNotices) return;
    if (std::find(out_.Notices.begin(), out_.Notices.end(), text) != out_.Notices.end()) return;
    out_.Notices.push_back(std::move(text));
  }

  // One more line under `reason` when it is counted already; false otherwise.
  bool count(std::string_view reason) {
    for (SkipCount& c : out_.SkippedBy) {
      if (c.Reason == reason) {
        ++c.Count;
        return true;
      }
    }
    return false;
  }

  BodyTally out_;
};

// Hands each non-empty line of `text` to `read`, which answers with what it held; servers go to
// `keep`, the rest are counted. `endAfter(from)` tells where the line that starts at `from` ends:
// at its '\n', or npos for the last line.
template <typename EndAfter, typename Keep>
BodyTally eachLine(std::string_view text, EndAfter&& endAfter, Keep&& keep) {
  Tally tally;
  for (size_t from = 0;;) {
    size_t nl = endAfter(from);
    std::string_view line = text.substr(from, nl == std::string_view::npos ? nl : nl - from);
    // The CR of a CRLF line, quicker than trimming.
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trimSpace(line);
    if (!line.empty()) {
      LinkLine read = readLink(line);
      if (read.kind == LinkLine::Kind::server) {
        keep(std::move(read.server));
      } else {
        tally.take(read);
      }
    }
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return tally.finish();
}

}  // namespace

SubInfo parseSubscriptionBody(std::string_view body) {
  std::string decoded;
  std::string_view text = linksText(body, decoded);
  // The lines' ends are found once, to size the list and then to read the lines.
  std::vector<size_t> ends;
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
    ends.push_back(nl);
  }
  ends.push_back(std::string_view::npos);
  SubInfo info;
  info.Servers.reserve(ends.size());
  auto end = ends.begin();
  BodyTally tally = eachLine(
      text, [&](size_t) { return *end++; },
      [&](Server&& server) { info.Servers.push_back(std::move(server)); });
  info.Skipped = tally.Skipped;
  info.SkippedBy = std::move(tally.SkippedBy);
  info.Notices = std::move(tally.Notices);
  // Room for the refused lines is given back when it is a good part of the list.
  if (info.Servers.capacity() - info.Servers.size() > info.Servers.size() / 4) {
    info.Servers.shrink_to_fit();
  }
  return info;
}

BodyTally forEachServer(std::string_view body, const std::function<void(const Server&)>& each) {
  std::string decoded;
  std::string_view text = linksText(body, decoded);
  return eachLine(
      text, [&](size_t from) { return text.find('\n', from); },
      [&](Server&& server) { each(server); });
}

std::string decodeTitle(std::string_view header) {
  constexpr std::string_view prefix = "base64:";
  if (header.starts_with(prefix)) {
    if (auto d = decodeB64(header.substr(prefix.size()))) return std::move(*d);
  }
  return std::string(header);
}

void parseUserInfo(std::string_view header, SubInfo& info) {
  int64_t upload = 0;
  int64_t download = 0;
  while (true) {
    size_t semi = header.find(';');
    std::string_view item = trimSpace(header.substr(0, semi));
    if (size_t eq = item.find('='); eq != std::string_view::npos) {
      std::string key = toLowerAscii(item.substr(0, eq));
      int64_t value = readInt64(trimSpace(item.substr(eq + 1)));
      if (key == "total") {
        info.Total = value;
      } else if (key == "expire") {
        info.Expire = value;
      } else if (key == "upload") {
        upload = value;
      } else if (key == "download") {
        download = value;
      }
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  info.Used = saturatingAdd(upload, download);
}

namespace {

// An https link with a host, trimmed; "" for anything else.
std::string httpsLink(std::string_view value) {
  value = trimSpace(value);
  Result<Url> u = parseUrl(value);
  if (value.size() >= 2000 || !u || u->scheme != "https" || u->hostname.empty()) return "";
  return std::string(value);
}

}  // namespace

void parseProviderHeaders(const std::function<std::string(std::string_view name)>& header,
                          SubInfo& info) {
  info.Announce = plainText(decodeTitle(header("announce")), maxAnnounceBytes);
  info.SupportURL = httpsLink(header("support-url"));
  info.PageURL = httpsLink(header("profile-web-page-url"));
  int64_t hours = readInt64(trimSpace(header("profile-update-interval")));
  info.UpdateHours = hours > 0 ? hours : 0;
}

}  // namespace murn
