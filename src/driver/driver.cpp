#include "driver/driver.hpp"

#include <optional>
#include <string>
#include <vector>

#include "driver/version.hpp"
#include "platform/file_system.hpp"
#include "platform/standard_output.hpp"
#include "reversal/reverse_file_bits.hpp"

namespace torvexa {

namespace {

void WriteUsage(Console& console) {
  console.WriteLine("Datei nicht gefunden.");
  console.WriteLine("");
  console.WriteLine("Syntax: torvexa Eingabedatei [Ausgabedatei]");
  console.WriteLine(" Wenn \"Ausgabedatei\" fehlt, wird die Eingabedatei ueberschrieben.");
  console.WriteLine(
      " Sollte das versehentlich passieren, dass Programm einfach genauso nocheinmal aufrufen.");
}

// Standard output may be the input or the output itself, by any name (`>> f`, `1<>f`,
// /dev/stdout): what the two names lead to now is looked up, and nothing is opened for it.
void KeepConsoleOutOfTheFiles(Console& console, const std::string& inputPath, const std::string& outputPath) {
  std::vector<FileIdentity> files;
  for (const std::string* path : {&inputPath, &outputPath}) {
    if (const std::optional<FileIdentity> identity = IdentityAt(*path)) files.push_back(*identity);
  }
  console.KeepOutOf(files);
}

}  // namespace

int RunTorvexa(const Arguments& arguments, Console& console) {
  console.WriteLine("");
  // Only now, so that a closed standard output has already ended the run.
  OccupyClosedStandardStreams();
  console.WriteLine(kBanner);

  const std::string& inputPath = arguments.At(1);
  // An empty or missing output name rewrites the input in place; arguments after the output are
  // not read.
  const bool inPlace = arguments.At(2).empty();
  const std::string& outputPath = inPlace ? inputPath : arguments.At(2);
  // Before any text leaves, on every path: the usage text must not reach the output either.
  KeepConsoleOutOfTheFiles(console, inputPath, outputPath);

  if (!FileExists(inputPath)) {
    WriteUsage(console);
    // A run that was asked to read a file and read none must not look like one that did.
    return inputPath.empty() ? 0 : 1;
  }
  if (inPlace) console.WriteLine("Ueberschreibe \"" + inputPath + "\"");
  // The output's name may lead elsewhere by the time it is opened: that file is checked again.
  ReverseFileBits(inputPath, outputPath, [&console](const FileIdentity& output) {
    console.KeepOutOf(std::span<const FileIdentity>(&output, 1));
  });
  return 0;
}

}  // namespace torvexa
