#include "os/proc_net_tcp.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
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

// The first eight fields of the table's next line into `fields`, and the line taken off `table`;
// false when no line is left. The fields: sl local_address rem_address st tx_queue:rx_queue
// tr:tm->when retrnsmt uid.
bool nextRow(std::string_view& table, std::array<std::string_view, 8>& fields) {
  if (table.empty()) return false;
  size_t nl = table.find('\n');
  std::string_view line = table.substr(0, nl);
  table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
  for (auto& f : fields) f = nextField(line);
  return true;
}

// The table's text for a 32-bit word of an address, given in network byte order: the word as this
// machine holds it, in hexadecimal.
std::string wordText(const unsigned char bytes[4]) {
  uint32_t word = 0;
  std::memcpy(&word, bytes, 4);
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(word));
  return buf;
}

// The addresses whose listeners take connections to 127.0.0.1, as the table writes them.
std::vector<std::string> loopbackListenAddresses() {
  const unsigned char any4[4] = {0, 0, 0, 0};
  const unsigned char loop4[4] = {127, 0, 0, 1};
  const unsigned char mapped[4] = {0, 0, 0xFF, 0xFF};
  std::string zero = wordText(any4);
  std::string mappedPrefix = zero + zero + wordText(mapped);
  return {wordText(loop4), zero, zero + zero + zero + zero, mappedPrefix + zero,
          mappedPrefix + wordText(loop4)};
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
  std::array<std::string_view, 8> fields;
  while (nextRow(table, fields)) {
    if (fields[1] != wantLocal || fields[2] != wantRemote) continue;
    return number(fields[7]);
  }
  return std::nullopt;
}

std::vector<uint32_t> loopbackListenerUids(std::string_view table, uint16_t hostPort) {
  static const std::vector<std::string> addresses = loopbackListenAddresses();
  char portText[8];
  std::snprintf(portText, sizeof portText, ":%04X", static_cast<unsigned>(hostPort));
  std::vector<uint32_t> uids;
  std::array<std::string_view, 8> fields;
  while (nextRow(table, fields)) {
    if (fields[3] != "0A" || !fields[1].ends_with(portText)) continue;
    std::string_view addr = fields[1].substr(0, fields[1].size() - 5);
    if (std::find(addresses.begin(), addresses.end(), addr) == addresses.end()) continue;
    // An owner that cannot be read is nobody's uid, so it never passes for the user's own.
    uids.push_back(number(fields[7]).value_or(UINT32_MAX));
  }
  return uids;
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
