// The text side of running the core: the line pump over its merged output, the colour stripper and
// the hint picker for messages about the core's end. Free functions without state of their own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/slot.h"

namespace murn {

// Reads up to n bytes into buf; 0 means the end of the stream (or a read error).
using ByteReader = std::function<size_t(char* buf, size_t n)>;
using LineFn = std::function<void(const std::string& line)>;

inline constexpr size_t lineBufferStart = 64 * 1024;
inline constexpr size_t maxLineBytes = 1024 * 1024;

// Reads `read` to its end and hands every line, without its LF and one CR before it and with
// colour sequences removed, to `onLine`: in stream order, one at a time, on the calling thread.
// A last line without LF is delivered too. A line longer than maxLineBytes ends the delivery, but
// the rest of the stream is still read and dropped, so the writer never blocks on a full pipe.
// `done` is closed on every way out, after the last call of `onLine`; nothing is touched after it.
// Runs on the launcher's pump task.
void pipeLines(const ByteReader& read, const LineFn& onLine, Slot<Signal>& done);

// The text with every ESC '[' ... sequence removed up to and including its first ASCII letter (to
// the end of the text when no letter follows). An ESC not followed by '[' stays.
std::string stripANSI(std::string_view text);

// The hint appended to a message about the core's end, picked from the newest of `lines` backwards:
// a line naming "tun" with "already exists" or "in use" gives the advice about another VPN, a line
// naming "fatal" or "error" gives " (line)"; "" when none does. Letter case is ignored in the test
// and kept in the result.
std::string lastErrorLine(const std::vector<std::string>& lines);

}  // namespace murn
