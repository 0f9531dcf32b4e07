// Registration against etcd with authentication and with TLS (a test CA made
// with openssl), and the fatal stop on unreadable TLS files.
// GCC 12 reports a false maybe-uninitialized inside std::regex under the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "service/envelope/testing/raw_client.h"
#include "tests/e2e/lifecycle/own_etcd.h"
#include "tests/e2e/lifecycle/shell.h"
#include "tests/support/config.h"
#include "tests/support/process.h"
#include "tests/support/test_pki.h"

namespace {

using namespace std::chrono_literals;
using lifecycletest::OwnEtcd;
using lifecycletest::Shell;

// The flags go before the subcommand and carry the endpoint plus any login or certificates. Shell
// merges both output streams and drops the exit status, so callers can tell a failed command only
// by its text.
std::string Etcdctl(const std::string& flags, const std::string& args) {
  return Shell("ETCDCTL_API=3 etcdctl " + flags + " " + args);
}

// Returns as soon as the process is created, without waiting for it to serve: the caller follows
// with WaitForPort where the start should succeed, or with Wait where it should fail. The log line
// is a plain literal with single braces, while callers build etcd_lines with fmt and must double
// theirs.
std::unique_ptr<testsupport::Process> StartAction(int port, const std::string& etcd_lines) {
  std::string path = testsupport::WriteTempFile(
      "action.yaml", testsupport::MinimalConfig(port, "Log: {Level: info}\n" + etcd_lines));
  return std::make_unique<testsupport::Process>(
      std::vector<std::string>{testsupport::ActionBinary(), "-f", path});
}

// The token of an idle client expires after a second, so each renewal of the
// lease (every 3.3 s) finds its token invalid and authenticates again: the
// record must survive well past its 10 s lease without being written anew.
TEST(SecureEtcdTest, UserAndPasswordWithTokenRenewal) {
  OwnEtcd etcd("http", {"--auth-token-ttl=1"});
  ASSERT_TRUE(etcd.ready()) << etcd.log();
  std::string ep = "--endpoints=" + etcd.endpoint();
  // The root user has to exist first, as etcd refuses to enable authentication without one. Both
  // commands still run without a login; later reads need as_root.
  Etcdctl(ep, "user add root:rootpw");
  std::string on = Etcdctl(ep, "auth enable");
  ASSERT_NE(on.find("Authentication Enabled"), std::string::npos) << on;
  std::string as_root = ep + " --user=root:rootpw";

  // A wrong password ends the start with etcd's reason.
  int bad_port = testsupport::FreePort();
  auto bad = StartAction(bad_port, fmt::format("Etcd: {{Hosts: ['{}'], Key: svc, User: root, "
                                               "Pass: wrong}}\n",
                                               etcd.endpoint()));
  EXPECT_EQ(bad->Wait(20s), 1);
  EXPECT_NE(bad->Stderr().find("authentication failed"), std::string::npos) << bad->Stderr();

  int port = testsupport::FreePort();
  // A fixed ID makes the key exactly svc/5 whatever the lease. A record written anew would reuse
  // that key, so only the lease number can reveal it.
  auto p = StartAction(port, fmt::format("Etcd: {{Hosts: ['{}'], Key: svc, ID: 5, User: root, "
                                         "Pass: rootpw}}\n",
                                         etcd.endpoint()));
  ASSERT_TRUE(envelope::testing::WaitForPort(port, 20s)) << p->Stderr();
  std::string first = Etcdctl(as_root, "get svc/5 -w fields");
  ASSERT_NE(first.find("\"Value\" : \"127.0.0.1:" + std::to_string(port) + "\""), std::string::npos)
      << first;
  // Twelve seconds outlast the 10 s lease and span about three renewals, at roughly 3.3, 6.7 and
  // 10 s, each long after the 1 s token has expired.
  std::this_thread::sleep_for(12s);
  // The matches hold iterators into first and later, so both strings must stay alive and unchanged
  // until the comparison. Group 1 is the bare number: 123 from "Lease" : 123.
  std::smatch lease1, lease2;
  std::regex lease_re(R"("Lease" : (\d+))");
  std::string later = Etcdctl(as_root, "get svc/5 -w fields");
  ASSERT_TRUE(std::regex_search(first, lease1, lease_re)) << first;
  ASSERT_TRUE(std::regex_search(later, lease2, lease_re)) << later;
  EXPECT_EQ(lease1[1], lease2[1]) << "the same lease, kept alive";
  EXPECT_EQ(p->Stderr().find("etcd publisher"), std::string::npos) << p->Stderr();

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(5s), 0);
  // An etcdctl error would appear here as text, so the empty string stands for a successful query
  // that found no key.
  EXPECT_EQ(Etcdctl(as_root, "get svc/5"), "");
}

TEST(SecureEtcdTest, TlsWithClientCertificateAndSkippedVerification) {
  testsupport::TestPki pki;
  ASSERT_TRUE(pki.made()) << pki.log();
  // With client-cert-auth etcd turns away clients lacking a certificate signed by ca.pem. Every
  // case therefore presents client.pem; skipping verification only drops the check of the server's
  // side.
  OwnEtcd etcd("https",
               {"--cert-file=" + pki.Path("server.pem"), "--key-file=" + pki.Path("server.key"),
                "--trusted-ca-file=" + pki.Path("ca.pem"), "--client-cert-auth"});
  ASSERT_TRUE(etcd.ready()) << etcd.log();
  // These flags always use the right CA, so the lookup of the record does not depend on the roots
  // under test.
  std::string ctl =
      fmt::format("--endpoints=https://{} --cacert={} --cert={} --key={}", etcd.endpoint(),
                  pki.Path("ca.pem"), pki.Path("client.pem"), pki.Path("client.key"));
  struct Case {
    std::string roots;
    bool skip_verify;
    bool registers;
  } cases[] = {
      {"ca.pem", false, true},
      {"other.pem", false, false},  // the server's certificate is not trusted
      {"other.pem", true, true},    // ... unless verification is skipped
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roots + (c.skip_verify ? " skip" : ""));
    // Each case gets its own key, tls0 to tls2, so a record from one cannot satisfy the check of
    // another.
    std::string key = "tls" + std::to_string(n++);
    int port = testsupport::FreePort();
    auto p = StartAction(
        port, fmt::format("Etcd: {{Hosts: ['{}'], Key: {}, ID: 1, CertFile: '{}', "
                          "CertKeyFile: '{}', CACertFile: '{}', InsecureSkipVerify: {}}}\n",
                          etcd.endpoint(), key, pki.Path("client.pem"), pki.Path("client.key"),
                          pki.Path(c.roots), c.skip_verify));
    // A refused start ends by itself, so this branch waits for status 1 and skips the lookup and
    // the SIGTERM.
    if (!c.registers) {
      EXPECT_EQ(p->Wait(20s), 1);
      EXPECT_NE(p->Stderr().find("etcd: cannot connect to"), std::string::npos) << p->Stderr();
      continue;
    }
    ASSERT_TRUE(envelope::testing::WaitForPort(port, 20s)) << p->Stderr();
    std::string got = Etcdctl(ctl, "get " + key + "/1 --print-value-only");
    // etcdctl ends the printed value with a newline, which the stored address does not contain.
    EXPECT_EQ(got, "127.0.0.1:" + std::to_string(port) + "\n");
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(5s), 0);
  }
}

// Unreadable or unparsable TLS files take the fatal stop: after the start
// line, the stamped reason on standard error and status 1.
TEST(SecureEtcdTest, UnreadableTlsFilesTakeTheFatalStop) {
  // This file is readable but holds no PEM data. It also serves as key and CA file in both cases,
  // so only the certificate path varies.
  std::string garbage = testsupport::WriteTempFile("client.pem", "not a certificate\n");
  struct Case {
    std::string cert;
    std::string reason;
  } cases[] = {
      {"/nonexistent/client.pem", "open /nonexistent/client.pem: No such file or directory"},
      {garbage, "tls: failed to load certificates from " + garbage},
  };
  for (const Case& c : cases) {
    int port = testsupport::FreePort();
    // No etcd is needed: the expected reason names the certificate file, not a failed connection
    // to the host.
    auto p =
        StartAction(port, fmt::format("Etcd: {{Hosts: ['127.0.0.1:1'], Key: k, CertFile: '{}', "
                                      "CertKeyFile: '{}', CACertFile: '{}'}}\n",
                                      c.cert, garbage, garbage));
    EXPECT_EQ(p->Wait(20s), 1);
    EXPECT_NE(p->Stdout().find("Starting rpc server at"), std::string::npos);
    // The reason is escaped before it joins the pattern, since paths contain characters special to
    // a regex: $& puts each matched character back behind a backslash, so client.pem becomes
    // client\.pem and its dot matches only a dot.
    EXPECT_TRUE(std::regex_search(
        p->Stderr(),
        std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" +
                   std::regex_replace(c.reason, std::regex(R"([.^$|()\[\]{}*+?\\/])"), R"(\$&)"))))
        << p->Stderr();
  }
}

}  // namespace
