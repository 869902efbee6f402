// Test certificates through OpenSSL's own calls.
#include "test_certificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace tztest {

// Makes a fresh P-256 key on each call, so the certificate and key files written here always
// belong together; the OpenSSL objects are freed only after both files are written.
void MakeCertificate(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  // ASSERT returns from this void function on failure, so no certificate is built and no file is
  // written without a key.
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // The validity runs from 60 seconds before now to 3600 seconds after, so the certificate is
  // already valid when it is written.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // The issuer is the subject itself, and the signature below uses the certificate's own key,
  // which makes it self-signed.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* san =
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,IP:::1");
  // Index -1 appends the extension; the certificate keeps its own copy, so the local one is freed
  // next.
  X509_add_ext(cert, san, -1);
  X509_EXTENSION_free(san);
  X509_sign(cert, key, EVP_sha256());
  std::FILE* f = std::fopen(cert_path.c_str(), "w");
  EXPECT_NE(f, nullptr) << cert_path;
  if (f != nullptr) {
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
  f = std::fopen(key_path.c_str(), "w");
  EXPECT_NE(f, nullptr) << key_path;
  if (f != nullptr) {
    // The key is written unencrypted: no cipher, no password and no password callback.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace tztest
