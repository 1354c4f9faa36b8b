#include <iostream>

#include "host/ipc_shell.h"

int main() {
  std::ios::sync_with_stdio(false);
  return kestrova::host::run_ipc_shell(std::cin, std::cout);
}
