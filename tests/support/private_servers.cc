/*
 * Controls private servers in two ways: PrivateServer owns its child through Process, while
 * PrivateMariaDb works through a script and finds the server by its pid file. Both choose port and
 * directory once, at construction, so a restart keeps the address. Neither runs anything until
 * Start is called, and both undo a pause before stopping the server.
 */
#include "tests/support/private_servers.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "service/envelope/testing/raw_client.h"

namespace testsupport {

namespace {

constexpr std::chrono::seconds kStartLimit{30};

// Unset and empty both mean the current directory, so the tests must then run from the source
// root.
std::string SourceDir() {
  const char* dir = std::getenv("ACTION_SOURCE_DIR");
  return dir && *dir ? dir : ".";
}

}  // namespace

// Members are initialised in declaration order, so port_ and dir_ must stay declared before argv_,
// which is computed from them.
PrivateServer::PrivateServer(
    const std::function<std::vector<std::string>(int port, const std::string& dir)>& argv)
    : port_(FreePort()), dir_(MakeTempDir()), argv_(argv(port_, dir_)) {}

PrivateServer::~PrivateServer() {
  Kill();
  RemoveTree(dir_);
}

bool PrivateServer::Start() {
  // An old server still listening would hold the port and could satisfy the wait below in place of
  // the new one.
  Kill();
  process_ = std::make_unique<Process>(argv_);
  return envelope::testing::WaitForPort(port_, kStartLimit);
}

void PrivateServer::Kill() {
  if (!process_) return;
  // SIGKILL ends a stopped process too; this clears paused_ so that the next start does not count
  // as paused.
  if (paused_) Resume();
  process_.reset();  // SIGKILL and wait
}

void PrivateServer::Pause() {
  if (!process_) return;
  process_->Signal(SIGSTOP);
  paused_ = true;
}

void PrivateServer::Resume() {
  if (!process_) return;
  process_->Signal(SIGCONT);
  paused_ = false;
}

// The text goes away with the Process, so read it before Kill.
std::string PrivateServer::log() const { return process_ ? process_->Stderr() : ""; }

std::unique_ptr<PrivateServer> NewPrivateEtcd() {
  const int peer = FreePort();
  return std::make_unique<PrivateServer>([peer](int port, const std::string& dir) {
    std::string client = "http://127.0.0.1:" + std::to_string(port);
    std::string peer_url = "http://127.0.0.1:" + std::to_string(peer);
    return std::vector<std::string>{"/usr/bin/etcd",
                                    "--name=private",
                                    "--data-dir=" + dir + "/data",
                                    "--listen-client-urls=" + client,
                                    "--advertise-client-urls=" + client,
                                    "--listen-peer-urls=" + peer_url,
                                    "--initial-advertise-peer-urls=" + peer_url,
                                    "--initial-cluster=private=" + peer_url};
  });
}

std::unique_ptr<PrivateServer> NewPrivateRedis() {
  return std::make_unique<PrivateServer>([](int port, const std::string& dir) {
    return std::vector<std::string>{"/usr/bin/redis-server",
                                    "--port",
                                    std::to_string(port),
                                    "--bind",
                                    "127.0.0.1",
                                    "--save",
                                    "",
                                    "--appendonly",
                                    "no",
                                    "--dir",
                                    dir};
  });
}

PrivateMariaDb::PrivateMariaDb() : port_(FreePort()), dir_(MakeTempDir()) {}

PrivateMariaDb::~PrivateMariaDb() {
  Stop();
  RemoveTree(dir_);
}

// `args` reaches the shell as it stands, so callers quote their paths. error_ holds the output of
// the latest run, successful or not.
bool PrivateMariaDb::Script(const std::string& args) {
  std::string cmd = "'" + SourceDir() + "/scripts/mariadb-instance' " + args + " 2>&1";
  error_.clear();
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) {
    error_ = "cannot run " + cmd;
    return false;
  }
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) error_.append(buf, n);
  return ::pclose(p) == 0;
}

bool PrivateMariaDb::Start() {
  return Script("start '" + dir_ + "/server' " + std::to_string(port_));
}

bool PrivateMariaDb::Stop() {
  // A stopped process does not act on SIGTERM until it is continued.
  Resume();
  return Script("stop '" + dir_ + "/server'");
}

void PrivateMariaDb::Signal(int sig) {
  std::ifstream in(dir_ + "/server/mariadbd.pid");
  int pid = 0;
  // The pid is read afresh because a restart changes it; zero or a negative number would make kill
  // address whole process groups.
  if (in >> pid && pid > 0) ::kill(pid, sig);
}

void PrivateMariaDb::Pause() {
  Signal(SIGSTOP);
  paused_ = true;
}

void PrivateMariaDb::Resume() {
  // Lets Stop call this whether or not the server was paused.
  if (!paused_) return;
  Signal(SIGCONT);
  paused_ = false;
}

}  // namespace testsupport
