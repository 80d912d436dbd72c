#include "driver/driver.hpp"

#include <optional>
#include <string>
#include <vector>

#include "console/cause_line.hpp"
#include "console/error_report.hpp"
#include "driver/version.hpp"
#include "platform/file_system.hpp"
#include "platform/standard_output.hpp"
#include "reversal/reverse_file_bits.hpp"

namespace torvexa {

namespace {

// An empty line and the three lines of the usage.
void WriteUsage(Console& console) {
  console.WriteLine("");
  console.WriteLine("Syntax: torvexa Eingabedatei [Ausgabedatei]");
  console.WriteLine(" Wenn \"Ausgabedatei\" fehlt, wird die Eingabedatei ueberschrieben.");
  console.WriteLine(
      " Sollte das versehentlich passieren, dass Programm einfach genauso nocheinmal aufrufen.");
}

// Standard output or standard error may be a file the run names, by any name (`>> f`, `1<>f`,
// /dev/stdout): what the names lead to now is looked up, and nothing is opened for it. `input`
// is what the input's name leads to, already looked up.
void KeepConsoleOutOfTheFiles(Console& console, const Arguments& arguments,
                              const std::optional<FileIdentity>& input) {
  std::vector<FileIdentity> files;
  if (input) files.push_back(*input);
  for (std::size_t position = 2; position < arguments.Count(); ++position) {
    if (const std::optional<FileIdentity> identity = IdentityAt(arguments.At(position)))
      files.push_back(*identity);
  }
  console.KeepOutOf(files);
}

// The first name after the output's, which no run takes; 0 when there is none.
std::size_t ExtraName(const Arguments& arguments) noexcept {
  for (std::size_t position = 3; position < arguments.Count(); ++position) {
    if (!arguments.At(position).empty()) return position;
  }
  return 0;
}

bool NamesNothing(const Arguments& arguments) noexcept {
  for (std::size_t position = 1; position < arguments.Count(); ++position) {
    if (!arguments.At(position).empty()) return false;
  }
  return true;
}

void WriteCause(Console& console, std::string_view name, const Cause& cause) noexcept {
  try {
    console.WriteCauseLine(FormatCauseLine(name, cause));
  } catch (...) {
    // Out of memory for the line: the report has said what failed.
  }
}

// The name a cause is about when its raise site named none: the input for what failed in
// reading it, the output for what failed in writing it.
std::string_view NameOfCause(const Arguments& arguments, const Error& error) noexcept {
  const Cause& cause = error.GetCause();
  if (!cause.name.empty()) return cause.name;
  const std::string_view kind = error.ClassName();
  if (kind == "EInOutError") return "standard output";
  const std::string& input = arguments.At(1);
  if (kind == "EFCreateError" || kind == "EWriteError")
    return arguments.At(2).empty() ? input : arguments.At(2);
  return input;
}

}  // namespace

int RunTorvexa(const Arguments& arguments, Console& console) {
  console.WriteLine("");
  // Only now, so that a closed standard output has already ended the run.
  OccupyClosedStandardStreams();
  console.WriteLine(kBanner);

  const std::string& inputPath = arguments.At(1);
  // One walk answers both whether the input is there and what its name leads to.
  const InputLook input = LookAtInput(inputPath);
  // Before any text leaves, on every path: the usage text must not reach the files either.
  KeepConsoleOutOfTheFiles(console, arguments, input.identity);
  // A third name is refused before anything is opened: `torvexa *.bit` must not replace the
  // second file by the first and pass over the rest.
  if (const std::size_t extra = ExtraName(arguments); extra != 0) {
    WriteUsage(console);
    WriteCause(console, arguments.At(extra), RuleCause(Rule::kExtraName));
    return 1;
  }

  // An empty or missing output name rewrites the input in place.
  const bool inPlace = arguments.At(2).empty();
  const std::string& outputPath = inPlace ? inputPath : arguments.At(2);

  if (!input.exists) {
    console.WriteLine("Datei nicht gefunden.");
    WriteUsage(console);
    if (NamesNothing(arguments)) return 0;
    // A run that was asked to read a file and read none must not look like one that did.
    WriteCause(console, inputPath, input.whyNot);
    return 1;
  }
  if (inPlace) console.WriteLine("Ueberschreibe \"" + inputPath + "\"");
  // The output's name may lead elsewhere by the time it is opened: that file is checked again.
  ReverseFileBits(inputPath, outputPath, [&console](const FileIdentity& output) {
    console.KeepOutOf(std::span<const FileIdentity>(&output, 1));
  });
  return 0;
}

void ReportFailure(const Arguments& arguments, Console& console, const Error& error) noexcept {
  // A console that failed at its first line was told no names yet: the cause line must not go
  // into one of them either.
  if (!console.KnowsTheFiles()) {
    try {
      KeepConsoleOutOfTheFiles(console, arguments, IdentityAt(arguments.At(1)));
    } catch (...) {
      return WriteErrorReport(console, error);
    }
  }
  WriteErrorReport(console, error);
  WriteCause(console, NameOfCause(arguments, error), error.GetCause());
}

}  // namespace torvexa
