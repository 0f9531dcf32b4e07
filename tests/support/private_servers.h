// Servers of a test's own, each on a free loopback port with its data in a
// temporary directory, for faults the shared servers of scripts/test-servers
// must not suffer: stopped, restarted or hung in the middle of a test. Each
// is stopped when its object goes. Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

// A server run as a child process (etcd, redis-server) that listens on one port.
class PrivateServer {
 public:
  // `argv(port, dir)` gives the command line for the chosen port and data directory.
  PrivateServer(
      const std::function<std::vector<std::string>(int port, const std::string& dir)>& argv);
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // Starts the server (again) and waits until its port accepts connections.
  bool Start();
  // Ends the server at once (SIGKILL); its data directory stays for Start.
  void Kill();
  // Freezes and thaws the process (SIGSTOP, SIGCONT): connections are still
  // accepted by the kernel, nothing is answered.
  void Pause();
  void Resume();

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  bool running() const { return process_ != nullptr; }
  // What the server wrote on standard error since it was last started.
  std::string log() const;

 private:
  int port_;
  std::string dir_;
  std::vector<std::string> argv_;
  std::unique_ptr<Process> process_;
  bool paused_ = false;
};

// A one-member etcd cluster.
std::unique_ptr<PrivateServer> NewPrivateEtcd();
// A Redis server that keeps nothing on disk (a restart forgets every key).
std::unique_ptr<PrivateServer> NewPrivateRedis();

// A MariaDB server run by scripts/mariadb-instance, with the account
// action/action holding every privilege.
class PrivateMariaDb {
 public:
  PrivateMariaDb();
  ~PrivateMariaDb();  // stops the server and removes its directory
  PrivateMariaDb(const PrivateMariaDb&) = delete;
  PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

  // Starts the server (initialising its data once) and waits until it
  // answers; false with the script's output in error() on failure.
  bool Start();
  // Shuts the server down (SIGTERM) and waits until it has ended.
  bool Stop();
  // Freezes and thaws the server (SIGSTOP, SIGCONT).
  void Pause();
  void Resume();

  int port() const { return port_; }
  const std::string& error() const { return error_; }
  static constexpr char kUser[] = "action";
  static constexpr char kPassword[] = "action";

 private:
  bool Script(const std::string& args);
  void Signal(int sig);

  int port_;
  bool paused_ = false;
  std::string dir_;
  std::string error_;
};

}  // namespace testsupport
