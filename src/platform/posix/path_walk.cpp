// Every component is opened path-only and without following, relative to the handle on the
// directory before it, and judged by a status taken from that very handle: a name swapped
// between a look and a use is never followed unseen. Directories are opened with O_DIRECTORY,
// which also mounts an automounted one as the system's own walk would.
#include "platform/posix/path_walk.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "platform/posix/file_status.hpp"
#include "platform/posix/inherited_descriptors.hpp"
#include "platform/posix/system_calls.hpp"

namespace torvexa::posix {

namespace {

constexpr int kMostLinks = 40;
constexpr long kProcFileSystem = 0x9fa0;  // PROC_SUPER_MAGIC
constexpr ino_t kProcRoot = 1;            // /proc itself, whose links (self, mounts) are plain text

// The components of `text`, without empty ones and `.`; one ending in a directory (a trailing
// slash, `.`) ends in a `.`, so that the walk can tell.
std::deque<std::string> Components(const std::string& text) {
  std::deque<std::string> components;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    std::string component = text.substr(start, slash - start);
    if (!component.empty() && component != ".") components.push_back(std::move(component));
    start = slash + 1;
  }
  if (text.ends_with('/') || text == "." || text.ends_with("/.")) components.emplace_back(".");
  return components;
}

std::optional<std::string> LinkText(const FileHandle& link) {
  std::vector<char> target(256);
  for (;;) {
    const ssize_t length = readlinkat(link.Get(), "", target.data(), target.size());
    if (length <= 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size())
      return std::string(target.data(), static_cast<std::size_t>(length));
    target.resize(target.size() * 2);
  }
}

// Whether the directory held path-only by `directory` has an access control list of its own;
// one that cannot be looked at counts as having one.
bool HasAccessList(const FileHandle& directory) {
  const std::string path = ProcessDescriptorPath(directory.Get());
  if (getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return true;
  return errno != ENODATA && errno != EOPNOTSUPP;
}

// The name of the directory held by `directory`, for a person to find it by.
std::string DirectoryName(const FileHandle& directory) {
  std::vector<char> name(4096);
  const ssize_t length = readlink(ProcessDescriptorPath(directory.Get()).c_str(), name.data(), name.size());
  if (length <= 0) return "?";
  return std::string(name.data(), static_cast<std::size_t>(length));
}

class Walk {
 public:
  explicit Walk(WalkPurpose purpose) : purpose_(purpose), caller_(geteuid()) {}

  // Why the walk stopped: the rule that refused, or the system error of the step that failed.
  [[nodiscard]] Cause TakeCause(int systemError) {
    if (why_.rule != Rule::kNone) return std::move(why_);
    return SystemCause(systemError);
  }

  std::optional<PathEnd> Resolve(const std::string& path) {
    if (path.empty() || !Restart(path)) return std::nullopt;
    pending_ = Components(path);
    ResolvePlainDirectories();
    while (!pending_.empty()) {
      std::string name = std::move(pending_.front());
      pending_.pop_front();
      const bool last = pending_.empty();
      if (name == ".") {
        if (last) return Refused(RuleCause(Rule::kIsDirectory));
        continue;
      }
      if (name == "..") {
        if (last) return Refused(RuleCause(Rule::kIsDirectory));
        if (!Enter(FileHandle(OpenHere("..", O_PATH | O_DIRECTORY | O_CLOEXEC)))) return std::nullopt;
        continue;
      }
      if (IsOwnDescriptorDirectory(directoryStatus_)) return Descriptor(name, last);
      if (!last) {
        FileHandle next(OpenHere(name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.IsOpen()) {
          if (!Enter(std::move(next))) return std::nullopt;
          continue;
        }
        if (errno != ENOTDIR && errno != ELOOP) return std::nullopt;
      }
      FileHandle entry(OpenHere(name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!entry.IsOpen()) {
        if (errno != ENOENT || !last) return std::nullopt;
        return End(std::move(name), nullptr);
      }
      struct stat status {};
      if (fstat(entry.Get(), &status) != 0) return std::nullopt;
      if (!S_ISLNK(status.st_mode)) {
        if (!last) {
          errno = ENOTDIR;
          return std::nullopt;
        }
        if (IsLinkedInEntry(directoryStatus_, status)) return Refused(RuleCause(Rule::kLinkedIn));
        return End(std::move(name), &status);
      }
      if (!MayFollow(status)) return std::nullopt;
      if (++linksFollowed_ > kMostLinks) {
        errno = ELOOP;
        return std::nullopt;
      }
      if (IsMagicLinkHere()) {
        if (!last) {
          if (!Enter(FileHandle(OpenHere(name, O_PATH | O_DIRECTORY | O_CLOEXEC)))) return std::nullopt;
          continue;
        }
        return FollowedBySystem(std::move(name));
      }
      const std::optional<std::string> target = LinkText(entry);
      if (!target || (target->front() == '/' && !Restart(*target))) return std::nullopt;
      std::deque<std::string> spliced = Components(*target);
      pending_.insert(pending_.begin(), spliced.begin(), spliced.end());
    }
    return Refused(RuleCause(Rule::kIsDirectory));
  }

 private:
  // A path the program's own rules refuse: no system call failed.
  std::nullopt_t Refused(Cause why) {
    why_ = std::move(why);
    return std::nullopt;
  }

  [[nodiscard]] Cause LinkRule(Rule rule, uid_t user) const {
    Cause why = RuleCause(rule);
    why.user = static_cast<std::uint32_t>(user);
    if (rule == Rule::kPlantedLink) why.place = DirectoryName(directory_);
    return why;
  }

  bool Restart(const std::string& path) {
    const bool absolute = path.front() == '/';
    if (!Enter(FileHandle(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)))) return false;
    atRoot_ = absolute;
    return true;
  }

  // A component of the directory held. Below the root it is named by its absolute path, which
  // the system resolves alike, and which an emulator that maps "/" to another system's root
  // (qemu-user's -L) maps as it maps the program's other absolute names.
  int OpenHere(const std::string& name, int flags) const {
    if (atRoot_) return open(("/" + name).c_str(), flags);
    return openat(directory_.Get(), name.c_str(), flags);
  }

  // Most paths hold no link at all: then the system resolves their directories in one step,
  // which no link can divert and no rule would judge otherwise. Any link on the way (ELOOP), or
  // a system without openat2, leaves the walk to take a component at a time.
  void ResolvePlainDirectories() {
    if (pending_.size() < 2) return;
    std::string directories = atRoot_ ? "/" : "";
    for (std::size_t index = 0; index + 1 < pending_.size(); ++index) {
      if (index > 0) directories.push_back('/');
      directories += pending_[index];
    }
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long opened =
        syscall(SYS_openat2, atRoot_ ? AT_FDCWD : directory_.Get(), directories.c_str(), &how, sizeof how);
    if (opened < 0 || !Enter(FileHandle(static_cast<int>(opened)))) return;
    pending_.erase(pending_.begin(), pending_.end() - 1);
  }

  bool Enter(FileHandle directory) {
    struct stat status {};
    if (!directory.IsOpen() || fstat(directory.Get(), &status) != 0) return false;
    if (linkOwner_ && !MayEnterPastLink(*linkOwner_, status, HasAccessList(directory))) {
      static_cast<void>(Refused(LinkRule(Rule::kLinkLeadsAway, *linkOwner_)));
      return false;
    }
    directory_ = std::move(directory);
    directoryStatus_ = status;
    atRoot_ = false;
    return true;
  }

  // Judges a link met in the current directory, and binds the rest of the walk to its owner
  // when that is neither root nor the caller.
  bool MayFollow(const struct stat& link) {
    std::optional<Cause> refusal;
    if (IsPlantedEntry(directoryStatus_, link)) {
      refusal = LinkRule(Rule::kPlantedLink, link.st_uid);
    } else if (IsLinkedInEntry(directoryStatus_, link)) {
      refusal = RuleCause(Rule::kLinkedIn);
    } else if (linkOwner_ && !MayFollowPastLink(*linkOwner_, link)) {
      refusal = LinkRule(Rule::kLinkLeadsAway, *linkOwner_);
    }
    if (refusal) {
      static_cast<void>(Refused(std::move(*refusal)));
      return false;
    }
    if (link.st_uid != 0 && link.st_uid != caller_) linkOwner_ = link.st_uid;
    return true;
  }

  [[nodiscard]] bool IsMagicLinkHere() const noexcept {
    struct statfs fileSystem {};
    return fstatfs(directory_.Get(), &fileSystem) == 0 && fileSystem.f_type == kProcFileSystem &&
           directoryStatus_.st_ino != kProcRoot;
  }

  std::optional<PathEnd> Descriptor(std::string name, bool last) {
    const std::optional<int> descriptor = InheritedDescriptorNamed(name);
    if (!descriptor || !last) return Refused(RuleCause(Rule::kNotOwnDescriptor));
    std::optional<PathEnd> end = End(std::move(name), nullptr);
    if (!end) return end;
    end->descriptor = descriptor;
    end->exists = true;
    return end;
  }

  std::optional<PathEnd> FollowedBySystem(std::string name) {
    if (purpose_ != WalkPurpose::kInput) return Refused(RuleCause(Rule::kNotOwnDescriptor));
    FileHandle file(OpenHere(name, O_PATH | O_CLOEXEC));
    struct stat status {};
    if (!file.IsOpen() || fstat(file.Get(), &status) != 0) return std::nullopt;
    std::optional<PathEnd> end = End(std::move(name), &status);
    if (end) end->followed = std::move(file);
    return end;
  }

  std::optional<PathEnd> End(std::string name, const struct stat* status) {
    const bool reading = purpose_ == WalkPurpose::kInput;
    if (linkOwner_ && !MayEndPastLink(*linkOwner_, directoryStatus_, status, reading))
      return Refused(LinkRule(Rule::kLinkLeadsAway, *linkOwner_));
    PathEnd end;
    end.directory = std::move(directory_);
    end.directoryStatus = directoryStatus_;
    end.name = std::move(name);
    if (status != nullptr) {
      end.exists = true;
      end.status = *status;
    }
    return end;
  }

  WalkPurpose purpose_;
  uid_t caller_;
  FileHandle directory_;
  struct stat directoryStatus_ {};
  bool atRoot_ = false;  // `directory_` is the root a path or link target named with a leading slash
  std::deque<std::string> pending_;
  std::optional<uid_t> linkOwner_;
  int linksFollowed_ = 0;
  Cause why_;
};

}  // namespace

std::optional<PathEnd> WalkPath(const std::string& path, WalkPurpose purpose, Cause& why) {
  Walk walk(purpose);
  std::optional<PathEnd> end = walk.Resolve(path);
  if (!end) why = walk.TakeCause(errno);
  return end;
}

}  // namespace torvexa::posix
