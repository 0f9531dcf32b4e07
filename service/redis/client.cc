/*
 * Runs Redis commands through one path: Do sets the deadline, hands the command to the subclass's
 * Exec, turns an error reply into an error and records the metrics. HGet and Ping go through Do,
 * so they are timed and counted alike. NewClient validates the type, prepares TLS if asked and
 * picks the subclass.
 */
#include "service/redis/client.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>

#include "service/observability/metrics.h"
#include "service/redis/cluster_client.h"
#include "service/redis/node_client.h"

namespace redis {

namespace {

std::string LowerName(const std::string& s) {
  std::string out = s;
  // tolower is undefined for negative values other than EOF, which a plain char above 127 may be;
  // hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

common::Result<Reply> Client::Do(const common::Context& ctx, const std::vector<std::string>& args) {
  auto start = std::chrono::steady_clock::now();
  // With a 3000 ms limit, a call due in 100 ms gets 100 ms and one due in 10 s gets 3000 ms.
  Deadline deadline = start + options_.CommandTimeout;
  if (ctx.has_deadline()) deadline = std::min(deadline, ctx.deadline());
  common::Result<Reply> r = Exec(args, deadline);
  // Converted before the metrics below, so that an error reply counts as a failure.
  if (r.ok() && r->type == Reply::Type::kError) {
    r = KindError(kServer, r->str);
  }
  std::string command = args.empty() ? "" : LowerName(args[0]);
  observability::RedisClientRequestsDuration().Observe(
      {command}, static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
  if (!r.ok()) observability::RedisClientRequestsError().Inc({command, FailureKind(r.error())});
  return r;
}

common::Result<std::string> Client::HGet(const common::Context& ctx, const std::string& key,
                                         const std::string& field) {
  common::Result<Reply> r = Do(ctx, {"HGET", key, field});
  if (!r.ok()) return r.error();
  if (r->type == Reply::Type::kNil) return ErrNil();
  if (r->type != Reply::Type::kString) {
    return KindError(kProtocol, "redis: unexpected reply to HGET");
  }
  return std::move(r->str);
}

common::Error Client::Ping(std::chrono::nanoseconds timeout) {
  common::Context ctx = common::Context::Background().WithTimeout(
      std::chrono::duration_cast<common::Context::Clock::duration>(timeout));
  return Do(ctx, {"PING"}).error();
}

common::Result<std::unique_ptr<Client>> NewClient(const Options& options) {
  if (options.Type != "node" && options.Type != "cluster") {
    return common::Error::New("redis type '" + options.Type + "' is not supported");
  }
  std::shared_ptr<SSL_CTX> tls;
  if (options.Tls) {
    tls.reset(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!tls || SSL_CTX_set_default_verify_paths(tls.get()) != 1) {
      return common::Error::New("redis: cannot set up TLS");
    }
    // Without this, a TLS client completes the handshake even when the server's certificate fails
    // verification.
    SSL_CTX_set_verify(tls.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_min_proto_version(tls.get(), TLS1_2_VERSION);
  }
  if (options.Type == "cluster") {
    return std::make_unique<ClusterClient>(options, std::move(tls));
  }
  return std::make_unique<NodeClient>(options, std::move(tls));
}

}  // namespace redis
