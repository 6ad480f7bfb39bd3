#include "zmheap.h"

#include <cstdlib>

namespace {

// Blocks up to this size come from the heap afterwards; twice as much may lie
// free in a heap before it is handed back to the system.
constexpr std::size_t kAdaptedBlockBytes = 2 * 1024 * 1024;

} // namespace

void zmTuneHeap()
{
#if defined(__GLIBC__)
    // The C library hands free memory at the top of a heap back to the system
    // once more than 128 KB lie there, until a large block (served by its own
    // mapping) is freed: then it raises both bounds to that block's size and
    // twice that. Downloads allocate and free 64 KB blocks on the network
    // thread all the time; with the first bound every few of them are handed
    // back and faulted in again, with a flush of the page tables on every
    // core, which halves the transfer rate. Freeing one such block here
    // raises the bounds as a later large free would, and the library still
    // raises them further for larger blocks (decoded pictures); setting them
    // outright with mallopt() would switch that adaptation off.
    void *volatile block = std::malloc(kAdaptedBlockBytes);
    std::free(block);
#endif
}
