// Every question is answered by the walk that opens the input, so that they hold for paths
// longer than PATH_MAX and for descriptor names exactly as the open does.
#include "platform/file_system.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/file_status.hpp"
#include "platform/posix/path_walk.hpp"

namespace torvexa {

namespace {

// A path that can only end in a directory, which the walk refuses without looking.
bool EndsInADirectory(const std::string& path) noexcept {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  return last.empty() || last == "." || last == "..";
}

// Failures of the walk that say that nothing readable is there.
bool MeansNothingThere(int error) noexcept {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EACCES:
    case EOVERFLOW:
      return true;
    default:
      return false;
  }
}

// The status of what the walk's end is: the entry itself, or the descriptor it stands for.
std::optional<struct stat> StatusOfEnd(const posix::PathEnd& end) noexcept {
  if (!end.exists) return std::nullopt;
  if (!end.descriptor) return end.status;
  struct stat status {};
  if (fstat(*end.descriptor, &status) != 0) return std::nullopt;
  return status;
}

// What the system's own resolution says a name leads to, where the program's rules refuse the
// name or the walk fails.
std::optional<FileIdentity> IdentityBySystem(const std::string& path) noexcept {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return posix::IdentityFromStatus(status);
}

// LookAtInput's answer from the walk's result, `why` its failure.
InputLook JudgeWalk(const std::string& path, const std::optional<posix::PathEnd>& end, Cause why) {
  InputLook look;
  if (!end) {
    look.identity = IdentityBySystem(path);
    look.exists = why.rule != Rule::kNone || !MeansNothingThere(why.systemError);
    if (!look.exists) look.whyNot = std::move(why);
    return look;
  }
  const std::optional<struct stat> status = StatusOfEnd(*end);
  if (!status) {
    look.whyNot = SystemCause(end->exists ? EBADF : ENOENT);
    return look;
  }
  look.identity = posix::IdentityFromStatus(*status);
  if (S_ISDIR(status->st_mode)) {
    look.whyNot = RuleCause(Rule::kIsDirectory);
    return look;
  }
  look.exists = true;
  return look;
}

}  // namespace

InputLook LookAtInput(const std::string& path) noexcept {
  try {
    if (path.empty()) return {.exists = false, .whyNot = SystemCause(ENOENT), .identity = std::nullopt};
    if (EndsInADirectory(path))
      return {.exists = false, .whyNot = RuleCause(Rule::kIsDirectory), .identity = IdentityBySystem(path)};
    Cause why;
    const std::optional<posix::PathEnd> end = posix::WalkPath(path, posix::WalkPurpose::kInput, why);
    return JudgeWalk(path, end, std::move(why));
  } catch (...) {
    // Out of memory: the open says so.
    return {.exists = true, .whyNot = {}, .identity = IdentityBySystem(path)};
  }
}

std::optional<FileIdentity> IdentityAt(const std::string& path) noexcept {
  if (path.empty()) return std::nullopt;
  try {
    Cause why;
    if (const std::optional<posix::PathEnd> end = posix::WalkPath(path, posix::WalkPurpose::kInput, why)) {
      const std::optional<struct stat> status = StatusOfEnd(*end);
      if (!status) return std::nullopt;
      return posix::IdentityFromStatus(*status);
    }
  } catch (...) {
    // Out of memory for the walk: the system's own resolution still answers.
  }
  return IdentityBySystem(path);
}

}  // namespace torvexa
