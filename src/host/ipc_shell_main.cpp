#include <fcntl.h>

#include <iostream>

#include "app/entry.h"
#include "host/ipc_shell.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // A photo is a line of megabytes each way: larger pipes carry it in fewer hand-overs between
  // this process and the page's (each one a wait to be scheduled on a busy machine). Anything
  // that is not a pipe, or a size the system refuses, leaves things as they are.
  for (int fd : {0, 1}) (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  return kestrova::kestrova_main(argc, argv, [] { return kestrova::host::run_ipc_shell(std::cin, std::cout); });
}
