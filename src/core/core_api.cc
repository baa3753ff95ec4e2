#include "core/core_api.h"

#include <algorithm>

#include "os/http_client.h"
#include "util/json_text.h"

namespace murn {
namespace {

constexpr std::chrono::milliseconds apiLimit{3000};

// Members of an answer, read without trusting their types.
std::string textOf(const OJson& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}
int64_t countOf(const OJson& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// The delay of the newest entry of a proxy's "history"; 0 when it failed or there is none.
int64_t latestDelay(const OJson& proxy) {
  auto history = proxy.find("history");
  if (history == proxy.end() || !history->is_array() || history->empty()) return 0;
  return history->back().is_object() ? countOf(history->back(), "delay") : 0;
}

std::unexpected<Error> unreadable(const std::string& what) {
  return fail("ответ ядра без " + what);
}

}  // namespace

Result<std::string> CoreApi::call(const std::string& method, const std::string& path,
                                  const std::string& body) const {
  HttpRequest req;
  req.method = method;
  req.url = "http://127.0.0.1:" + std::to_string(port_) + path;
  req.headers = {{"Authorization", "Bearer " + secret_}};
  if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  req.body = body;
  req.timeout = apiLimit;
  req.direct = true;
  HttpClient client;
  HttpResponse r = TRY(client.send(req));
  if (r.status < 200 || r.status > 299) return fail("ядро ответило " + std::to_string(r.status));
  return std::move(r.body);
}

Result<std::string> CoreApi::now(const std::string& group) const {
  std::optional<OJson> g = parseJson(TRY(call("GET", "/proxies/" + group)));
  std::string member = g && g->is_object() ? textOf(*g, "now") : "";
  if (member.empty()) return unreadable("\"now\"");
  return member;
}

Result<std::vector<std::string>> CoreApi::byLatency(const std::string& group) const {
  std::optional<OJson> all = parseJson(TRY(call("GET", "/proxies")));
  if (!all || !all->is_object() || !all->contains("proxies") || !(*all)["proxies"].is_object()) {
    return unreadable("\"proxies\"");
  }
  const OJson& proxies = (*all)["proxies"];
  auto g = proxies.find(group);
  if (g == proxies.end() || !g->is_object() || !g->contains("all") || !(*g)["all"].is_array()) {
    return unreadable("\"all\"");
  }
  struct Member {
    std::string tag;
    int64_t delay;
  };
  std::vector<Member> members;
  for (const OJson& m : (*g)["all"]) {
    if (!m.is_string()) continue;
    auto p = proxies.find(m.get<std::string>());
    bool known = p != proxies.end() && p->is_object();
    members.push_back({m.get<std::string>(), known ? latestDelay(*p) : 0});
  }
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    if ((a.delay > 0) != (b.delay > 0)) return a.delay > 0;
    return a.delay > 0 && a.delay < b.delay;
  });
  std::vector<std::string> tags;
  tags.reserve(members.size());
  for (Member& m : members) tags.push_back(std::move(m.tag));
  return tags;
}

Status CoreApi::select(const std::string& group, const std::string& member) const {
  OJson body = OJson::object();
  body["name"] = member;
  TRY(call("PUT", "/proxies/" + group, compactJson(body)));
  return {};
}

Result<std::vector<CoreApi::Connection>> CoreApi::connections() const {
  std::optional<OJson> all = parseJson(TRY(call("GET", "/connections")));
  if (!all || !all->is_object()) return unreadable("\"connections\"");
  std::vector<Connection> list;
  auto open = all->find("connections");
  if (open == all->end() || !open->is_array()) return list;  // none open: null
  for (const OJson& c : *open) {
    if (!c.is_object()) continue;
    Connection conn;
    conn.id = textOf(c, "id");
    conn.download = countOf(c, "download");
    conn.upload = countOf(c, "upload");
    if (auto chains = c.find("chains"); chains != c.end() && chains->is_array()) {
      for (const OJson& t : *chains)
        if (t.is_string()) conn.chains.push_back(t.get<std::string>());
    }
    list.push_back(std::move(conn));
  }
  return list;
}

}  // namespace murn
