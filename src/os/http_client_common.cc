#include "os/http_client.h"

#include "util/strings.h"

namespace murn {

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalsNoCase(k, name)) return v;
  }
  return "";
}

}  // namespace murn
