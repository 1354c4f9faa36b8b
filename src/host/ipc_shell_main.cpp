#include <iostream>

#include "app/entry.h"
#include "host/ipc_shell.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return kestrova::kestrova_main(argc, argv, [] { return kestrova::host::run_ipc_shell(std::cin, std::cout); });
}
