/*
 * Builds a small network of two namespaces, runs the program and an Xray node in it, and asks a
 * site for its page with curl. build() works upwards: namespaces and their link, node and site in
 * "net", the subscription server in "client", which needs the node's links, and the program last.
 * Servers are created and destroyed through within(), on a thread inside their own namespace.
 */
#include "support/xray_rig.h"

#include "util/json_text.h"

namespace murn::test {
namespace {

using namespace std::chrono_literals;

// What a page of the site through the program's proxy, or directly, says.
constexpr const char* siteUrl = "http://198.18.1.1/";
constexpr const char* programProxy = "http://127.0.0.1:2080";
// Xray's lines that describe() shows.
constexpr size_t xrayTail = 60;

}  // namespace

// Any failure returns early and destroys the half-built rig, so the destructor has to cope with
// null members.
Result<std::unique_ptr<XrayRig>> XrayRig::build(const std::string& core, const std::string& xray) {
  TRY(namespaceToolsPresent());
  removeStaleNamespaces();
  auto rig = std::unique_ptr<XrayRig>(new XrayRig());
  rig->curl_ = TRY(findTool("curl"));
  rig->client_ = TRY(Netns::create("client"));
  rig->net_ = TRY(Netns::create("net"));
  TRY(linkClientToNet(*rig->client_, *rig->net_));

  // Two results are checked: within() tells whether the function ran in the namespace, `inside`
  // what happened there, as the lambda itself returns nothing.
  Status inside;
  TRY(rig->net_->within([&] {
    Result<std::unique_ptr<XrayNode>> node =
        XrayNode::start(xray, core, rig->work_.path(), *rig->net_);
    if (!node) {
      inside = std::unexpected(node.error());
      return;
    }
    rig->node_ = std::move(*node);
    Result<std::unique_ptr<PeerSite>> site = PeerSite::start(siteAddr, 80);
    if (!site) {
      inside = std::unexpected(site.error());
      return;
    }
    rig->site_ = std::move(*site);
  }));
  TRY(inside);

  // With two notices in front, the node's link number i is entry i + 2.
  std::vector<std::string> entries;
  for (const std::string& n : notices()) entries.push_back(noticeEntry(n));
  for (const NodeLink& l : rig->node_->links()) entries.push_back(l.link);
  TRY(rig->client_->within([&] { rig->panel_ = std::make_unique<PanelSubscription>(entries); }));

  rig->program_ = TRY(NetnsProgram::install(*rig->client_, rig->home_.path(), core));
  TRY(rig->program_->start());
  return rig;
}

XrayRig::~XrayRig() {
  program_.reset();
  // The servers' listeners are woken and stopped from their own namespaces; from outside their
  // threads could never be joined, so they would be left to the end of the process instead.
  if (client_ && !client_->within([this] { panel_.reset(); })) (void)panel_.release();
  // Needs the namespace still in place, hence the resets of client_ and net_ come last.
  if (net_ && !net_->within([this] {
        node_.reset();
        site_.reset();
      })) {
    (void)node_.release();
    (void)site_.release();
  }
  client_.reset();
  net_.reset();
}

// Adjacent literals join into one string, so the list has two entries.
std::vector<std::string> XrayRig::notices() {
  return {
      "⚠️ Подписка закончится через 3 дня — продлите её "
      "в "
      "личном "
      "кабинете",
      "Новые серверы: Амстердам и Варшава"};
}

Status XrayRig::paste() {
  ApiReply r = program_->api("POST", "/api/link", compactJson(OJson{{"url", panel_->url()}}));
  if (r.status != 200) return fail("/api/link: " + std::to_string(r.status) + " " + r.body);
  return {};
}

Result<std::string> XrayRig::curlSite(std::vector<std::string> options,
                                      std::chrono::seconds limit) {
  std::vector<std::string> args = {curl_, "-s", "-S", "-m", std::to_string(limit.count())};
  args.insert(args.end(), options.begin(), options.end());
  args.emplace_back(siteUrl);
  // The outer limit is 5 s longer so that curl gives up first and its own message survives: at 8 s
  // for curl, run() waits 13 s.
  Result<CoreCommand> r = client_->run(args, limit + 5s);
  if (!r) return std::unexpected(r.error());
  if (r->code != 0) return fail("curl " + std::string(siteUrl) + ": " + r->output);
  return r->output;
}

Result<std::string> XrayRig::fetchSite(std::chrono::seconds limit) {
  return curlSite({"-x", programProxy}, limit);
}

Result<std::string> XrayRig::fetchSiteDirectly() {
  // Keeps proxy variables of the environment from applying.
  return curlSite({"--noproxy", "*"}, 8s);
}

std::string XrayRig::describe() {
  std::string out = "state: " + compactJson(program_->state()) + "\nprogram output:";
  for (const std::string& l : program_->lines()) out += "\n  " + l;
  std::vector<std::string> xray = node_->lines();
  out += "\nXray, last lines:";
  // Compares before subtracting, since size_t would wrap: 75 lines start at 15, 40 lines at 0.
  for (size_t i = xray.size() > xrayTail ? xray.size() - xrayTail : 0; i < xray.size(); ++i)
    out += "\n  " + xray[i];
  return out;
}

}  // namespace murn::test
