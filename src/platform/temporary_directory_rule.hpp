// Whether the program keeps a backup or a spool file in the directory $TMPDIR names: a rule
// over facts each system reports, the same wherever the variable is honoured.
#pragma once

namespace torvexa {

struct TemporaryDirectoryFacts {
  bool callerIsSuperuser = false;  // $TMPDIR is never trusted for the superuser
  bool absolute = false;           // the variable names an absolute path
  bool opened = false;             // the directory could be opened
  bool ownedByCallerOrRoot = false;
  bool othersMayWrite = false;  // writable by its group or by all
  bool sticky = false;          // only a file's owner may remove or rename it
};

// True when the directory may hold the program's files: one nobody but the caller or root can
// remove or replace them in.
[[nodiscard]] bool TrustsTemporaryDirectory(const TemporaryDirectoryFacts& facts) noexcept;

}  // namespace torvexa
