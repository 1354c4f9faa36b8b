#include "support/test_ca.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova::testing {
namespace {

void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = run_process(argv, {}, "");
  if (result.exit_code != 0) throw std::runtime_error("openssl " + args[0] + " failed: " + result.err);
}

TestCa make_test_ca(const TempDir& dir) {
  TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  auto ca_key = (dir / "ca.key").string();
  auto csr = (dir / "server.csr").string();
  auto ext = dir / "server.ext";
  write_file(ext, "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n");
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key,
           "-out", ca.ca_cert.string(), "-days", "2", "-subj", "/CN=Kestrova Test CA", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           ca.server_key.string(), "-out", csr, "-subj", "/CN=localhost"});
  openssl({"x509", "-req", "-in", csr, "-CA", ca.ca_cert.string(), "-CAkey", ca_key, "-CAcreateserial", "-out",
           ca.server_cert.string(), "-days", "2", "-extfile", ext.string()});
  return ca;
}

}  // namespace

const TestCa& test_ca() {
  static TempDir dir;
  static const TestCa ca = make_test_ca(dir);
  return ca;
}

}  // namespace kestrova::testing
