/*
 * Lets a call go on only when its token matches the one Redis holds for its app. Both Intercept
 * overloads go through Check, which reads the metadata, tries the cache and, on a miss, takes a
 * bulkhead place before asking Redis; the token found is cached and then compared. An error from
 * Check ends the call without running the next step of the chain.
 */
#include "service/envelope/links/auth_link.h"

#include <fmt/format.h>

#include "service/logging/logging.h"
#include "service/redis/conn.h"

namespace envelope {

namespace {

// The pointer leads into `md` and is good only as long as that metadata is.
const std::string* FirstValue(const common::Metadata& md, const std::string& key) {
  auto it = md.find(key);
  return it == md.end() ? nullptr : &it->second;
}

common::Error Unauthenticated(const char* text) {
  return common::Error::Status(grpc::StatusCode::UNAUTHENTICATED, text);
}

}  // namespace

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  // The loop covers the longer text and pads the shorter with zero bytes. Starting at 1 for
  // unequal sizes keeps a text apart from the same text with a zero byte added, which the padding
  // alone would take as equal.
  size_t n = std::max(a.size(), b.size());
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

AuthLink::AuthLink(Options options)
    : options_(std::move(options)),
      lookups_(options_.max_lookups,
               fmt::format("token check busy: {} redis lookups already under way",
                           options_.max_lookups)) {}

common::Result<std::shared_ptr<AuthLink>> AuthLink::New(const AuthRedisConf& redis, bool strict,
                                                        int max_lookups) {
  redis::Options ro;
  ro.Host = redis.Host;
  ro.Type = redis.Type;
  ro.Pass = redis.Pass;
  ro.Tls = redis.Tls;
  common::Result<std::unique_ptr<redis::Client>> client = redis::NewClient(ro);
  if (!client.ok()) return client.error();
  if (!redis.NonBlock) {
    std::chrono::nanoseconds limit = redis.PingTimeout;
    if (limit <= std::chrono::nanoseconds::zero()) limit = redis::kDefaultPingTimeout;
    if (common::Error err = client.value()->Ping(limit)) {
      return common::Error::New(
          fmt::format("redis connect error, addr: {}: {}", redis.Host, err.text()));
    }
  }
  Options o;
  o.client = std::move(*client);
  o.key = redis.Key;
  o.strict = strict;
  o.max_lookups = max_lookups;
  return std::make_shared<AuthLink>(std::move(o));
}

common::Error AuthLink::Check(const common::Context& ctx) {
  const common::Metadata& md = ctx.info().metadata;
  const std::string* app = FirstValue(md, "app");
  const std::string* token = FirstValue(md, "token");
  if (app == nullptr || token == nullptr || app->empty() || token->empty()) {
    return Unauthenticated("app/token required");
  }
  // Read once, so a cached token's five minutes count from before its lookup.
  auto now = options_.clock.Mono();
  std::optional<std::string> expected = cache_.Get(*app, now);
  if (!expected) {
    // The place is held to the end of this block and so spans the HGet.
    common::Bulkhead::Place place = lookups_.TryEnter();
    if (!place) {
      logging::Logger(ctx).Error(
          fmt::format("token check: looking up app {:?} in redis refused: {}", *app,
                      lookups_.refusal().text()));
      return lookups_.refusal();
    }
    common::Result<std::string> found = options_.client->HGet(ctx, options_.key, *app);
    if (!found.ok()) {
      // An app without a token is the caller's affair; Redis failing is the
      // operator's, who would otherwise see only refused calls.
      if (!found.error().Is(redis::ErrNil())) {
        logging::Logger(ctx).Error(fmt::format(
            "token check: looking up app {:?} in redis failed: {}", *app, found.error().text()));
      }
      if (options_.strict)
        return common::Error::Status(grpc::StatusCode::INTERNAL, found.error().text());
      return Unauthenticated("access denied");
    }
    // Stored before the comparison: even a call with a wrong token spares the app's next call a
    // lookup.
    cache_.Put(*app, *found, now);
    expected = std::move(*found);
  }
  if (!ConstantTimeEqual(*expected, *token)) return Unauthenticated("access denied");
  return {};
}

void AuthLink::Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo&,
                         const UnaryNext& next, UnaryDone done) {
  if (common::Error err = Check(ctx)) return done({nullptr, err});
  next(ctx, req, std::move(done));
}

common::Error AuthLink::Intercept(ServerStream& stream, const StreamServerInfo&,
                                  const StreamNext& next) {
  if (common::Error err = Check(stream.context())) return err;
  return next(stream);
}

}  // namespace envelope
