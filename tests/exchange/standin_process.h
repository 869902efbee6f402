// The stand-in server as a child process of a test: started on 127.0.0.1 with --port 0, its
// port read from its first line of output, stopped with SIGTERM (which must end it cleanly).
#ifndef TZC_TESTS_EXCHANGE_STANDIN_PROCESS_H_
#define TZC_TESTS_EXCHANGE_STANDIN_PROCESS_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Declared here so that posix_spawn can hand the test's own environment to the child.
extern char** environ;

namespace exchange_test {

// The program path is fixed when the tests are compiled, from the TZ_BINARY_DIR macro.
inline const std::string kStandInProgram = std::string(TZ_BINARY_DIR) + "/tools/standin/tzstandin";

// A fresh, empty scratch directory of this test process.
inline std::string Scratch(const std::string& name) {
  namespace fs = std::filesystem;
  // The folder is keyed by this process id, so test processes running side by side get separate
  // folders, and remove_all first empties anything an earlier call with the same name left.
  fs::path dir =
      fs::temp_directory_path() / ("tz_exchange_test_" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty string, because the failed stream yields no characters.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(path, std::ios::binary) << bytes;
}

class StandInProcess {
 public:
  explicit StandInProcess(std::vector<std::string> options) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    // The shared counter gives each instance its own folder, so the second instance logs to
    // log-2/standin.log.
    log_ = Scratch("log-" + std::to_string(++instances_)) + "/standin.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdout becomes the pipe's write end and the read end is closed, so the
    // parent's read can reach end of file.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // The child's stderr is appended to the log file, which is the text shown when a check fails.
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // Kept-alive connections of the pool end soon after their last use, so that a stop does
    // not wait for them.
    std::vector<std::string> args = {kStandInProgram, "--port", "0", "--idle", "1"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc =
        posix_spawn(&pid_, kStandInProgram.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end too; otherwise the read below would block forever if the
    // child exits without printing a line.
    close(pipe_fds[1]);
    EXPECT_EQ(rc, 0) << "cannot start " << kStandInProgram << " (built with the tests)";
    // A pid of 0 makes the destructor skip the kill and wait.
    if (rc != 0) pid_ = 0;
    std::string line;
    char c;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(pipe_fds[0]);
    // A line such as "45123" gives port 45123; an empty or non-numeric line gives 0 and fails the
    // check below.
    port_ = std::atoi(line.c_str());
    EXPECT_GT(port_, 0) << "the stand-in printed no port; its log:\n" << ReadFile(log_);
  }
  ~StandInProcess() {
    if (pid_ <= 0) return;
    // After SIGTERM the child is reaped, and only a normal exit with status 0 passes; death by the
    // signal itself fails and prints the log.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "log:\n" << ReadFile(log_);
  }
  // Copying is deleted so that exactly one object signals and reaps the child.
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  int port() const { return port_; }
  std::string log() const { return ReadFile(log_); }

 private:
  static inline int instances_ = 0;
  pid_t pid_ = 0;
  int port_ = 0;
  std::string log_;
};

// A self-signed certificate for 127.0.0.1 and ::1, written as PEM files.
inline void MakeCertificate(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  // On failure, ASSERT_NE returns from this void function before the certificate is built.
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute in the past to an hour ahead, so small clock differences do not reject it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Using the subject as the issuer makes the certificate self-signed, and it is signed with its
  // own key below.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // Both loopback addresses are listed as IP alternative names, so a client checking the address
  // matches over IPv4 or IPv6.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,IP:::1");
  X509_add_ext(cert, san, -1);
  X509_EXTENSION_free(san);
  X509_sign(cert, key, EVP_sha256());
  FILE* f = fopen(cert_path.c_str(), "w");
  PEM_write_X509(f, cert);
  fclose(f);
  f = fopen(key_path.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace exchange_test

#endif  // TZC_TESTS_EXCHANGE_STANDIN_PROCESS_H_
