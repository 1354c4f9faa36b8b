#pragma once
// Whole-file locks owned by an open file description (fcntl F_OFD_SETLK): never waiting
// inside the call, not dropped when another descriptor of the file closes, and exclusive
// between two descriptors of one process as between two processes. The one lock
// mechanism of the program.

#include "fs/io_error.h"

namespace kestrova::fs {

class OfdLock {
 public:
  // true: taken; false: another open file description holds a conflicting lock.
  // The exclusive lock needs a descriptor open for writing, the shared one for reading.
  static IoResult<bool> try_lock_exclusive(int fd);
  static IoResult<bool> try_lock_shared(int fd);
  static IoStatus unlock(int fd);
};

}  // namespace kestrova::fs
