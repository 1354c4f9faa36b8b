// An update server for the window tests: serves version 0.3.0 of the test program, prints
// {"endpoint","pubkey","ca","programSize"} as one line, and serves until its input ends.

#include <iostream>
#include <string>

#include "core/json.h"
#include "update/update_server.h"

int main() {
  kestrova::update::testing::UpdateServer updates;
  auto settings = updates.settings();
  kestrova::Json line = {{"endpoint", settings.endpoints.at(0)},
                         {"pubkey", settings.pubkey},
                         {"ca", settings.test_ca_bundle},
                         {"programSize", updates.program().size()}};
  std::cout << line.dump() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
