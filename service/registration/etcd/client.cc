/*
 * Talks to etcd over one gRPC channel per endpoint. Connect dials until a channel is up, logs in
 * when an account is set, checks the server version and starts the member refresh thread. Requests
 * go through Run, which takes the current channel and token, calls Invoke and then rotates to
 * another endpoint, renews the token or gives up; Authenticate calls Invoke directly. mu_ guards
 * the endpoints, channels, token and running calls, and is not held while a call runs. GetClient
 * shares one client per set of hosts, so SetAccount and SetTls must come before it.
 */
#include "service/registration/etcd/client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "service/registration/etcd/etcd_rpc.grpc.pb.h"

namespace etcd {

namespace {

// Bounds one attempt, not a whole Run: Invoke sets a fresh deadline for each try and none for a
// watch stream.
constexpr std::chrono::seconds kCallLimit{5};
// The oldest etcd server accepted (3.2).
constexpr int kOldestMajor = 3;
constexpr int kOldestMinor = 2;

std::string StripScheme(const std::string& url) {
  for (const char* scheme : {"http://", "https://"}) {
    if (url.rfind(scheme, 0) == 0) return url.substr(std::strlen(scheme));
  }
  return url;
}

std::string Join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

std::shared_ptr<grpc::ChannelCredentials> Credentials(const Settings& s) {
  if (!s.use_tls) return grpc::InsecureChannelCredentials();
  grpc::experimental::IdentityKeyCertPair pair{s.tls.private_key, s.tls.cert_chain};
  auto provider = std::make_shared<grpc::experimental::StaticDataCertificateProvider>(
      s.tls.roots, std::vector<grpc::experimental::IdentityKeyCertPair>{pair});
  grpc::experimental::TlsChannelCredentialsOptions options;
  options.set_certificate_provider(provider);
  // The provider only holds the certificates; these two calls make gRPC ask it for the roots and
  // for the client's own pair.
  options.watch_root_certs();
  options.watch_identity_key_cert_pairs();
  if (s.tls.insecure_skip_verify) {
    options.set_verify_server_certs(false);
    options.set_check_call_host(false);
    options.set_certificate_verifier(
        std::make_shared<grpc::experimental::NoOpCertificateVerifier>());
  }
  return grpc::experimental::TlsCredentials(options);
}

int Millis(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

// gRPC's floor for one connection attempt (GRPC_ARG_MIN_RECONNECT_BACKOFF_MS)
// stays at its default: it bounds the handshake too, which over TLS to a
// distant etcd may well take longer than the pause between attempts.
std::shared_ptr<grpc::Channel> NewChannel(const std::string& endpoint, const Settings& s) {
  // The channel is created idle and connects once it is waited on or used. Pings are permitted
  // without a running call, so a dead connection is noticed between requests too.
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, Millis(Settings::kKeepAliveTime));
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, Millis(Settings::kKeepAliveTimeout));
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, Millis(Settings::kReconnectFirst));
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, Millis(Settings::kReconnectMost));
  return grpc::CreateCustomChannel(StripScheme(endpoint), Credentials(s), args);
}

// The end of the key range holding every key that starts with `prefix`.
std::string RangeEnd(std::string prefix) {
  while (!prefix.empty()) {
    auto last = static_cast<unsigned char>(prefix.back());
    if (last < 0xff) {
      prefix.back() = static_cast<char>(last + 1);
      return prefix;
    }
    prefix.pop_back();
  }
  return std::string(1, '\0');  // every key
}

// Keeps the gRPC code beside the text, so a caller can still tell the kinds of failure apart.
common::Error StatusError(const grpc::Status& st) {
  std::string text = st.error_message();
  if (text.empty()) text = "rpc error: code " + std::to_string(static_cast<int>(st.error_code()));
  return common::Error::Status(st.error_code(), text);
}

// Recognised by the server's message text: the two refusals after which Run logs in again.
bool InvalidToken(const grpc::Status& st) {
  const std::string& m = st.error_message();
  return m.find("invalid auth token") != std::string::npos ||
         m.find("auth: revision in header is old") != std::string::npos;
}

}  // namespace

Client::Client(Settings settings) : settings_(std::move(settings)) {
  SetEndpoints(settings_.endpoints);
}

Client::~Client() {
  {
    // Set under stop_mu_, so the refresh thread cannot check the flag, miss the signal and then
    // sleep through a whole period. The thread uses this object and must be joined before the
    // members go.
    common::MutexLock lock(&stop_mu_);
    stopping_ = true;
  }
  stop_cv_.SignalAll();
  if (refresher_.joinable()) refresher_.join();
}

// The order matters: Dial picks a channel that answers, and the login gives the version check its
// token. A failure on the way returns before the thread exists, which is why the destructor tests
// joinable().
common::Result<std::shared_ptr<Client>> Client::Connect(Settings settings) {
  auto client = std::make_shared<Client>(std::move(settings));
  if (common::Error err = client->Dial()) return err;
  if (client->settings_.has_account()) {
    if (common::Error err = client->Authenticate()) return err;
  }
  if (common::Error err = client->CheckVersion()) return err;
  // The thread gets a plain pointer. A shared_ptr would keep the client alive from its own thread,
  // and the destructor that stops the thread would not run.
  client->refresher_ = std::thread([c = client.get()] { c->RefreshMembers(); });
  return client;
}

void Client::SetEndpoints(const std::vector<std::string>& endpoints) {
  std::vector<std::shared_ptr<grpc::Channel>> channels;
  // Channels are built before the lock is taken. Calls already running hold their own shared_ptr
  // to an old channel and finish on it.
  for (const auto& e : endpoints) channels.push_back(NewChannel(e, settings_));
  common::MutexLock lock(&mu_);
  endpoints_ = endpoints;
  channels_ = std::move(channels);
  current_ = 0;
}

std::vector<std::string> Client::endpoints() const {
  common::MutexLock lock(&mu_);
  return endpoints_;
}

common::Error Client::Dial() {
  std::vector<std::shared_ptr<grpc::Channel>> channels;
  {
    common::MutexLock lock(&mu_);
    // Works on a copy, so the lock is not held during the waits below.
    channels = channels_;
  }
  if (channels.empty()) return common::Error::New("etcd: no endpoints");
  auto end = std::chrono::steady_clock::now() + kDialLimit;
  // Goes round the endpoints, giving each at most 100 ms a turn, or what is left of the limit if
  // less. An endpoint that does not answer thus cannot use up the time of the others. The limit
  // runs on the steady clock, while gRPC wants its deadline on the system clock.
  while (std::chrono::steady_clock::now() < end) {
    for (size_t i = 0; i < channels.size(); ++i) {
      // Waiting drives the connection attempt (a bare state poll would not).
      auto slice = std::min(std::chrono::system_clock::now() + std::chrono::milliseconds(100),
                            std::chrono::system_clock::now() +
                                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    end - std::chrono::steady_clock::now()));
      if (channels[i]->WaitForConnected(slice)) {
        common::MutexLock lock(&mu_);
        // The list may have been replaced during the wait; the index is taken over only if it
        // still means the same channel.
        if (i < channels_.size() && channels_[i] == channels[i]) current_ = i;
        return {};
      }
    }
  }
  return common::Error::New("etcd: cannot connect to " + Join(settings_.endpoints, ",") +
                            " within " + std::to_string(kDialLimit.count()) +
                            "s: context deadline exceeded");
}

// Channel and token are read under one lock. The channel is null when there are no endpoints.
std::shared_ptr<grpc::Channel> Client::Current(std::string* token) {
  common::MutexLock lock(&mu_);
  *token = token_;
  return channels_.empty() ? nullptr : channels_[current_ % channels_.size()];
}

void Client::Rotate(const std::shared_ptr<grpc::Channel>& failed) {
  common::MutexLock lock(&mu_);
  // Moves on only if the failed channel is still the current one. When two calls fail on the same
  // channel, the first advances the index and the second finds it changed, so no endpoint is
  // skipped.
  if (!channels_.empty() && channels_[current_ % channels_.size()] == failed) {
    current_ = (current_ + 1) % channels_.size();
  }
}

void Client::Close() {
  common::MutexLock lock(&mu_);
  // Invoke tests closed_ and registers its context under this same lock, so a call is either
  // cancelled here or refused there.
  closed_ = true;
  for (grpc::ClientContext* ctx : calls_) ctx->TryCancel();
}

// Makes one attempt. The context lives on this stack frame and is listed in calls_ while the call
// runs, so that Close can cancel it; it must be taken out again, under the lock, before the
// function returns.
grpc::Status Client::Invoke(const Call& call, const std::shared_ptr<grpc::Channel>& channel,
                            const std::string& token, bool stream) {
  grpc::ClientContext ctx;
  if (!stream) ctx.set_deadline(std::chrono::system_clock::now() + kCallLimit);
  if (!token.empty()) ctx.AddMetadata("token", token);
  {
    common::MutexLock lock(&mu_);
    if (closed_) return grpc::Status(grpc::StatusCode::CANCELLED, "etcd: client closed");
    calls_.insert(&ctx);
  }
  grpc::Status st = call(channel, ctx);
  common::MutexLock lock(&mu_);
  calls_.erase(&ctx);
  return st;
}

common::Error Client::Authenticate() {
  etcdserverpb::AuthenticateRequest req;
  req.set_name(settings_.user);
  req.set_password(settings_.pass);
  etcdserverpb::AuthenticateResponse resp;
  std::string unused;
  // Does not use Run, which itself calls Authenticate when the token is missing or refused. It has
  // the same rule for moving to the next endpoint.
  for (size_t attempt = 0;; ++attempt) {
    auto channel = Current(&unused);
    if (!channel) return common::Error::New("etcd: no endpoints");
    grpc::Status st = Invoke(
        [&](const std::shared_ptr<grpc::Channel>& ch, grpc::ClientContext& ctx) {
          return etcdserverpb::Auth::NewStub(ch)->Authenticate(&ctx, req, &resp);
        },
        channel, "", /*stream=*/false);
    if (st.ok()) break;
    if (st.error_code() == grpc::StatusCode::UNAVAILABLE && attempt + 1 < endpoints().size()) {
      Rotate(channel);
      continue;
    }
    return StatusError(st);
  }
  common::MutexLock lock(&mu_);
  token_ = resp.token();
  return {};
}

// Calls `call` until it succeeds or no retry applies, so `call` must bear being run more than
// once. With three endpoints, UNAVAILABLE rotates after attempts 0 and 1 and is returned after
// attempt 2; with one endpoint it is returned at once.
common::Error Client::Run(const Call& call, bool stream) {
  bool renewed = false;
  for (size_t attempt = 0;; ++attempt) {
    std::string token;
    auto channel = Current(&token);
    if (!channel) return common::Error::New("etcd: no endpoints");
    if (settings_.has_account() && token.empty()) {
      if (common::Error err = Authenticate()) return err;
      // Authenticate may have rotated to another endpoint, so the channel is read again along with
      // the new token.
      channel = Current(&token);
    }
    grpc::Status st = Invoke(call, channel, token, stream);
    if (st.ok()) return {};
    if (st.error_code() == grpc::StatusCode::UNAVAILABLE && attempt + 1 < endpoints().size()) {
      Rotate(channel);
      continue;
    }
    // One renewal per Run: a second refusal of the token goes back to the caller instead of
    // looping.
    if (settings_.has_account() && !renewed && InvalidToken(st)) {
      renewed = true;
      if (common::Error err = Authenticate()) return err;
      continue;
    }
    return StatusError(st);
  }
}

common::Result<int64_t> Client::Grant(int64_t ttl_seconds) {
  etcdserverpb::LeaseGrantRequest req;
  req.set_ttl(ttl_seconds);
  etcdserverpb::LeaseGrantResponse resp;
  common::Error err = Run([&](const std::shared_ptr<grpc::Channel>& ch, grpc::ClientContext& ctx) {
    return etcdserverpb::Lease::NewStub(ch)->LeaseGrant(&ctx, req, &resp);
  });
  if (err) return err;
  // The response has an error text of its own, which can be set although the RPC succeeded.
  if (!resp.error().empty()) return common::Error::New(resp.error());
  return resp.id();
}

// The key goes away with its lease; a lease of 0 attaches it to none.
common::Error Client::Put(const std::string& key, const std::string& value, int64_t lease) {
  etcdserverpb::PutRequest req;
  req.set_key(key);
  req.set_value(value);
  req.set_lease(lease);
  etcdserverpb::PutResponse resp;
  return Run([&](const std::shared_ptr<grpc::Channel>& ch, grpc::ClientContext& ctx) {
    return etcdserverpb::KV::NewStub(ch)->Put(&ctx, req, &resp);
  });
}

common::Error Client::Revoke(int64_t lease) {
  etcdserverpb::LeaseRevokeRequest req;
  req.set_id(lease);
  etcdserverpb::LeaseRevokeResponse resp;
  return Run([&](const std::shared_ptr<grpc::Channel>& ch, grpc::ClientContext& ctx) {
    return etcdserverpb::Lease::NewStub(ch)->LeaseRevoke(&ctx, req, &resp);
  });
}

// Opens a stream for a single request and answer, under the normal call deadline. The server's
// remaining time is returned as it comes; etcd reports a lease that has expired as 0, not as an
// error.
common::Result<int64_t> Client::KeepAliveOnce(int64_t lease) {
  etcdserverpb::LeaseKeepAliveResponse resp;
  common::Error err = Run([&](const std::shared_ptr<grpc::Channel>& ch, grpc::ClientContext& ctx) {
    auto stream = etcdserverpb::Lease::NewStub(ch)->LeaseKeepAlive(&ctx);
    etcdserverpb::LeaseKeepAliveRequest req;
    req.set_id(lease);
    bool got = stream->Write(req) && stream->Read(&resp);
    stream->WritesDone();
    // Without an answer the stream is cancelled, so that Finish does not wait for the server.
    if (!got) ctx.TryCancel();
    grpc::Status st = stream->Finish();
    // Once the answer is in, a cancelled stream still counts as success. A clean end without an
    // answer becomes UNAVAILABLE, so that Run tries the next endpoint.
    if (got && (st.ok() || st.error_code() == grpc::StatusCode::CANCELLED)) return grpc::Status::OK;
    if (st.ok()) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "keep-alive stream closed");
    return st;
  });
  if (err) return err;
  return resp.ttl();
}

common::Error Client::CheckVersion() {
  etcdserverpb::StatusRequest req;
  etcdserverpb::StatusResponse resp;
  common::Error err = Run([&](const std::shared_ptr<grpc::Channel>& ch, grpc::ClientContext& ctx) {
    return etcdserverpb::Maintenance::NewStub(ch)->Status(&ctx, req, &resp);
  });
  if (err) return err;
  int major = 0, minor = 0;
  // "3.4.13" reads as 3 and 4 and passes, as does 4.0; 3.1 and 2.9 are refused, and so is a text
  // without two numbers.
  if (std::sscanf(resp.version().c_str(), "%d.%d", &major, &minor) != 2 || major < kOldestMajor ||
      (major == kOldestMajor && minor < kOldestMinor)) {
    return common::Error::New("etcdclient: old cluster version: " + resp.version());
  }
  return {};
}

common::Result<std::vector<std::string>> Client::MemberEndpoints() {
  etcdserverpb::MemberListRequest req;
  etcdserverpb::MemberListResponse resp;
  common::Error err = Run([&](const std::shared_ptr<grpc::Channel>& ch, grpc::ClientContext& ctx) {
    return etcdserverpb::Cluster::NewStub(ch)->MemberList(&ctx, req, &resp);
  });
  if (err) return err;
  std::vector<std::string> out;
  for (const auto& m : resp.members()) {
    // A member may list several client URLs, and each becomes an endpoint.
    for (const auto& url : m.clienturls()) out.push_back(StripScheme(url));
  }
  return out;
}

common::Result<Range> Client::RangePrefix(const std::string& prefix) {
  etcdserverpb::RangeRequest req;
  req.set_key(prefix);
  req.set_range_end(RangeEnd(prefix));
  etcdserverpb::RangeResponse resp;
  common::Error err = Run([&](const std::shared_ptr<grpc::Channel>& ch, grpc::ClientContext& ctx) {
    return etcdserverpb::KV::NewStub(ch)->Range(&ctx, req, &resp);
  });
  if (err) return err;
  Range out;
  for (const auto& kv : resp.kvs()) out.kvs.push_back({kv.key(), kv.value()});
  // The store's revision at the time of the read. A watch started at the next one misses no change
  // made after this listing.
  out.revision = resp.header().revision();
  return out;
}

// Blocks for the life of the watch and calls `sink` on the calling thread, one batch per response.
// It ends with an error, either from the connection or from etcd itself.
common::Error Client::WatchPrefix(const std::string& prefix, int64_t revision,
                                  const EventSink& sink) {
  int64_t next = revision;
  common::Error ended;  // etcd's own end of the watch
  common::Error err = Run(
      [&](const std::shared_ptr<grpc::Channel>& ch, grpc::ClientContext& ctx) {
        auto stream = etcdserverpb::Watch::NewStub(ch)->Watch(&ctx);
        etcdserverpb::WatchRequest create;
        create.mutable_create_request()->set_key(prefix);
        create.mutable_create_request()->set_range_end(RangeEnd(prefix));
        create.mutable_create_request()->set_start_revision(next);
        if (stream->Write(create)) {
          etcdserverpb::WatchResponse resp;
          while (!ended && stream->Read(&resp)) {
            if (resp.compact_revision() > 0) {
              ended = common::Error::New("etcdserver: mvcc: required revision has been compacted");
            } else if (resp.canceled()) {
              ended = common::Error::New(resp.cancel_reason().empty() ? "watch canceled"
                                                                      : resp.cancel_reason());
            } else if (resp.events_size() > 0) {
              std::vector<Event> events;
              for (const auto& e : resp.events()) {
                events.push_back({e.type() == etcdserverpb::Event::DELETE, e.kv().key(),
                                  e.kv().value(), e.kv().mod_revision()});
                // Kept outside the lambda, so a retry by Run resumes after the last event
                // delivered: an event at revision 41 makes the next stream start at 42.
                next = std::max(next, e.kv().mod_revision() + 1);
              }
              sink(events);
            }
          }
        }
        // A watch stream stays open until one side ends it; cancelling lets Finish return.
        ctx.TryCancel();
        grpc::Status st = stream->Finish();
        // An end declared by etcd, such as a compacted revision, would recur on a retry. OK stops
        // Run, and the reason travels back in `ended`.
        if (ended) return grpc::Status::OK;
        if (st.ok()) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "watch stream ended");
        return st;
      },
      /*stream=*/true);
  return err ? err : ended;
}

void Client::RefreshMembers() {
  for (;;) {
    {
      common::MutexLock lock(&stop_mu_);
      const auto until = std::chrono::steady_clock::now() + kMemberRefresh;
      // Sleeps for the whole period but wakes at once when the destructor signals.
      while (!stopping_ && stop_cv_.WaitUntil(&stop_mu_, until)) {
      }
      if (stopping_) return;
    }
    common::Result<std::vector<std::string>> members = MemberEndpoints();
    // A failed or empty answer keeps the present endpoints until the next round.
    if (!members.ok() || members->empty()) continue;
    std::sort(members->begin(), members->end());
    std::vector<std::string> now = endpoints();
    std::sort(now.begin(), now.end());
    // Both lists are sorted, so a mere change of order does not rebuild the channels.
    if (*members != now) SetEndpoints(*members);
  }
}

namespace {

// The three maps share the key made by HostsKey, which ties an account and certificates to the
// client for the same hosts.
struct Registry {
  common::Mutex mu;
  std::map<std::string, std::shared_ptr<Client>> clients ABSL_GUARDED_BY(mu);
  std::map<std::string, std::pair<std::string, std::string>> accounts ABSL_GUARDED_BY(mu);
  std::map<std::string, TlsMaterial> tls ABSL_GUARDED_BY(mu);
};

Registry& Clients() {
  static Registry* r = new Registry;  // shared by the whole process, never destroyed
  return *r;
}

// Sorted, so {"b", "a"} and {"a", "b"} both give "a,b".
std::string HostsKey(std::vector<std::string> hosts) {
  std::sort(hosts.begin(), hosts.end());
  return Join(hosts, ",");
}

}  // namespace

void SetAccount(const std::vector<std::string>& hosts, const std::string& user,
                const std::string& pass) {
  Registry& r = Clients();
  common::MutexLock lock(&r.mu);
  r.accounts[HostsKey(hosts)] = {user, pass};
}

void SetTls(const std::vector<std::string>& hosts, TlsMaterial tls) {
  Registry& r = Clients();
  common::MutexLock lock(&r.mu);
  r.tls[HostsKey(hosts)] = std::move(tls);
}

common::Result<std::shared_ptr<Client>> GetClient(const std::vector<std::string>& hosts) {
  Registry& r = Clients();
  std::string key = HostsKey(hosts);
  // Held through Connect, so callers arriving together for the same hosts get one client. Callers
  // for other hosts wait as well, for as long as the dial takes.
  common::MutexLock lock(&r.mu);
  auto it = r.clients.find(key);
  if (it != r.clients.end()) return it->second;
  Settings s;
  s.endpoints = hosts;
  // Copied into the settings at this point only; a later SetAccount or SetTls does not reach a
  // client already stored.
  if (auto a = r.accounts.find(key); a != r.accounts.end()) {
    s.user = a->second.first;
    s.pass = a->second.second;
  }
  if (auto t = r.tls.find(key); t != r.tls.end()) {
    s.use_tls = true;
    s.tls = t->second;
  }
  common::Result<std::shared_ptr<Client>> client = Client::Connect(std::move(s));
  // A failed connection is not stored, so the next call tries afresh.
  if (client.ok()) r.clients[key] = *client;
  return client;
}

}  // namespace etcd
