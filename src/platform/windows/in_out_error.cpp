// Windows error codes are the codes of the I/O error table itself.
#include "platform/in_out_error.hpp"

namespace torvexa {

EInOutError InOutErrorFromSystem(int systemError) { return EInOutError(InOutErrorMessage(systemError)); }

}  // namespace torvexa
