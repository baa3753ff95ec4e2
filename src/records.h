// The three records that carry the user's choices and the subscription through the program, and
// their one JSON form (settings.json, subscription.json and the state object all use it).
// Members are written in field order; fields marked "not written" never appear in any JSON the
// program writes or reads. Plain values: copy freely, no locking of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mode.h"
#include "util/json_text.h"

namespace murn {

// The user's settings, persisted in settings.json.
struct Settings {
  std::string SubURL;                   // "subUrl": the subscription link; empty = not configured
  murn::Mode Mode = murn::Mode::proxy;  // "mode": "proxy" or "tun"; any other text reads as "proxy"
  bool RuDirect = false;                // "ruDirect": Russian sites past the tunnel
  int64_t Server = -1;  // "server": index into the subscription's servers; -1 = automatic
  std::string Email;    // "email": left out of the JSON when empty
};

// One proxy server, made from one share link.
struct Server {
  std::string Name;               // "name"
  std::string Proto;              // "proto": "vless" or "trojan"
  std::string Host;               // "host": name or IP literal (IPv6 without brackets)
  std::string IP;                 // not written: IPv4 found for Host just before a connect
  int64_t Port = 0;               // "port"
  std::string ID;                 // not written: VLESS user id or Trojan password
  std::string Flow;               // not written
  std::string Security;           // "security": "tls", "reality" or "none"
  std::string SNI;                // not written
  std::string FP;                 // not written: TLS client fingerprint
  std::string PBK;                // not written: REALITY public key
  std::string SID;                // not written: REALITY short id
  std::vector<std::string> ALPN;  // not written
  bool Insecure = false;          // not written
  std::string Transport;          // "transport": "tcp", "ws", "grpc" or "httpupgrade"
  std::string HeaderType;         // not written: "http" for tcp dressed as HTTP, else ""
  std::string Path;               // not written: without an early-data hint "?ed=N"
  int64_t EarlyData = 0;          // not written: the ws early-data bytes of that hint
  std::string HostHdr;            // not written
  std::string Service;            // not written

  // Every member, the ones no JSON writes included.
  bool operator==(const Server&) const = default;
};

// Lines of a subscription left out for one reason: the short word the page shows ("xhttp",
// "шифрование VLESS") and how many lines it took.
struct SkipCount {
  std::string Reason;  // "reason"
  int64_t Count = 0;   // "count"

  bool operator==(const SkipCount&) const = default;
};

// One downloaded subscription. Never changed once it is current: readers share it through
// std::shared_ptr<const SubInfo> and refreshes swap the pointer.
struct SubInfo {
  std::string Title;            // "title"
  int64_t Expire = 0;           // "expire": Unix seconds, 0 = not given
  int64_t Used = 0;             // "used": upload + download bytes
  int64_t Total = 0;            // "total": allowance in bytes, 0 = not given
  std::vector<Server> Servers;  // "servers": null when empty
  int64_t Skipped = 0;          // "skipped"
  int64_t Fetched = 0;          // "fetched": Unix seconds of the download
  // "skippedBy": the Skipped lines by reason, the largest count first (first seen on a tie)
  std::vector<SkipCount> SkippedBy;
  // "notices": the provider's messages that it writes as entries of the list (no servers)
  std::vector<std::string> Notices;
  std::string Announce;    // "announce": the provider's announcement, plain text
  std::string SupportURL;  // "supportUrl": the provider's support page, https only
  std::string PageURL;     // "pageUrl": the provider's page of this subscription, https only
  int64_t UpdateHours =
      0;  // "updateHours": how often the provider asks for a refresh, 0 = not said
};

using SubPtr = std::shared_ptr<const SubInfo>;

OJson toJson(const Settings& s);
OJson toJson(const Server& s);
OJson toJson(const SubInfo& s);

// Readers take what they know and ignore the rest; a member of the wrong JSON type keeps the
// field's default. `base` supplies the defaults (Settings are read over the defaults).
Settings settingsFromJson(const OJson& j, Settings base = {});
Server serverFromJson(const OJson& j);
SubInfo subInfoFromJson(const OJson& j);

}  // namespace murn
