/*
 * Builds a throwaway certificate authority and two server certificates by running openssl once or
 * twice for each, leaving PEM files in one temporary folder. The authority comes first, because
 * the signing step finds ca.pem and ca.key in that folder by fixed name. A function-local static
 * holds the finished paths, so later callers share the same authority.
 */
#include "support/test_ca.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova::testing {
namespace {

// The error text reads args[0], so `args` must hold at least the subcommand.
void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = run_process(argv, {}, "");
  if (result.exit_code != 0) throw std::runtime_error("openssl " + args[0] + " failed: " + result.err);
}

// A key and a certificate that the CA signs for the subject alternative names `names`.
void sign_server_certificate(const TempDir& dir, const std::string& stem, const std::string& names,
                             const std::filesystem::path& cert, const std::filesystem::path& key) {
  auto csr = (dir / (stem + ".csr")).string();
  auto ext = dir / (stem + ".ext");
  write_file(ext, "subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(),
           "-out", csr, "-subj", "/CN=" + stem});
  openssl({"x509", "-req", "-in", csr, "-CA", (dir / "ca.pem").string(), "-CAkey", (dir / "ca.key").string(),
           "-CAcreateserial", "-out", cert.string(), "-days", "2", "-extfile", ext.string()});
}

TestCa make_test_ca(const TempDir& dir) {
  TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key", dir / "elsewhere.pem", dir / "elsewhere.key"};
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           (dir / "ca.key").string(), "-out", ca.ca_cert.string(), "-days", "2", "-subj", "/CN=Kestrova Test CA",
           "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  // Clients match the address they dial against these names, so the IP entry is needed for URLs
  // with 127.0.0.1.
  sign_server_certificate(dir, "localhost", "DNS:localhost,IP:127.0.0.1", ca.server_cert, ca.server_key);
  sign_server_certificate(dir, "elsewhere", "DNS:elsewhere.invalid", ca.other_name_cert, ca.other_name_key);
  return ca;
}

}  // namespace

const TestCa& test_ca() {
  static TempDir dir;
  // Built after `dir`, whose static lifetime keeps the files on disk while the paths are in use.
  static const TestCa ca = make_test_ca(dir);
  return ca;
}

}  // namespace kestrova::testing
