// Writing an output over its own content behind a backup, with small inputs: in place and with
// two names, with the new length known at the start or collected first, written in pieces of
// every size or copied from a finished file. The output must end as the new content, with no
// backup or spool file left beside it.
//
// The first byte chooses the way, the second how much of the rest is the old content, the third
// the size of the pieces; the rest is the data.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_handle.hpp"
#include "platform/output_target.hpp"
#include "reversal/overwrite.hpp"
#include "support/reference.hpp"
#include "support/scratch_directory.hpp"
#include "support/temporary_directory.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    abort();
  }
}

// A scratch directory for the whole run, on a tmpfs where there is one, removed when the run
// ends: libFuzzer ends a run that found nothing through exit(), which destroys it.
const std::string& ScratchPath() {
  static const torvexa::testing::ScratchDirectory directory(
      access("/dev/shm", W_OK) == 0 ? "/dev/shm" : torvexa::testing::TemporaryDirectory());
  return directory.Path();
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum Way : std::uint8_t { kInPlace = 1, kLengthKnown = 2, kCopiedFromAFile = 4 };

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const std::uint8_t way = data[0];
  const std::span<const std::uint8_t> rest(data + 3, size - 3);
  const std::size_t oldLength = rest.size() * data[1] / 255;
  const std::size_t piece = std::size_t{data[2]} + 1;
  const bool inPlace = (way & kInPlace) != 0;
  const Bytes oldContent(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(oldLength));
  Bytes newContent(rest.begin() + static_cast<std::ptrdiff_t>(oldLength), rest.end());
  // In place the new content is the old one reversed, read from the output itself.
  if (inPlace) {
    newContent = oldContent;
    for (std::uint8_t& byte : newContent) byte = torvexa::testing::ReferenceReverse(byte);
  }
  const bool lengthKnown = (way & kLengthKnown) != 0;
  const bool copied = !inPlace && lengthKnown && (way & kCopiedFromAFile) != 0;

  const std::string& directory = ScratchPath();
  const std::string output = directory + "/out";
  WriteFile(output, oldContent);
  const torvexa::OutputTarget target = torvexa::OutputTarget::Find(output, torvexa::NewFileReplaces);
  torvexa::FileHandle file = target.OpenForUpdate();
  Require(file.IsOpen(), "the output opens for update");
  {
    const std::optional<std::uint64_t> announced =
        lengthKnown ? std::optional<std::uint64_t>(newContent.size()) : std::nullopt;
    const torvexa::OverwriteWay overwriteWay =
        inPlace ? torvexa::OverwriteWay::kInPlace
                : (lengthKnown ? torvexa::OverwriteWay::kBackUpFirst : torvexa::OverwriteWay::kSpoolFirst);
    torvexa::Overwrite overwrite(target, std::move(file), overwriteWay, announced);
    if (copied) {
      const std::string source = directory + "/source";
      WriteFile(source, newContent);
      const torvexa::FileHandle finished(open(source.c_str(), O_RDONLY | O_CLOEXEC));
      std::filesystem::remove(source);
      overwrite.CopyFrom(finished, newContent.size());
    } else {
      for (std::size_t offset = 0; offset < newContent.size(); offset += piece) {
        const std::size_t length = std::min(piece, newContent.size() - offset);
        overwrite.Write(std::span<const std::uint8_t>(newContent.data() + offset, length));
      }
    }
    overwrite.Finish();
  }
  Require(ReadFile(output) == newContent, "the output holds the new content");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++entries;
  Require(entries == 1, "nothing but the output is left");
  std::filesystem::remove(output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run(data, size);
  return 0;
}
