// A large regular input into a new unnamed output: the output is mapped and filled by several
// threads at once, each taking piece after piece of the input, reading it straight into the
// output and reversing it there. One copy instead of two, and the allocation of the output's
// pages, which one writer meets one page at a time under the file's lock, runs on every thread
// in parallel. Whether an output is filled this way is the output policy's to decide
// (MappingThreads).
#pragma once

#include <cstdint>

#include "platform/file_handle.hpp"

namespace torvexa {

// Writes the reversed `length` bytes of `input`, a regular file, into `output`, the new unnamed
// file nothing was written to yet, through a mapping filled on `threads` threads (at least one).
// What no window can be mapped for (the address space is out of room, or a 32-bit process would
// map it from 4 GiB on) is streamed into the same file instead. Returns false, with nothing
// read or written, when the file cannot be mapped: stream instead. Raises EReadError "Stream
// read error" and EWriteError "Stream write error" (a page the file system cannot provide, a
// file-size limit, a failed write), leaving the output unpublished.
bool ReverseThroughMapping(const FileHandle& input, std::uint64_t length, const FileHandle& output,
                           unsigned threads);

}  // namespace torvexa
