// The file transformation: an output file holding the input's bytes, each with its bits reversed.
#pragma once

#include <functional>
#include <string>

#include "platform/file_handle.hpp"

namespace torvexa {

// Told which existing file or pipe the output writes to, before the first byte goes there.
using OutputObserver = std::function<void(const FileIdentity& output)>;

// Writes ReverseBits of every byte of `inputPath`, in order, to `outputPath`, which may name the
// same file. The output keeps its old content unless the whole new content could be written.
// Raises EFOpenError, EReadError, EStreamError, EFCreateError or EWriteError.
void ReverseFileBits(const std::string& inputPath, const std::string& outputPath,
                     const OutputObserver& beforeWriting = {});

}  // namespace torvexa
