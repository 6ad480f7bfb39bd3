#pragma once

// Called once at the start of the process, before any thread is made: lets
// the C library keep a few megabytes of freed memory for reuse from the start
// instead of only after the first large block has been freed.
void zmTuneHeap();
