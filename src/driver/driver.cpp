#include "driver/driver.hpp"

#include <string>

#include "driver/version.hpp"
#include "platform/file_system.hpp"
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

}  // namespace

void RunTorvexa(const Arguments& arguments, Console& console) {
  console.WriteLine("");
  console.WriteLine(kBanner);

  const std::string& inputPath = arguments.At(1);
  if (!FileExists(inputPath)) {
    WriteUsage(console);
    return;
  }

  // An empty or missing output name, and any name that leads to the input itself, rewrite the
  // input in place; arguments after the output are not read.
  std::string outputPath = arguments.At(2);
  bool announced = false;
  const auto announceInPlace = [&console, &inputPath, &announced] {
    if (!announced) console.WriteLine("Ueberschreibe \"" + inputPath + "\"");
    announced = true;
  };
  if (outputPath.empty()) {
    announceInPlace();
    outputPath = inputPath;
  }
  // The output may be the very file or pipe the console writes to (/dev/stdout, say): then the
  // console's text must not mix with the data.
  ReverseFileBits(inputPath, outputPath,
                  [&console, &announceInPlace](const FileIdentity& output, bool isInput) {
                    if (isInput) announceInPlace();
                    console.KeepOutOf(output);
                  });
}

}  // namespace torvexa
