/*
 * Checks when a page counts as gone and how its open streams are woken. Opening and closing slots
 * changes the state that seen() reports, and gone() takes the moment to judge as an argument, so
 * the grace periods are tested without sleeping.
 */
#include "app/page_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace murn {
namespace {

using namespace std::chrono_literals;

TEST(PageWatch, Graces) {
  struct Row {
    const char* name;
    bool everSeen;
    int64_t sse;
    std::chrono::milliseconds ago;
    bool gone;
  } rows[] = {
      {"never seen, within grace", false, 0, 900ms, false},
      {"never seen, past grace", false, 0, 1100ms, true},
      {"seen, within grace", true, 0, 150ms, false},
      {"seen, past grace", true, 0, 250ms, true},
      {"stream open, long ago", true, 1, 5000ms, false},
  };
  for (const Row& r : rows) {
    // The grace is 1000 ms before a first stream and 200 ms after the last one ended, so 900 and
    // 150 are within, 1100 and 250 past.
    PageWatch page({.period = 2000ms, .graceNeverSeen = 1000ms, .graceSeen = 200ms});
    page.started();
    // A stream that was seen has closed again; the open ones stay.
    std::vector<Slot<Signal>> streams(r.everSeen ? std::max<int64_t>(r.sse, 1) : 0);
    for (Slot<Signal>& wake : streams) page.open(wake);
    // Turns "seen, none open" into a real history: one stream opened, then closed.
    if (r.sse == 0 && !streams.empty()) page.close(streams.front());
    EXPECT_EQ(page.seen().open, r.sse) << r.name;
    EXPECT_EQ(page.seen().everSeen, r.everSeen) << r.name;
    // `ago` counts from the start, or from the last stream's end.
    EXPECT_EQ(page.gone(page.seen().lastSeen + r.ago), r.gone) << r.name;
  }
}

TEST(PageWatch, NotifyWakesEveryOpenStreamOnce) {
  PageWatch page({.period = 2000ms, .graceNeverSeen = 1000ms, .graceSeen = 200ms});
  Slot<Signal> a, b, closed;
  page.open(a);
  page.open(b);
  page.open(closed);
  page.close(closed);
  page.notify();
  page.notify();
  EXPECT_TRUE(a.poll());
  EXPECT_FALSE(a.poll()) << "signals merge";
  EXPECT_TRUE(b.poll());
  // A closed stream is no longer woken.
  EXPECT_FALSE(closed.poll());
  page.close(a);
  page.close(b);
}

}  // namespace
}  // namespace murn
