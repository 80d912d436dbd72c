// The record of everything a file system sent to its block device, in the order the device saw
// it: writes with their data, ranges set to zero, flush barriers, and the check's own markers
// (the start and end of the run under test). The recorder appends to it; the replay reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvexa::crash {

enum class RecordKind : char { kWrite = 'W', kZero = 'Z', kBarrier = 'F', kMarker = 'M' };

// On disk: the kind, the offset and the length, each little-endian, then the data of a write or
// the text of a marker.
struct RecordHeader {
  char kind;
  std::uint64_t offset;
  std::uint64_t length;
} __attribute__((packed));

struct Record {
  RecordKind kind;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string payload;  // a write's bytes or a marker's text
};

// Raises std::runtime_error when the file cannot be read or ends inside a record.
std::vector<Record> ReadWriteLog(const std::string& path);

}  // namespace torvexa::crash
