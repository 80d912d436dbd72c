// The facts of an output that every system finds the same way; the system's own units resolve
// the name and act on it.
#include "platform/output_target.hpp"

#include <utility>

namespace torvexa {

OutputTarget::OutputTarget(Examined&& examined, LocationHandle location) noexcept
    : examined_(std::move(examined)), location_(std::move(location)) {}

const std::string& OutputTarget::UserPath() const noexcept { return examined_.userPath; }
TargetKind OutputTarget::Kind() const noexcept { return examined_.kind; }
const FileIdentity& OutputTarget::Identity() const noexcept { return examined_.identity; }
std::uint64_t OutputTarget::Length() const noexcept { return examined_.length; }
bool OutputTarget::HasOtherLinks() const noexcept { return examined_.hasOtherLinks; }
bool OutputTarget::IsBlockDevice() const noexcept { return examined_.blockDevice; }

}  // namespace torvexa
