#pragma once
// The two file helpers every private file of the chat side uses: making a private folder and
// reading the tail of an open file within a limit.

#include <optional>
#include <string>

#include "shared/core/Status.h"

namespace velmor::HostFiles {

// Creates the folder with mode 0700, or takes an existing one that is this user's own real folder
// (not a link) and narrows it to 0700. The failure's message is the text after "Your AI did not
// start: ".
Status makePrivate(const std::string& folder);
// Reads from the last `limit` bytes of the file to its end in 64 KiB pieces; nothing on a read
// error.
std::optional<std::string> readAll(int fd, std::size_t limit);
// The open file is a regular file of this user with no group or other permission bits.
bool isPlain(int fd);

// The reasons a private file of the chat side could not be used.
Status cannotWrite(int error);  // "cannot write the file: <the system's reason>"
Status cannotRead(int error);   // "cannot read the file: <the system's reason>"
Status notPlain();              // "the file is not a plain private file"

}  // namespace velmor::HostFiles
