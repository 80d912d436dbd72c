/*
 * Builds names for the program's own files from an output's name and random bytes, and judges from
 * facts the caller gathered whether a directory may hold them, without touching the file system.
 */
#include "platform/own_file_names.hpp"

namespace torvexa {

namespace {

// Leaves room for the rest within the usual 255-byte name limit.
constexpr std::size_t kLongestStem = 200;

// `stem` cut to at most kLongestStem bytes, never inside a UTF-8 character.
std::string_view CutStem(std::string_view stem) noexcept {
  if (stem.size() <= kLongestStem) return stem;
  // The stem is longer than this, so stem[keep] is in range. A three-byte character at bytes 199
  // to 201 moves the cut back to 199.
  std::size_t keep = kLongestStem;
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0U) == 0x80U) --keep;
  return stem.substr(0, keep);
}

std::string_view RoleWord(OwnFileRole role) noexcept {
  switch (role) {
    case OwnFileRole::kTemporary:
      return "";
    case OwnFileRole::kBackup:
      return "backup-";
    case OwnFileRole::kSpool:
      return "spool-";
  }
  return "";
}

}  // namespace

std::string OwnFileName(std::string_view stem, OwnFileRole role, bool beside, const NameNoise& noise) {
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = beside ? "." : "";
  // At its longest the name takes 1 + 200 + 9 + 7 + 8 = 225 bytes.
  name.append(CutStem(stem)).append(".torvexa-").append(RoleWord(role));
  for (const unsigned char value : noise) name.push_back(kLetters[value % kLetters.size()]);
  return name;
}

bool TrustsTemporaryDirectory(const TemporaryDirectoryFacts& facts) noexcept {
  if (facts.callerIsSuperuser || !facts.absolute || !facts.opened) return false;
  return facts.ownedByCallerOrRoot && (!facts.othersMayWrite || facts.sticky);
}

bool KeepsBackups(const TemporaryDirectoryFacts& facts, BackupDirectory directory) noexcept {
  if (facts.inMemory) return false;
  if (directory == BackupDirectory::kNamedByVariable) return TrustsTemporaryDirectory(facts);
  // Neither callerIsSuperuser nor absolute counts here, so root can keep backups in the system's
  // directory.
  return facts.opened && facts.ownedByCallerOrRoot && (!facts.othersMayWrite || facts.sticky);
}

}  // namespace torvexa
