// Which links the program accepts: a pasted subscription link, and an import link handed over by
// a second start or a "murn://" link. Pure functions, any thread.
#pragma once

#include <string_view>

namespace murn {

// Shorter than 2000 bytes as given; trimmed, it parses as a URL with the scheme http or https and
// a non-empty host part.
bool validSubURL(std::string_view link);

// validSubURL, and the scheme equals that of `siteBase`, and the host name (without port, in
// small letters) equals the site's host name or is a subdomain of it at any depth. Ports are not
// compared. False when `siteBase` itself does not parse.
bool validImportURL(std::string_view link, std::string_view siteBase);

}  // namespace murn
