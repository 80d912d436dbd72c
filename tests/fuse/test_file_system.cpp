// A FUSE file system for the tests that passes every call through to a backing directory and
// behaves, in the mode it is started in, as a network or FUSE file system does that the tool
// must cope with. It makes no unnamed files (no O_TMPFILE) in any mode, and, as libfuse's
// high-level layer does, keeps a file removed while open as a .fuse_hidden name until it is
// closed, as NFS does with its .nfsXXXX names. Every call that changes a file or a name, every
// fsync and every close is appended to the log as one line: the call's name and its paths, a
// close as close-written when the handle was written through.
//
// Usage: torvexa_test_fs MODE BACKING_DIRECTORY MOUNT_POINT LOG_FILE
//   plain                  rename flags refused with EINVAL, as NFS refuses them
//   quota-at-close         as plain; closing a file that was written fails with EDQUOT
//   quota-at-sync          as plain; fsync of a file that was written fails with EDQUOT
//   no-hard-links          as plain; link fails with EPERM, as on vfat or exfat
//   destructive-exchange   rename flags accepted, and every rename done as a plain one
//   lost-link-reply        as plain; link is made but answers EEXIST, as NFS can when it
//                          resends a LINK whose reply was lost
//   racing-client          as destructive-exchange; and another client of the server creates
//                          /out.bin, with the text "another client's", just before the first
//                          rename or link whose target that is
//   page-lengths           as plain; every regular file reports its length rounded up to a
//                          whole page, as sysfs reports its attribute files
//   unfulfilled-rename     as plain; a rename without flags answers success and does nothing
//   rename-then-eio        as plain; a rename without flags is done and answers EIO, as a
//                          server whose reply was lost
//   rename-then-eio-cached as rename-then-eio, with the kernel's default caches of names and
//                          attributes (1 s) in place of none, so that after the failed rename
//                          the kernel still shows the names as they were
//   eio-not-renamed-cached as plain, with the default caches as above; a rename without flags
//                          answers EIO and does nothing
//   path-inode-numbers     as plain; a file's inode number is made from its path, so that it
//                          changes when the file is renamed, as some servers number their files
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

enum class Mode {
  kPlain,
  kQuotaAtClose,
  kQuotaAtSync,
  kNoHardLinks,
  kDestructiveExchange,
  kLostLinkReply,
  kRacingClient,
  kPageLengths,
  kUnfulfilledRename,
  kRenameThenEio,
  kRenameThenEioCached,
  kEioNotRenamedCached,
  kPathInodeNumbers,
};

struct Server {
  Mode mode = Mode::kPlain;
  std::string backing;
  std::ofstream log;
  std::set<std::uint64_t> written;  // the open files something was written to
  bool raced = false;               // the other client has made its file
};

Server& TheServer() { return *static_cast<Server*>(fuse_get_context()->private_data); }

std::string Backing(const char* path) { return TheServer().backing + path; }

void Log(std::string_view call, const char* path, const char* other = nullptr) {
  std::ofstream& log = TheServer().log;
  log << call << ' ' << path;
  if (other != nullptr) log << ' ' << other;
  log << '\n' << std::flush;
}

int Result(int returned) { return returned < 0 ? -errno : returned; }

// What another client of a network file system may do between the kernel's look at a name and
// the server's handling of the call that takes it.
void RaceFor(const char* target) {
  Server& server = TheServer();
  if (server.mode != Mode::kRacingClient || server.raced || std::string_view(target) != "/out.bin") return;
  server.raced = true;
  std::ofstream(Backing(target), std::ios::binary) << "another client's";
}

void* Init(fuse_conn_info* /*connection*/, fuse_config* config) {
  config->use_ino = 1;
  // The kernel answers what it looked up less than this long ago from its own caches; every
  // mode but one asks the server each time, so that a test sees what the server did.
  const Mode mode = TheServer().mode;
  const double cached = mode == Mode::kRenameThenEioCached || mode == Mode::kEioNotRenamedCached ? 1.0 : 0.0;
  config->entry_timeout = cached;
  config->attr_timeout = cached;
  config->negative_timeout = 0;
  return fuse_get_context()->private_data;
}

int GetAttributes(const char* path, struct stat* status, fuse_file_info* file) {
  const int result = file != nullptr ? Result(fstat(static_cast<int>(file->fh), status))
                                     : Result(lstat(Backing(path).c_str(), status));
  constexpr off_t kPage = 4096;
  if (result == 0 && TheServer().mode == Mode::kPageLengths && S_ISREG(status->st_mode))
    status->st_size = (status->st_size + kPage - 1) / kPage * kPage;
  if (result == 0 && TheServer().mode == Mode::kPathInodeNumbers && path != nullptr)
    status->st_ino = static_cast<ino_t>(std::hash<std::string_view>{}(path) | 1U);
  return result;
}

int ReadDirectory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/,
                  fuse_file_info* /*file*/, fuse_readdir_flags /*flags*/) {
  DIR* directory = opendir(Backing(path).c_str());
  if (directory == nullptr) return -errno;
  while (const dirent* entry = readdir(directory)) {
    struct stat status {};
    status.st_ino = entry->d_ino;
    status.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  closedir(directory);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* file) {
  Log("create", path);
  const int descriptor = open(Backing(path).c_str(), file->flags, mode);
  if (descriptor < 0) return -errno;
  file->fh = static_cast<std::uint64_t>(descriptor);
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  const int descriptor = open(Backing(path).c_str(), file->flags & ~O_CREAT);
  if (descriptor < 0) return -errno;
  file->fh = static_cast<std::uint64_t>(descriptor);
  return 0;
}

int Read(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  return Result(static_cast<int>(pread(static_cast<int>(file->fh), buffer, size, offset)));
}

int Write(const char* /*path*/, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  TheServer().written.insert(file->fh);
  return Result(static_cast<int>(pwrite(static_cast<int>(file->fh), buffer, size, offset)));
}

int Flush(const char* path, fuse_file_info* file) {
  const bool written = TheServer().written.count(file->fh) != 0;
  Log(written ? "close-written" : "close", path);
  if (TheServer().mode == Mode::kQuotaAtClose && written) return -EDQUOT;
  return 0;
}

int Synchronise(const char* path, int dataOnly, fuse_file_info* file) {
  Log(dataOnly != 0 ? "fdatasync" : "fsync", path);
  if (TheServer().mode == Mode::kQuotaAtSync && TheServer().written.count(file->fh) != 0) return -EDQUOT;
  const int descriptor = static_cast<int>(file->fh);
  return Result(dataOnly != 0 ? fdatasync(descriptor) : fsync(descriptor));
}

int Release(const char* /*path*/, fuse_file_info* file) {
  TheServer().written.erase(file->fh);
  close(static_cast<int>(file->fh));
  return 0;
}

int Rename(const char* from, const char* to, unsigned int flags) {
  Log("rename", from, to);
  RaceFor(to);
  const Mode mode = TheServer().mode;
  if (flags != 0 && mode != Mode::kDestructiveExchange && mode != Mode::kRacingClient) return -EINVAL;
  if (mode == Mode::kUnfulfilledRename) return 0;
  if (mode == Mode::kEioNotRenamedCached) return -EIO;
  const int result = Result(rename(Backing(from).c_str(), Backing(to).c_str()));
  const bool answersEio = mode == Mode::kRenameThenEio || mode == Mode::kRenameThenEioCached;
  return answersEio && result == 0 ? -EIO : result;
}

int Link(const char* from, const char* to) {
  Log("link", from, to);
  RaceFor(to);
  if (TheServer().mode == Mode::kNoHardLinks) return -EPERM;
  if (link(Backing(from).c_str(), Backing(to).c_str()) != 0) return -errno;
  return TheServer().mode == Mode::kLostLinkReply ? -EEXIST : 0;
}

int Unlink(const char* path) {
  Log("unlink", path);
  return Result(unlink(Backing(path).c_str()));
}

int MakeDirectory(const char* path, mode_t mode) { return Result(mkdir(Backing(path).c_str(), mode)); }
int RemoveDirectory(const char* path) { return Result(rmdir(Backing(path).c_str())); }

int ChangeMode(const char* path, mode_t mode, fuse_file_info* file) {
  if (file != nullptr) return Result(fchmod(static_cast<int>(file->fh), mode));
  return Result(chmod(Backing(path).c_str(), mode));
}

int ChangeOwner(const char* path, uid_t owner, gid_t group, fuse_file_info* file) {
  if (file != nullptr) return Result(fchown(static_cast<int>(file->fh), owner, group));
  return Result(lchown(Backing(path).c_str(), owner, group));
}

int Truncate(const char* path, off_t length, fuse_file_info* file) {
  if (file != nullptr) return Result(ftruncate(static_cast<int>(file->fh), length));
  return Result(truncate(Backing(path).c_str(), length));
}

int SetTimes(const char* path, const timespec times[2], fuse_file_info* /*file*/) {
  return Result(utimensat(AT_FDCWD, Backing(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int FileSystemStatus(const char* path, struct statvfs* status) {
  return Result(statvfs(Backing(path).c_str(), status));
}

int SetAttribute(const char* path, const char* name, const char* value, size_t size, int flags) {
  return Result(lsetxattr(Backing(path).c_str(), name, value, size, flags));
}

int GetAttribute(const char* path, const char* name, char* value, size_t size) {
  return Result(static_cast<int>(lgetxattr(Backing(path).c_str(), name, value, size)));
}

int ListAttributes(const char* path, char* names, size_t size) {
  return Result(static_cast<int>(llistxattr(Backing(path).c_str(), names, size)));
}

int RemoveAttribute(const char* path, const char* name) {
  return Result(lremovexattr(Backing(path).c_str(), name));
}

std::optional<Mode> ModeNamed(std::string_view name) {
  if (name == "plain") return Mode::kPlain;
  if (name == "quota-at-close") return Mode::kQuotaAtClose;
  if (name == "quota-at-sync") return Mode::kQuotaAtSync;
  if (name == "no-hard-links") return Mode::kNoHardLinks;
  if (name == "destructive-exchange") return Mode::kDestructiveExchange;
  if (name == "lost-link-reply") return Mode::kLostLinkReply;
  if (name == "racing-client") return Mode::kRacingClient;
  if (name == "page-lengths") return Mode::kPageLengths;
  if (name == "unfulfilled-rename") return Mode::kUnfulfilledRename;
  if (name == "rename-then-eio") return Mode::kRenameThenEio;
  if (name == "rename-then-eio-cached") return Mode::kRenameThenEioCached;
  if (name == "eio-not-renamed-cached") return Mode::kEioNotRenamedCached;
  if (name == "path-inode-numbers") return Mode::kPathInodeNumbers;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || !ModeNamed(argv[1])) {
    std::fprintf(stderr, "usage: %s MODE BACKING_DIRECTORY MOUNT_POINT LOG_FILE\n", argv[0]);
    return 2;
  }
  Server server;
  server.mode = *ModeNamed(argv[1]);
  server.backing = argv[2];
  server.log.open(argv[4], std::ios::app);

  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttributes;
  operations.readdir = ReadDirectory;
  operations.create = Create;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.flush = Flush;
  operations.fsync = Synchronise;
  operations.release = Release;
  operations.rename = Rename;
  operations.link = Link;
  operations.unlink = Unlink;
  operations.mkdir = MakeDirectory;
  operations.rmdir = RemoveDirectory;
  operations.chmod = ChangeMode;
  operations.chown = ChangeOwner;
  operations.truncate = Truncate;
  operations.utimens = SetTimes;
  operations.statfs = FileSystemStatus;
  operations.setxattr = SetAttribute;
  operations.getxattr = GetAttribute;
  operations.listxattr = ListAttributes;
  operations.removexattr = RemoveAttribute;

  // In the foreground, so that the test that started it can stop it; one thread, so that the
  // log is in the order the calls came.
  char program[] = "torvexa_test_fs";
  char foreground[] = "-f";
  char oneThread[] = "-s";
  char option[] = "-o";
  char names[] = "fsname=torvexa-test,subtype=torvexatest";
  char* arguments[] = {program, foreground, oneThread, option, names, argv[3], nullptr};
  return fuse_main(6, arguments, &operations, &server);
}
