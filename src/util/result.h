// Errors are values. An Error carries the complete Russian sentence that the user will see (or,
// from the os layer, the operating system's own text for a failed call) and, where the operating
// system gave one, its status number. Nothing of ours throws across a function boundary. A caller
// that must tell one failure from the rest branches on its kind, never on its text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace murn {

enum class ErrorKind {
  other,
  noSubscription,  // the account has no subscription link (sign-in on the site)
  overtaken,       // a sign-out or the program's end came first: the work was dropped unseen
  unproven,        // peers came, but none proved itself in time (the helper's link)
};

struct Error {
  std::string text;
  long code = 0;  // Windows status / POSIX error / ShellExecute result where one exists, else 0
  ErrorKind kind = ErrorKind::other;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text, long code = 0) {
  return std::unexpected(Error{std::move(text), code});
}

}  // namespace murn

// TRY(expr): the value of a Result (nothing for a Status) when it holds one; otherwise returns
// its error from the enclosing function, which must return a Result or Status itself. One visible
// line for forwarding a failure unchanged.
#define TRY(expr)                                                         \
  ({                                                                      \
    auto murn_try_ = (expr);                                              \
    if (!murn_try_) return std::unexpected(std::move(murn_try_).error()); \
    *std::move(murn_try_);                                                \
  })
