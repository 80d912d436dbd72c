// errno values that have a counterpart in the I/O error table are reported by that entry; any
// other errno is reported by its own number, since looking it up in the table would misname it
// (EIO is 5, which the table calls "File access denied").
#include <cerrno>

#include "platform/in_out_error.hpp"

namespace torvexa {

namespace {

int TableCodeForErrno(int error) {
  switch (error) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
      return 5;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 101;
    default:
      return 0;
  }
}

}  // namespace

EInOutError InOutErrorFromSystem(int systemError) {
  const int tableCode = TableCodeForErrno(systemError);
  if (tableCode != 0) return EInOutError(InOutErrorMessage(tableCode));
  return EInOutError(NumberedInOutErrorMessage(systemError));
}

}  // namespace torvexa
