/*
 * Reads the recorder's log back into records in file order, one header at a time, and throws
 * rather than return a partial list.
 */
#include "crash/write_log.hpp"

#include <fstream>
#include <stdexcept>

namespace torvexa::crash {

std::vector<Record> ReadWriteLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open the write log " + path);
  std::vector<Record> records;
  RecordHeader header{};
  while (in.read(reinterpret_cast<char*>(&header), sizeof header)) {
    Record record{static_cast<RecordKind>(header.kind), header.offset, header.length, {}};
    switch (record.kind) {
      case RecordKind::kWrite:
      case RecordKind::kMarker:
        // Bounds the length taken from the file, so that the casts below keep its value.
        if (record.length > record.payload.max_size())
          throw std::runtime_error("the write log " + path + " holds a record too long to read");
        record.payload.resize(static_cast<std::size_t>(record.length));
        if (!in.read(record.payload.data(), static_cast<std::streamsize>(record.length)))
          throw std::runtime_error("the write log " + path + " ends inside a record");
        break;
      // A zero's length counts device bytes, with no data after the header: clearing 4096 bytes
      // takes 17 in the log.
      case RecordKind::kZero:
      case RecordKind::kBarrier:
        break;
      default:
        throw std::runtime_error("the write log " + path + " holds an unknown record");
    }
    records.push_back(std::move(record));
  }
  // At a record boundary the last read got 0 bytes; a header cut after 5 of its 17 leaves 5 here.
  if (in.gcount() != 0) throw std::runtime_error("the write log " + path + " ends inside a record");
  return records;
}

}  // namespace torvexa::crash
