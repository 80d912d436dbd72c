// The exact console bytes the tool writes, as a user sees them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torvexa::testing {

// TORVEXA_VERSION is the project's version, defined by the build.
inline const std::string kGreeting = "\r\nTorvexa v" TORVEXA_VERSION " By Torvexa-Team 2026\r\n";

// An empty line and the three usage lines: what a run refused for its names shows.
inline const std::string kSyntax =
    "\r\n"
    "Syntax: torvexa Eingabedatei [Ausgabedatei]\r\n"
    " Wenn \"Ausgabedatei\" fehlt, wird die Eingabedatei ueberschrieben.\r\n"
    " Sollte das versehentlich passieren, dass Programm einfach genauso nocheinmal aufrufen.\r\n";

inline const std::string kUsage = "Datei nicht gefunden.\r\n" + kSyntax;

inline std::string OverwriteNotice(const std::string& path) { return "Ueberschreibe \"" + path + "\"\r\n"; }

struct Report {
  std::string before;  // what the console showed before the report
  std::string className;
  std::string address;  // eight hex digits
  std::string message;  // second line, without its CR LF
};

// Splits `console` at an error report that names `module`; nullopt when there is none or it is
// malformed.
std::optional<Report> FindReport(const std::string& console, std::string_view module);

}  // namespace torvexa::testing
