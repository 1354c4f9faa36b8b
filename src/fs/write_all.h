#pragma once
// Writing a whole buffer to an open descriptor.

#include <string_view>

#include "fs/io_error.h"

namespace kestrova::fs {

// Writes every byte, going on after short writes and interruptions.
IoStatus write_all(int fd, std::string_view bytes);

}  // namespace kestrova::fs
