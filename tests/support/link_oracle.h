// A second reading of share links for the tests and the fuzz target to hold parseLink to: the
// general URL reader (parseUrl, then parseQuery with every pair decoded), the fields taken by the
// first value of their keys, then the same checks written out one by one. Pure, any thread.
#pragma once

#include <string_view>

#include "records.h"
#include "util/result.h"

namespace murn::test {

// What parseLink answers for `link`: the same server, or a refusal with the same text.
[[nodiscard]] Result<Server> linkByUrlReader(std::string_view link);

}  // namespace murn::test
