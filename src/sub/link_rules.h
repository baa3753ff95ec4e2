// Which links the program accepts: a pasted subscription link, and an import link handed over by
// a second start or a "murn://" link. Pure functions, any thread.
#pragma once

#include <optional>
#include <string_view>

#include "util/url.h"

namespace murn {

// The trimmed link as a URL when its scheme is http or https and its host part is not empty;
// nullopt for anything else. The rule every subscription link meets, whatever its length.
std::optional<Url> subscriptionUrl(std::string_view link);

// Shorter than 2000 bytes as given, and a subscriptionUrl.
bool validSubURL(std::string_view link);

// validSubURL, and the host name holds only letters, digits, '-', '.' and '_' (no '%' escape or
// other character a host cannot hold), and the scheme equals that of `siteBase`, and the host name
// (without port, in small letters) equals the site's host name or is a subdomain of it at any
// depth. Ports are not compared. False when `siteBase` itself does not parse.
bool validImportURL(std::string_view link, std::string_view siteBase);

}  // namespace murn
