#pragma once
// I/O errors of the file layer turned into the records that the front end receives.

#include "core/command_error.h"
#include "fs/io_error.h"

namespace kestrova::fs {

// Writers of files: disk full, then denied, then everything else with the system's text.
CommandError map_io_error(const IoError& error);
// Readers: not found, or not safely readable.
CommandError map_receipt_read_error(const IoError& error);

// ENOSPC or EDQUOT.
bool is_disk_full(const IoError& error);

}  // namespace kestrova::fs
