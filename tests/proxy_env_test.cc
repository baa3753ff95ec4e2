/*
 * Checks which proxy, if any, proxyForUrl picks for a URL out of two proxy settings and a list of
 * exceptions; an empty answer means no proxy.
 */
#include "util/proxy_env.h"

#include <gtest/gtest.h>

namespace murn {
namespace {

TEST(ProxyEnvTest, Table) {
  // The scheme and final slash of the first proxy are dropped, giving hp:3128. An exception covers
  // the name and its subdomains: skip.example matches deep.skip.example, not noskip.example. One
  // with a port needs that port, and loopback is excepted without being listed.
  const ProxyEnv env{"http://hp:3128/", "hsp:8443",
                     "skip.example, .sub.example,10.0.0.0/8,port.example:8080,[2001:db8::1]"};
  struct Case {
    const char* url;
    const char* proxy;
  } cases[] = {
      {"http://a.example/x", "hp:3128"},
      {"https://a.example/x", "hsp:8443"},
      {"HTTP://A.EXAMPLE/", "hp:3128"},
      {"http://skip.example/", ""},
      {"http://deep.skip.example/", ""},
      {"http://noskip.example/", "hp:3128"},
      {"http://sub.example/", ""},
      {"http://x.sub.example/", ""},
      {"http://10.1.2.3/", ""},
      {"http://11.1.2.3/", "hp:3128"},
      {"http://port.example:8080/", ""},
      {"http://port.example/", "hp:3128"},
      {"http://[2001:db8::1]:80/", ""},
      {"http://127.0.0.1:9/", ""},
      {"http://localhost/", ""},
      {"http://[::1]/", ""},
      {"not a url", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(proxyForUrl(env, c.url), c.proxy) << c.url;
}

TEST(ProxyEnvTest, StarAndEmpty) {
  EXPECT_EQ(proxyForUrl({"p:1", "p:2", "*"}, "http://a.example/"), "");
  EXPECT_EQ(proxyForUrl({"", "", ""}, "http://a.example/"), "");
  EXPECT_EQ(proxyForUrl({"socks5://s:1080", "", ""}, "http://a.example/"), "socks5://s:1080");
}

}  // namespace
}  // namespace murn
