// Certificates for TLS tests, made with openssl in a fresh temporary
// directory: a CA ("ca.pem", "ca.key"), a server certificate for 127.0.0.1
// and a client certificate signed by it ("server.pem"/".key",
// "client.pem"/".key"), and a second CA that signed nothing ("other.pem").
#pragma once

#include <chrono>
#include <string>

#include "tests/support/process.h"

namespace testsupport {

class TestPki {
 public:
  TestPki() : dir_(MakeTempDir()) {
    Process openssl(
        {"/bin/sh", "-c",
         "set -e\n"
         "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca "
         "-keyout ca.key -out ca.pem\n"
         "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca "
         "-keyout other.key -out other.pem\n"
         "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext\n"
         "for n in server client; do\n"
         "  openssl req -newkey rsa:2048 -nodes -subj /CN=$n -keyout $n.key -out $n.csr\n"
         "  openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
         "-days 2 -extfile san.ext -out $n.pem\n"
         "done\n"},
        {}, dir_);
    made_ = openssl.Wait(std::chrono::seconds(60)) == 0;
    log_ = openssl.Stderr();
  }
  ~TestPki() { RemoveTree(dir_); }
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // Whether every file was made; what openssl said otherwise.
  bool made() const { return made_; }
  const std::string& log() const { return log_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  bool made_ = false;
  std::string log_;
};

}  // namespace testsupport
