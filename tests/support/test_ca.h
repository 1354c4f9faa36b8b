#pragma once
// A certificate authority made for this test process with the openssl program, a server
// certificate it signed for "localhost" and 127.0.0.1, and one it signed for another name.

#include <filesystem>

namespace kestrova::testing {

struct TestCa {
  std::filesystem::path ca_cert;      // PEM, to trust
  std::filesystem::path server_cert;  // PEM
  std::filesystem::path server_key;   // PEM
  std::filesystem::path other_name_cert;  // PEM, for "elsewhere.invalid" only
  std::filesystem::path other_name_key;   // PEM
};

// Made on first use and kept until the process ends. Throws when openssl fails.
const TestCa& test_ca();

}  // namespace kestrova::testing
