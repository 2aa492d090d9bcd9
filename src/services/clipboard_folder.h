#pragma once
// The clipboard folder: where files copied between the machines for the clipboard are put.
// It lives in the user's private temporary folder, never under a predictable shared name.
#include <string>

#include "core/error.h"

namespace velkor {

// $XDG_RUNTIME_DIR when it is a folder owned by us and closed to others; else /tmp/velkor-<uid>,
// created with mode 0700 and refused when it is not our own private folder (a symbolic link,
// someone else's, or open to others).
Result<std::string> userPrivateTempDir();

// userPrivateTempDir() + "/VelkorClipboard", created (with missing parents, mode 0700) on every call.
Result<std::string> clipboardTempDir();

}  // namespace velkor
