// The running instance as other processes meet it: the instance file that carries its session
// token, the hand-over of a second start, and the quit request of the uninstaller. Every call is
// a short loopback exchange of its own or a small file access; no state, any thread.
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace murn {

// instance.json in `dataDir`: {"Token":"<token>"}, written whole with mode 0600.
[[nodiscard]] Status writeInstanceFile(const std::string& dataDir, const std::string& token);
// The token of instance.json; nullopt when the file is missing, unreadable or not a JSON object
// (a missing or non-text "Token" reads as "").
std::optional<std::string> readInstanceToken(const std::string& dataDir);
// Deletes instance.json; a missing file is no error.
void removeInstanceFile(const std::string& dataDir);

// The hand-over of a second start: POSTs {"import": link} to "/api/show" on `port` with the token
// of instance.json (5 s in all). True as soon as any HTTP reply's status line and headers came,
// whatever its status; its body is not waited for. Sends nothing and returns false when the port
// is held by another user's program (listenerIsSameUser, os/peer_user.h): the link and the token
// are the user's own.
bool handOver(int port, const std::string& dataDir, const std::string& link);

// For the uninstaller: asks the instance on `port` (token from instance.json in `dataDir`) to quit,
// then waits, with at most 25 probes, until the port is free. Returns at once without a file, with
// an empty token, or when another user's program holds the port.
void quitRunning(int port, const std::string& dataDir);

}  // namespace murn
