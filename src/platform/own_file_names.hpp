// The names of the files the program makes for an output, and whether a temporary directory
// may hold them. The names are the same on every system, so that a
// user who finds one after a crash knows it by its name:
//   .NAME.torvexa-XXXXXXXX          the new content beside the output, until it takes the name
//   .NAME.torvexa-backup-XXXXXXXX   a backup beside the output
//   NAME.torvexa-backup-XXXXXXXX    a backup in the temporary directory
//   NAME.torvexa-spool-XXXXXXXX     new content of unknown length, collected in the temporary
//                                   directory before an overwrite
// NAME is the output's last component, cut short enough for any file system's name limit;
// XXXXXXXX are random letters and digits.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace torvexa {

enum class OwnFileRole { kTemporary, kBackup, kSpool };

// How many fresh names are tried before giving up, when every one is taken.
inline constexpr int kFreshNameAttempts = 100;

using NameNoise = std::array<unsigned char, 8>;

// The name for `role` of the output named `stem`; `beside` for a file in the output's own
// directory (hidden), else for one in the temporary directory. `noise` gives the letters.
[[nodiscard]] std::string OwnFileName(std::string_view stem, OwnFileRole role, bool beside,
                                      const NameNoise& noise);

// Calls `attempt(name)`, with a fresh name from `makeName()` each time, while it answers
// `taken`, kFreshNameAttempts times at the most; its last answer.
template <class MakeName, class Attempt>
int WithFreshName(MakeName makeName, Attempt attempt, int taken) {
  int answer = taken;
  for (int tries = 0; tries < kFreshNameAttempts && answer == taken; ++tries) answer = attempt(makeName());
  return answer;
}

// Whether the program keeps a backup or a spool file in the directory $TMPDIR names: a rule
// over facts each system reports, the same wherever the variable is honoured.
struct TemporaryDirectoryFacts {
  bool callerIsSuperuser = false;  // $TMPDIR is never trusted for the superuser
  bool absolute = false;           // the variable names an absolute path
  bool opened = false;             // the directory could be opened
  bool ownedByCallerOrRoot = false;
  bool othersMayWrite = false;  // writable by its group or by all
  bool sticky = false;          // only a file's owner may remove or rename it
  bool inMemory = false;        // on tmpfs or ramfs, emptied when the machine starts again
};

// True when the directory may hold the program's files: one nobody but the caller or root can
// remove or replace them in.
[[nodiscard]] bool TrustsTemporaryDirectory(const TemporaryDirectoryFacts& facts) noexcept;

// Where a backup that cannot stand beside its output may be kept: the directory $TMPDIR names,
// or the system's lasting one (/var/tmp).
enum class BackupDirectory { kNamedByVariable, kSystemsLasting };

// True when a backup may be kept in the directory: one that nobody but the caller or root can
// remove it from (for $TMPDIR, one TrustsTemporaryDirectory admits) and that keeps its files
// across a power cut, which one in memory does not.
[[nodiscard]] bool KeepsBackups(const TemporaryDirectoryFacts& facts, BackupDirectory directory) noexcept;

}  // namespace torvexa
