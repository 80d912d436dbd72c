// A FUSE file system serving one image file as /disk, which records every write, every range
// set to zero and every flush the block layer sends to it, in order, and a file /marker whose
// writes put the check's own markers into the same record. With a loop device in direct-I/O
// mode on /disk, the record is what a real disk would have been asked to store, and when.
// Usage: torvexa_write_recorder IMAGE LOG MOUNTPOINT (stays in the foreground until unmounted)
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "crash/write_log.hpp"

namespace {

using torvexa::crash::RecordHeader;
using torvexa::crash::RecordKind;

struct Recorder {
  int image = -1;
  int log = -1;
  off_t size = 0;
  std::mutex order;  // one record at a time, so that the log keeps the order requests were served
};

Recorder& State() { return *static_cast<Recorder*>(fuse_get_context()->private_data); }

bool Append(Recorder& recorder, RecordKind kind, std::uint64_t offset, const char* data, std::size_t length) {
  RecordHeader header{static_cast<char>(kind), offset, length};
  iovec pieces[2] = {{&header, sizeof header}, {const_cast<char*>(data), data == nullptr ? 0 : length}};
  const std::size_t total = pieces[0].iov_len + pieces[1].iov_len;
  return writev(recorder.log, pieces, 2) == static_cast<ssize_t>(total);
}

int GetAttributes(const char* path, struct stat* status, fuse_file_info* /*file*/) {
  std::memset(status, 0, sizeof *status);
  if (std::strcmp(path, "/") == 0) {
    status->st_mode = S_IFDIR | 0755;
    status->st_nlink = 2;
  } else if (std::strcmp(path, "/disk") == 0) {
    status->st_mode = S_IFREG | 0600;
    status->st_nlink = 1;
    status->st_size = State().size;
  } else if (std::strcmp(path, "/marker") == 0) {
    status->st_mode = S_IFREG | 0200;
    status->st_nlink = 1;
  } else {
    return -ENOENT;
  }
  return 0;
}

int ReadDirectory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/,
                  fuse_file_info* /*file*/, fuse_readdir_flags /*flags*/) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  for (const char* name : {".", "..", "disk", "marker"})
    fill(buffer, name, nullptr, 0, fuse_fill_dir_flags{});
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  if (std::strcmp(path, "/disk") != 0 && std::strcmp(path, "/marker") != 0) return -ENOENT;
  // No page cache on this side: every write reaches the recorder when the device is asked.
  file->direct_io = 1;
  return 0;
}

int Truncate(const char* path, off_t /*size*/, fuse_file_info* /*file*/) {
  return std::strcmp(path, "/marker") == 0 ? 0 : -EPERM;
}

int Read(const char* path, char* buffer, size_t length, off_t offset, fuse_file_info* /*file*/) {
  if (std::strcmp(path, "/disk") != 0) return -EACCES;
  Recorder& recorder = State();
  const std::lock_guard<std::mutex> lock(recorder.order);
  const ssize_t got = pread(recorder.image, buffer, length, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int Write(const char* path, const char* data, size_t length, off_t offset, fuse_file_info* /*file*/) {
  Recorder& recorder = State();
  const std::lock_guard<std::mutex> lock(recorder.order);
  if (std::strcmp(path, "/marker") == 0) {
    return Append(recorder, RecordKind::kMarker, 0, data, length) ? static_cast<int>(length) : -EIO;
  }
  if (offset < 0 || offset + static_cast<off_t>(length) > recorder.size) return -ENOSPC;
  const ssize_t done = pwrite(recorder.image, data, length, offset);
  if (done != static_cast<ssize_t>(length)) return -EIO;
  return Append(recorder, RecordKind::kWrite, static_cast<std::uint64_t>(offset), data, length)
             ? static_cast<int>(length)
             : -EIO;
}

int Sync(const char* path, int /*dataOnly*/, fuse_file_info* /*file*/) {
  if (std::strcmp(path, "/disk") != 0) return 0;
  Recorder& recorder = State();
  const std::lock_guard<std::mutex> lock(recorder.order);
  return Append(recorder, RecordKind::kBarrier, 0, nullptr, 0) ? 0 : -EIO;
}

// Discards and zeroing requests: both read back as zeros from the image, and are recorded so.
int Allocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* /*file*/) {
  if (std::strcmp(path, "/disk") != 0) return -EOPNOTSUPP;
  if ((mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) == 0) return 0;
  Recorder& recorder = State();
  const std::lock_guard<std::mutex> lock(recorder.order);
  const std::vector<char> zeros(static_cast<std::size_t>(length));
  if (pwrite(recorder.image, zeros.data(), zeros.size(), offset) != static_cast<ssize_t>(zeros.size()))
    return -EIO;
  return Append(recorder, RecordKind::kZero, static_cast<std::uint64_t>(offset), nullptr,
                static_cast<std::size_t>(length))
             ? 0
             : -EIO;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    static_cast<void>(std::fprintf(stderr, "usage: %s IMAGE LOG MOUNTPOINT\n", argv[0]));
    return 2;
  }
  Recorder recorder;
  recorder.image = open(argv[1], O_RDWR | O_CLOEXEC);
  recorder.log = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  struct stat status {};
  if (recorder.image < 0 || recorder.log < 0 || fstat(recorder.image, &status) != 0) {
    std::perror("torvexa_write_recorder");
    return 1;
  }
  recorder.size = status.st_size;

  fuse_operations operations{};
  operations.getattr = GetAttributes;
  operations.readdir = ReadDirectory;
  operations.open = Open;
  operations.truncate = Truncate;
  operations.read = Read;
  operations.write = Write;
  operations.fsync = Sync;
  operations.fallocate = Allocate;
  std::string program = argv[0];
  std::string mountPoint = argv[3];
  std::string foreground = "-f";
  std::vector<char*> arguments = {program.data(), foreground.data(), mountPoint.data()};
  return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, &recorder);
}
