#include "os/proc_net_tcp.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace murn {
namespace {

uint16_t hostPort(uint16_t netPort) {
  auto* b = reinterpret_cast<const unsigned char*>(&netPort);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

std::string endpointText(RawEndpoint e) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X:%04X", static_cast<unsigned>(e.addr),
                static_cast<unsigned>(hostPort(e.port)));
  return buf;
}

// The next field separated by blanks, or "" at the end.
std::string_view nextField(std::string_view& line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  size_t end = line.find(' ', start);
  std::string_view field = line.substr(start, end - start);
  line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  return field;
}

std::optional<uint32_t> number(std::string_view text) {
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<uint32_t> tcpOwnerUid(std::string_view table, RawEndpoint local, RawEndpoint remote) {
  std::string wantLocal = endpointText(local);
  std::string wantRemote = endpointText(remote);
  while (!table.empty()) {
    size_t nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    std::string_view fields[8];
    for (auto& f : fields) f = nextField(line);
    if (fields[1] != wantLocal || fields[2] != wantRemote) continue;
    return number(fields[7]);
  }
  return std::nullopt;
}

std::optional<uint32_t> statusEffectiveUid(std::string_view status) {
  size_t at = status.starts_with("Uid:") ? 0 : status.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  if (at > 0) ++at;
  std::string line(status.substr(at + 4, status.find('\n', at) - (at + 4)));
  for (char& c : line) {
    if (c == '\t') c = ' ';
  }
  std::string_view rest = line;
  (void)nextField(rest);  // the real uid
  return number(nextField(rest));
}

}  // namespace murn
