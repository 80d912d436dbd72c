/*
 * Builds the one line that names what failed and why. FormatCauseLine takes the system's own text
 * when the cause has no rule but an error number, and otherwise the fixed sentence RuleText holds
 * for the rule. The name, and the directory one rule quotes, pass through ShownSafely before they
 * join the line. Nothing is written or kept here; the caller gets a finished string ending in LF.
 */
#include "console/cause_line.hpp"

#include "console/shown_text.hpp"
#include "platform/system_error_text.hpp"

namespace torvexa {

namespace {

// Code that sets kPlantedLink must also fill user and place, and kLinkLeadsAway needs user; the
// other sentences are fixed and read neither field.
std::string RuleText(const Cause& cause) {
  const std::string user = std::to_string(cause.user);
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new rule without a sentence. Without one it would end at the last return.
  switch (cause.rule) {
    case Rule::kPlantedLink:
      return "refused: a link of user " + user + " in the sticky directory " + ShownSafely(cause.place);
    case Rule::kPlantedFile:
      return "refused: another user's file in a sticky directory others may write";
    case Rule::kLinkLeadsAway:
      return "refused: a link of user " + user + " leads to what is not theirs";
    case Rule::kLinkedIn:
      return "refused: a hard link in a directory another user may write";
    case Rule::kNotOwnDescriptor:
      return "refused: no descriptor the tool was started with";
    case Rule::kNoWriteBit:
      return "refused: the output has no write bit set";
    case Rule::kAccessDenied:
      return "Permission denied";
    case Rule::kHeldByAnother:
      return "refused: another process holds the file open against its replacement";
    case Rule::kIsDirectory:
      return "Is a directory";
    case Rule::kNameChanged:
      return "the name led to another file while the run was under way";
    case Rule::kBusy:
      return "refused: another run kept the file busy past the wait";
    case Rule::kInputChanged:
      return "the input changed while it was read";
    case Rule::kRenameNotDone:
      return "the file system acknowledged a rename that it did not do";
    case Rule::kRenameUnconfirmed:
      return "the file system failed a rename it may have done: the output may already hold the new "
             "content; look at it before rewriting it in place again";
    case Rule::kExtraName:
      return "refused: a third name; torvexa takes an input and an output";
    case Rule::kOutOfMemory:
      return "out of memory";
    case Rule::kStandardOutputUnusable:
      return "not open for writing text";
    case Rule::kInputUnreadable:
      return "a read of the input failed";
    case Rule::kOutputPageLost:
      return "the file system could not store a page of the output";
    case Rule::kTooLargeForLimit:
      return "File too large: the new length is past the file-size limit";
    case Rule::kNoRoomForLength:
      return "No space left on device for the new length";
    case Rule::kNoLastingPlace:
      return "refused: no room beside the output and no temporary directory that survives a restart "
             "for its backup";
    // Reached only with error number 0, as FormatCauseLine sends other causes without a rule to
    // SystemErrorText.
    case Rule::kNone:
      break;
  }
  return "the cause is unknown";
}

}  // namespace

std::string FormatCauseLine(std::string_view name, const Cause& cause) {
  // A rule wins over an error number: with both set, only the rule's sentence is shown.
  const std::string text = cause.rule == Rule::kNone && cause.systemError != 0
                               ? SystemErrorText(cause.systemError)
                               : RuleText(cause);
  // An empty name, which the shell passes for an unset variable, is shown as the shell would take it.
  return "torvexa: " + (name.empty() ? std::string("\"\"") : ShownSafely(name)) + ": " + text + "\n";
}

}  // namespace torvexa
