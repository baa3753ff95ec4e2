// The core's outbound object for one server: protocol and credentials, TLS or REALITY with a
// browser-like client fingerprint, and the transport. Built after the server addresses were
// resolved, so "server" names the resolved IPv4 address when there is one while TLS keeps naming
// the host. What Xray servers expect is written in: ws over TLS offers ALPN http/1.1 alone (a ws
// server offered h2 picks it and its upgrade fails), a ws path's early-data hint becomes the
// core's early data in "Sec-WebSocket-Protocol", and tcp with an HTTP header takes the core's
// "http" transport. Pure function, any thread; it cannot fail.
#pragma once

#include <string>

#include "records.h"
#include "util/json_text.h"

namespace murn {

// `tag` is the outbound's name in the configuration ("srv" + position). The result is a map, so
// it is written with its members in ascending key order.
Json outbound(const std::string& tag, const Server& s);

}  // namespace murn
