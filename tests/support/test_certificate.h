// Certificates made at test time, so that no private key is kept in the tree.
#ifndef TZC_TESTS_SUPPORT_TEST_CERTIFICATE_H_
#define TZC_TESTS_SUPPORT_TEST_CERTIFICATE_H_

#include <string>

namespace tztest {

// A self-signed certificate for 127.0.0.1 and ::1 (P-256, valid for an hour), written as PEM files;
// a failure is a test failure.
void MakeCertificate(const std::string& cert_path, const std::string& key_path);

}  // namespace tztest

#endif  // TZC_TESTS_SUPPORT_TEST_CERTIFICATE_H_
