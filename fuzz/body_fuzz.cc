// The control server's request decoding over arbitrary bytes: the POST body into the body map
// (read in pieces, as a slow client sends it) and the query string into values.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/frame.h"

namespace {

class BytesRequest : public murn::Request {
 public:
  explicit BytesRequest(std::string_view body) : body_(body) { method = "POST"; }
  std::string header(std::string_view) const override { return ""; }
  std::string readBody(size_t limit) override {
    size_t n = std::min(limit, body_.size());
    std::string out(body_.substr(0, n));
    body_.remove_prefix(n);
    return out;
  }

 private:
  std::string_view body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  BytesRequest req(bytes);
  murn::BodyMap body = murn::decodeBody(req);
  for (const auto& [key, value] : body) (void)murn::bodyText(body, key);
  (void)murn::queryValue(bytes, "t");
  (void)murn::queryValue(bytes, "");
  return 0;
}
