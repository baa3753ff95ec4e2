#include "records.h"

#include <cstdint>
#include <optional>

namespace murn {
namespace {

void readText(const OJson& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}

void readBool(const OJson& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_boolean()) out = it->get<bool>();
}

// Any JSON number, truncated toward zero and clamped into the 64-bit range.
void readInt(const OJson& j, const char* key, int64_t& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  // A port of 443.9 reads as 443, while readWholeInt would keep the default.
  if (std::optional<int64_t> v = truncatedInt64(*it)) out = *v;
}

// A JSON integer within the 64-bit range; a number with a fraction or an exponent, or one past the
// range, is of the wrong type and keeps the default, as any other type does.
void readWholeInt(const OJson& j, const char* key, int64_t& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  // Unsigned values also count as integers, so they are tested first; 9223372036854775808 is one
  // past INT64_MAX and would turn negative if read as int64_t.
  if (it->is_number_unsigned()) {
    if (uint64_t v = it->get<uint64_t>(); v <= uint64_t(INT64_MAX)) out = int64_t(v);
  } else if (it->is_number_integer()) {
    out = it->get<int64_t>();
  }
}

}  // namespace

OJson toJson(const Settings& s) {
  OJson j = OJson::object();
  j["subUrl"] = s.SubURL;
  j["mode"] = modeText(s.Mode);
  j["ruDirect"] = s.RuDirect;
  j["server"] = s.Server;
  // An empty email is left out, and settingsFromJson then keeps the one in its base.
  if (!s.Email.empty()) j["email"] = s.Email;
  return j;
}

OJson toJson(const Server& s) {
  OJson j = OJson::object();
  j["name"] = s.Name;
  j["proto"] = s.Proto;
  j["host"] = s.Host;
  j["port"] = s.Port;
  j["security"] = s.Security;
  j["transport"] = s.Transport;
  return j;
}

OJson toJson(const SubInfo& s) {
  OJson j = OJson::object();
  j["title"] = s.Title;
  j["expire"] = s.Expire;
  j["used"] = s.Used;
  j["total"] = s.Total;
  if (s.Servers.empty()) {
    j["servers"] = nullptr;
  } else {
    OJson list = OJson::array();
    for (const Server& srv : s.Servers) list.push_back(toJson(srv));
    j["servers"] = std::move(list);
  }
  j["skipped"] = s.Skipped;
  j["fetched"] = s.Fetched;
  OJson reasons = OJson::array();
  for (const SkipCount& c : s.SkippedBy) {
    OJson r = OJson::object();
    r["reason"] = c.Reason;
    r["count"] = c.Count;
    reasons.push_back(std::move(r));
  }
  j["skippedBy"] = std::move(reasons);
  j["notices"] = s.Notices;
  j["announce"] = s.Announce;
  j["supportUrl"] = s.SupportURL;
  j["pageUrl"] = s.PageURL;
  j["updateHours"] = s.UpdateHours;
  return j;
}

Settings settingsFromJson(const OJson& j, Settings base) {
  // Anything but an object leaves the base unchanged.
  if (!j.is_object()) return base;
  readText(j, "subUrl", base.SubURL);
  // Any text but "tun" reads as the proxy mode.
  if (auto it = j.find("mode"); it != j.end() && it->is_string()) {
    base.Mode = it->get<std::string>() == "tun" ? Mode::tun : Mode::proxy;
  }
  readBool(j, "ruDirect", base.RuDirect);
  // The strict reader is used here, so 1.5 keeps the base's server and is not cut to 1.
  readWholeInt(j, "server", base.Server);
  readText(j, "email", base.Email);
  return base;
}

Server serverFromJson(const OJson& j) {
  Server s;
  if (!j.is_object()) return s;
  readText(j, "name", s.Name);
  readText(j, "proto", s.Proto);
  readText(j, "host", s.Host);
  readInt(j, "port", s.Port);
  readText(j, "security", s.Security);
  readText(j, "transport", s.Transport);
  return s;
}

SubInfo subInfoFromJson(const OJson& j) {
  SubInfo s;
  if (!j.is_object()) return s;
  readText(j, "title", s.Title);
  readInt(j, "expire", s.Expire);
  readInt(j, "used", s.Used);
  readInt(j, "total", s.Total);
  if (auto it = j.find("servers"); it != j.end() && it->is_array()) {
    for (const OJson& e : *it) s.Servers.push_back(serverFromJson(e));
  }
  readInt(j, "skipped", s.Skipped);
  readInt(j, "fetched", s.Fetched);
  if (auto it = j.find("skippedBy"); it != j.end() && it->is_array()) {
    for (const OJson& e : *it) {
      SkipCount c;
      if (!e.is_object()) continue;
      readText(e, "reason", c.Reason);
      readInt(e, "count", c.Count);
      s.SkippedBy.push_back(std::move(c));
    }
  }
  if (auto it = j.find("notices"); it != j.end() && it->is_array()) {
    for (const OJson& e : *it) {
      if (e.is_string()) s.Notices.push_back(e.get<std::string>());
    }
  }
  readText(j, "announce", s.Announce);
  readText(j, "supportUrl", s.SupportURL);
  readText(j, "pageUrl", s.PageURL);
  readInt(j, "updateHours", s.UpdateHours);
  return s;
}

}  // namespace murn
