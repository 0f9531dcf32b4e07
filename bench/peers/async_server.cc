// Our own bare asynchronous completion-queue server for the Action protocol:
// one queue, driven by one thread. Ping is answered on that thread at once.
// AddActionLog is handed to a pool of --inserters threads, each with one
// connection and prepared statement over Connector/C (opened at its first
// insert); the inserting thread finishes the call, whose completion returns
// to the queue. The answer is an empty response, or the database's refusal as
// UNKNOWN "Error <n> (<state>): <message>".
// Usage: peer_async_server <host:port> [--mariadb=HOST:PORT --user=U --password=P
//          --database=DB] [--inserters=64]
#include <grpcpp/grpcpp.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include "api/proto/action.grpc.pb.h"
#include "bench/peers/peer_support.h"
#include "common/sync/mutex.h"

namespace {

using Service = action::Action::AsyncService;

// Calls of each method waiting to be matched with an incoming one.
constexpr int kPosted = 16;

// A call in flight; its address is its tag on the queue.
class Call {
 public:
  virtual ~Call() = default;
  // The queue returned this call's tag with `ok`.
  virtual void Proceed(bool ok) = 0;
};

class PingCall final : public Call {
 public:
  PingCall(Service* service, grpc::ServerCompletionQueue* cq)
      : service_(service), cq_(cq), responder_(&ctx_) {
    service_->RequestPing(&ctx_, &req_, &responder_, cq_, cq_, this);
  }
  void Proceed(bool ok) override {
    if (!ok || answered_) {  // shut down, or the answer went out
      delete this;
      return;
    }
    new PingCall(service_, cq_);
    answered_ = true;
    responder_.Finish(action::Response(), grpc::Status::OK, this);
  }

 private:
  Service* const service_;
  grpc::ServerCompletionQueue* const cq_;
  grpc::ServerContext ctx_;
  action::Request req_;
  grpc::ServerAsyncResponseWriter<action::Response> responder_;
  bool answered_ = false;
};

class AddCall;

// The inserting threads and the calls waiting for one of them.
class Inserters {
 public:
  Inserters(std::optional<peers::Database> db, int threads) : db_(std::move(db)) {
    // They run until the process ends.
    for (int i = 0; i < threads; ++i) std::thread([this] { Loop(); }).detach();
  }
  void Push(AddCall* call) {
    common::MutexLock lock(&mu_);
    waiting_.push_back(call);
    cv_.Signal();
  }

 private:
  void Loop();

  const std::optional<peers::Database> db_;
  common::Mutex mu_;
  common::CondVar cv_;
  std::deque<AddCall*> waiting_ ABSL_GUARDED_BY(mu_);
};

class AddCall final : public Call {
 public:
  AddCall(Service* service, grpc::ServerCompletionQueue* cq, Inserters* inserters)
      : service_(service), cq_(cq), inserters_(inserters), responder_(&ctx_) {
    service_->RequestAddActionLog(&ctx_, &req_, &responder_, cq_, cq_, this);
  }
  void Proceed(bool ok) override {
    if (!ok || answered_) {
      delete this;
      return;
    }
    new AddCall(service_, cq_, inserters_);
    answered_ = true;
    inserters_->Push(this);
  }
  // On an inserting thread: inserts the request with `inserter` (null
  // without a database) and finishes the call.
  void Insert(benchsupport::PlainInserter* inserter) {
    responder_.Finish(action::AddActionLogResponse(), peers::InsertAction(inserter, req_), this);
  }

 private:
  Service* const service_;
  grpc::ServerCompletionQueue* const cq_;
  Inserters* const inserters_;
  grpc::ServerContext ctx_;
  action::AddActionLogRequest req_;
  grpc::ServerAsyncResponseWriter<action::AddActionLogResponse> responder_;
  bool answered_ = false;
};

void Inserters::Loop() {
  std::unique_ptr<benchsupport::PlainInserter> inserter;
  for (;;) {
    AddCall* call;
    {
      common::MutexLock lock(&mu_);
      while (waiting_.empty()) cv_.Wait(&mu_);
      call = waiting_.front();
      waiting_.pop_front();
    }
    if (db_ && !inserter) {
      inserter = std::make_unique<benchsupport::PlainInserter>(db_->server, db_->name.c_str());
    }
    call->Insert(inserter.get());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr,
                 "usage: %s <host:port> [--mariadb=HOST:PORT --user=U --password=P "
                 "--database=DB] [--inserters=64]\n",
                 argv[0]);
    return 2;
  }
  mysql_library_init(0, nullptr, nullptr);
  Inserters inserters(peers::DatabaseFromFlags(argc, argv),
                      std::atoi(benchsupport::Flag(argc, argv, "inserters", "64").c_str()));
  Service service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(argv[1], grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  std::unique_ptr<grpc::ServerCompletionQueue> cq = builder.AddCompletionQueue();
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return 1;
  for (int i = 0; i < kPosted; ++i) {
    new PingCall(&service, cq.get());
    new AddCall(&service, cq.get(), &inserters);
  }
  void* tag;
  bool ok;
  while (cq->Next(&tag, &ok)) static_cast<Call*>(tag)->Proceed(ok);
}
