// Opening a file that another process may hold a lease on (a file server, an indexer, a sync
// client). The system would make the open wait until the lease holder lets go or the lease-break
// time runs out (45 s by default); the program waits no longer for a lease than for a lock.
#pragma once

#include "platform/file_handle.hpp"

namespace torvexa::posix {

// Opens the existing file `name` relative to `directory` (AT_FDCWD for the working directory)
// with `flags`, as openat would (O_CREAT aside). A regular file is opened without waiting on a lease: the
// holder is asked to let go and the open is tried again until the run's wait deadline, then it fails with
// EWOULDBLOCK. Anything else, FIFOs included, is opened as the flags say, waiting as it would, for a writer
// or a reader. The file opened is the one the name led to at the first look, checked by identity. An unopened
// handle, with errno set, when it cannot be opened.
[[nodiscard]] FileHandle OpenWithinPatience(int directory, const char* name, int flags);

}  // namespace torvexa::posix
