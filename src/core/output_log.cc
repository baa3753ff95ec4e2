/*
 * Turns a raw byte stream into clean lines and picks out one that explains a failure. pipeLines
 * reads chunks, cuts them at LF, carries an unfinished line over to the next chunk and sends each
 * finished one through deliver, which uses stripANSI. lastErrorLine stands apart from the pump and
 * searches lines its caller has kept.
 */
#include "core/output_log.h"

#include <cctype>
#include <memory>

#include "util/strings.h"

namespace murn {

namespace {

// Closes the done signal however pipeLines ends.
struct CloseOnExit {
  Slot<Signal>& done;
  ~CloseOnExit() { done.close(); }
};

void deliver(std::string& line, const LineFn& onLine) {
  // Runs before stripANSI, so a CR followed by a colour sequence stays in the line.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  onLine(stripANSI(line));
  line.clear();
}

}  // namespace

void pipeLines(const ByteReader& read, const LineFn& onLine, Slot<Signal>& done) {
  // Declared first, hence destroyed last: done closes after the buffers are freed, also when
  // onLine throws.
  CloseOnExit closer{done};
  auto chunk = std::make_unique<char[]>(lineBufferStart);
  std::string line;
  line.reserve(lineBufferStart);
  // A CR before the LF is not part of the line, so it may take the buffer one byte past the limit.
  auto tooLong = [&] {
    size_t len = line.size() - (!line.empty() && line.back() == '\r' ? 1 : 0);
    return len > maxLineBytes;
  };
  bool delivering = true;
  for (;;) {
    size_t n = read(chunk.get(), lineBufferStart);
    if (n == 0) break;
    if (!delivering) continue;  // drain only
    std::string_view piece(chunk.get(), n);
    while (!piece.empty()) {
      size_t lf = piece.find('\n');
      std::string_view part = piece.substr(0, lf);
      // Tested before the append, so line stays bounded even without an LF: with 1048570 bytes
      // held, 7 more fit and 8 end the delivery.
      if (line.size() + part.size() > maxLineBytes + 1) {
        delivering = false;
        break;
      }
      line.append(part);
      if (lf == std::string_view::npos) break;
      if (tooLong()) {
        delivering = false;
        break;
      }
      deliver(line, onLine);
      piece.remove_prefix(lf + 1);
    }
    if (!delivering) line = std::string();
  }
  // The empty test keeps "a\n" from yielding a second, empty line.
  if (delivering && !line.empty() && !tooLong()) deliver(line, onLine);
}

std::string stripANSI(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // In "\x1b[31mred" j stops at the "m", index 4, and copying resumes with "red".
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && !std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
      i = j;  // the letter itself (or the end) is skipped by the loop step
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string lastErrorLine(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string lower = toLowerAscii(*it);
    auto has = [&](const char* word) { return lower.find(word) != std::string::npos; };
    // Comes before the general test because such a line may also say "fatal".
    if (has("tun") && (has("already exists") || has("in use"))) {
      return " (" + std::string(trimSpace(*it)) +
             "). Похоже, запущен другой VPN — Hiddify, Happ, v2rayN и т.п. Закройте его и "
             "подключитесь снова или выберите режим «Только браузеры».";
    }
    if (has("fatal") || has("error")) return " (" + std::string(trimSpace(*it)) + ")";
  }
  return "";
}

}  // namespace murn
