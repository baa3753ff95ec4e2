/*
 * Feeds fixed texts through pipeLines in pieces of chosen size and checks the lines delivered,
 * then checks the helpers that strip colour codes and pick an error line. When pipeLines returns,
 * the stream has been read to its end, the lines have been handed to the callback and the done
 * slot is closed, so the tests look at the results without waiting.
 */
#include "core/output_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace murn {
namespace {

// A byte stream over a fixed text, handed out in pieces of at most `step` bytes.
ByteReader readerOf(const std::string& text, size_t step, size_t* consumed = nullptr) {
  // The position is shared because the lambda's own captures are constant and copies of the reader
  // must continue from the same place. The text itself is captured by value, so a temporary may be
  // passed in.
  auto pos = std::make_shared<size_t>(0);
  return [=](char* buf, size_t n) {
    // At the end of the text this becomes 0, which tells the caller that the stream is over.
    size_t take = std::min({n, step, text.size() - *pos});
    std::copy_n(text.data() + *pos, take, buf);
    *pos += take;
    if (consumed) *consumed = *pos;
    return take;
  };
}

std::vector<std::string> pump(const std::string& text, size_t step) {
  std::vector<std::string> lines;
  Slot<Signal> done;
  pipeLines(
      readerOf(text, step), [&](const std::string& l) { lines.push_back(l); }, done);
  EXPECT_TRUE(done.closed());
  return lines;
}

TEST(PipeLines, SplitsStreams) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"LF", "a\nb\n", {"a", "b"}},
      {"CRLF", "a\r\nb\r\n", {"a", "b"}},
      {"no final LF", "a\nlast", {"a", "last"}},
      {"only one CR dropped", "a\r\r\n", {"a\r"}},
      {"CR inside kept", "a\rb\n", {"a\rb"}},
      {"empty lines", "\n\nx\n", {"", "", "x"}},
      {"colour", "\x1b[31mFATAL\x1b[0m[0000] boom\n", {"FATAL[0000] boom"}},
      {"empty stream", "", {}},
  };
  for (const Case& c : cases) {
    // One byte at a time splits CRLF pairs and escape sequences between reads, 3 splits them at
    // other places, and 1 MiB delivers each text whole. The lines must not depend on it.
    for (size_t step : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      EXPECT_EQ(pump(c.text, step), c.lines) << c.name << " step " << step;
    }
  }
}

TEST(PipeLines, LineAtTheLimitPasses) {
  // The limit counts the line without its ending: maxLineBytes characters plus CR and LF still
  // pass, and so does a last line with no line feed.
  std::string big(maxLineBytes, 'x');
  std::vector<std::string> lines = pump(big + "\r\nnext\n" + big, 65536);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), maxLineBytes);
  EXPECT_EQ(lines[1], "next");
  EXPECT_EQ(lines[2].size(), maxLineBytes);
}

TEST(PipeLines, OverlongLineStopsDeliveryButDrainsTheStream) {
  // The 2 MiB line is over the limit. Neither it nor the short lines after it are delivered.
  std::string text = "before\n" + std::string(2 << 20, 'y') + "\nafter 1\nafter 2\n";
  std::vector<std::string> lines;
  Slot<Signal> done;
  size_t consumed = 0;
  pipeLines(
      readerOf(text, 4096, &consumed), [&](const std::string& l) { lines.push_back(l); }, done);
  EXPECT_EQ(lines, std::vector<std::string>{"before"});
  // A program writing to a pipe that nobody reads would block once the pipe is full, so reading
  // goes on after delivery has stopped.
  EXPECT_EQ(consumed, text.size()) << "the rest of the output must still be read";
  EXPECT_TRUE(done.closed());

  // One byte over the limit, without a line feed, at the very end.
  EXPECT_TRUE(pump("ok\n" + std::string(maxLineBytes + 1, 'z'), 65536) ==
              std::vector<std::string>{"ok"});
}

// A sequence runs from escape and bracket to the next letter. If no letter follows, the rest of
// the text is dropped; an escape without a bracket is kept.
TEST(StripANSI, Sequences) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"colour pair", "\x1b[31mERROR\x1b[0m", "ERROR"},
      {"no letter to the end", "ok \x1b[31", "ok "},
      {"escape without bracket", "a\x1b(b", "a\x1b(b"},
      {"escape at the end", "a\x1b", "a\x1b"},
      {"plain", "FATAL[0000] x", "FATAL[0000] x"},
      {"cyrillic kept", "\x1b[1mошибка\x1b[0m", "ошибка"},
  };
  for (const Case& c : cases) EXPECT_EQ(stripANSI(c.in), c.out) << c.name;
}

TEST(LastErrorLine, PicksTheNewestMarker) {
  // The spaces at both ends are there to be trimmed: the expected hint has none inside its
  // parentheses.
  const std::string tunLine = "  FATAL[0015] start inbound/TUN[tun-in]: address already in use ";
  const std::string tunHint =
      " (FATAL[0015] start inbound/TUN[tun-in]: address already in use). Похоже, запущен другой "
      "VPN — Hiddify, Happ, v2rayN и т.п. Закройте его и подключитесь снова или выберите режим "
      "«Только браузеры».";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string hint;
  } cases[] = {
      {"tun line newer", {"ERROR x failed", tunLine}, tunHint},
      {"error line newer", {tunLine, "ERROR x failed"}, " (ERROR x failed)"},
      {"fatal without error word",
       {"INFO ok", "FATAL[0000] decode config"},
       " (FATAL[0000] decode config)"},
      {"tun exists inside a word",
       {"configure tuntap: file already exists"},
       " (configure tuntap: file already exists). Похоже, запущен другой VPN — Hiddify, Happ, "
       "v2rayN и т.п. Закройте его и подключитесь снова или выберите режим «Только браузеры»."},
      {"no markers", {"INFO started", "WARN slow"}, ""},
      {"empty", {}, ""},
      {"older marker found past plain lines", {"error: a", "INFO b", "INFO c"}, " (error: a)"},
  };
  // The search goes from the newest line back. A newer plain error therefore hides an older TUN
  // failure, and the advice about another VPN goes with it.
  for (const Case& c : cases) EXPECT_EQ(lastErrorLine(c.lines), c.hint) << c.name;
}

}  // namespace
}  // namespace murn
