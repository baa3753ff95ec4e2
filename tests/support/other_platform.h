#pragma once

#include <gtest/gtest.h>

// Skips a test whose check means something on the other build only (the Linux build's hive file,
// its file modes, the native program). The test run counts skips with this mark apart; any other
// skip fails the run.
#define SKIP_ON_THIS_PLATFORM(why) GTEST_SKIP() << "only on the other platform: " << (why)
