// Token check link, for unary calls and, once before the handler, for
// streams. The caller names itself in the metadata "app" and proves it with
// "token" (first values); the expected token is the field named after the
// app in the Redis hash `key`, cached 5 minutes once found. Answers:
//   "app" or "token" missing or empty       UNAUTHENTICATED "app/token required"
//   token differs                           UNAUTHENTICATED "access denied"
//   lookup failed (no field: "redis: nil")  INTERNAL with the Redis client's
//                                           text when strict, else
//                                           UNAUTHENTICATED "access denied"
//   `max_lookups` lookups under way          UNAVAILABLE "token check busy: N
//                                           redis lookups already under way"
// A failed lookup is not cached; one that failed for another reason than a
// missing field (Redis unreachable, hung or answering an error), or was
// refused, is logged as an error record of the call. A call whose token is
// cached never waits on Redis. Tokens are compared in constant time.
// Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "common/err/error.h"
#include "common/limit/bulkhead.h"
#include "service/envelope/chain.h"
#include "service/envelope/links/auth_conf.h"
#include "service/envelope/links/token_cache.h"
#include "service/observability/clock.h"
#include "service/redis/client.h"

namespace envelope {

// Redis lookups under way at once, sized from where the token check runs
// (operation_threads.h). On a task of the time-out's pool (512 at most): a
// Redis that stops answering holds at most 16 of those tasks, half the
// client's connections, so that no lookup waits for one. On the server's
// workers (8 per core, at least 16): at most 8 of them. A further lookup is
// refused at once.
inline constexpr int kMaxTokenLookups = 16;
inline constexpr int kMaxTokenLookupsOnWorkers = 8;

class AuthLink : public UnaryLink, public StreamLink {
 public:
  struct Options {
    std::shared_ptr<redis::Client> client;
    std::string key;      // the hash of tokens
    bool strict = false;  // StrictControl
    observability::Clock clock;
    int max_lookups = kMaxTokenLookups;
  };

  explicit AuthLink(Options options);

  // The link of the settings: the Redis client from `redis`, which, unless
  // NonBlock, must answer a ping within PingTimeout ("redis connect error,
  // addr: <host>: <error>" when not); `strict` is StrictControl.
  static common::Result<std::shared_ptr<AuthLink>> New(const AuthRedisConf& redis, bool strict,
                                                       int max_lookups);

  // None when the call may go on; else the status to answer.
  common::Error Check(const common::Context& ctx);

  void Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo& info,
                 const UnaryNext& next, UnaryDone done) override;
  common::Error Intercept(ServerStream& stream, const StreamServerInfo& info,
                          const StreamNext& next) override;

 private:
  Options options_;
  TokenCache cache_;
  common::Bulkhead lookups_;
};

// Whether the two texts are equal, in a time that does not depend on where
// they differ.
bool ConstantTimeEqual(const std::string& a, const std::string& b);

}  // namespace envelope
