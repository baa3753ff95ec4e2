// The core's outbound object for one server: protocol and credentials, TLS or REALITY with a
// browser-like client fingerprint, and the transport. Built after the server addresses were
// resolved, so "server" names the resolved IPv4 address when there is one while TLS keeps naming
// the host. Pure function, any thread; it cannot fail.
#pragma once

#include <string>

#include "records.h"
#include "util/json_text.h"

namespace murn {

// `tag` is the outbound's name in the configuration ("srv" + position). The result is a map, so
// it is written with its members in ascending key order.
Json outbound(const std::string& tag, const Server& s);

}  // namespace murn
