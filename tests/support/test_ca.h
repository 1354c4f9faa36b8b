#pragma once
// A certificate authority made for this test process with the openssl program, and a
// server certificate it signed for "localhost" and 127.0.0.1.

#include <filesystem>

namespace kestrova::testing {

struct TestCa {
  std::filesystem::path ca_cert;      // PEM, to trust
  std::filesystem::path server_cert;  // PEM
  std::filesystem::path server_key;   // PEM
};

// Made on first use and kept until the process ends. Throws when openssl fails.
const TestCa& test_ca();

}  // namespace kestrova::testing
