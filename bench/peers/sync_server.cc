// A bare grpc++ synchronous server for the Action protocol, the peer a C++
// team would write instead of the service: Ping answers at once;
// AddActionLog inserts the twelve action columns over Connector/C, one
// connection and prepared statement per server thread, opened on the thread's
// first call, and answers an empty response, or the database's refusal as
// UNKNOWN "Error <n> (<state>): <message>". The server's thread pool grows
// to the calls in flight and keeps up to --threads idle threads polling
// (the library's default keeps two), so threads and their connections last.
// Usage: peer_sync_server <host:port> [--mariadb=HOST:PORT --user=U --password=P
//          --database=DB] [--threads=64]
#include <grpcpp/grpcpp.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "api/proto/action.grpc.pb.h"
#include "bench/peers/peer_support.h"

namespace {

class SyncPeer final : public action::Action::Service {
 public:
  explicit SyncPeer(std::optional<peers::Database> db) : db_(std::move(db)) {}

  grpc::Status Ping(grpc::ServerContext*, const action::Request*, action::Response*) override {
    return grpc::Status::OK;
  }

  grpc::Status AddActionLog(grpc::ServerContext*, const action::AddActionLogRequest* in,
                            action::AddActionLogResponse*) override {
    thread_local std::unique_ptr<benchsupport::PlainInserter> inserter;
    if (db_ && !inserter) {
      inserter = std::make_unique<benchsupport::PlainInserter>(db_->server, db_->name.c_str());
    }
    return peers::InsertAction(inserter.get(), *in);
  }

 private:
  const std::optional<peers::Database> db_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr,
                 "usage: %s <host:port> [--mariadb=HOST:PORT --user=U --password=P "
                 "--database=DB] [--threads=64]\n",
                 argv[0]);
    return 2;
  }
  const int threads = std::atoi(benchsupport::Flag(argc, argv, "threads", "64").c_str());
  mysql_library_init(0, nullptr, nullptr);
  SyncPeer service(peers::DatabaseFromFlags(argc, argv));
  grpc::ServerBuilder builder;
  builder.AddListeningPort(argv[1], grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, threads);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return 1;
  server->Wait();
}
