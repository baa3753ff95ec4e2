// How the process's heap treats large blocks. Any thread.
#pragma once

namespace murn {

// Blocks of 128 KiB and more are taken from the system one by one and given back whole when they
// are freed, so that passing large texts (a subscription's body while it is read, the copies of
// its JSON) leave no resident memory behind. The Linux build's C library would otherwise raise
// that bound to the largest such block freed so far and keep later ones in its heaps, where they
// stay resident; Windows' heap gives large blocks back by itself. Calling it again changes nothing.
void giveLargeBlocksBack();

}  // namespace murn
