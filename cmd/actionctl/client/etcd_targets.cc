#include "cmd/actionctl/client/etcd_targets.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <algorithm>
#include <set>

#include "service/registration/etcd/etcd_rpc.grpc.pb.h"

namespace actionclient {
namespace {

constexpr std::chrono::seconds kCallLimit{5};
constexpr std::chrono::milliseconds kRetryPause{200};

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

// The channel to `endpoint`, or the reason its scheme and the TLS material
// do not go together.
common::Result<std::shared_ptr<grpc::Channel>> NewChannel(
    const std::string& endpoint, const std::optional<etcd::TlsMaterial>& tls) {
  const bool https = endpoint.starts_with("https://");
  const bool http = endpoint.starts_with("http://");
  const std::string target = endpoint.substr(https ? 8 : http ? 7 : 0);
  if (https && !tls) {
    return {nullptr, common::Error::New("etcd: " + endpoint + " needs TLS material")};
  }
  if (http && tls) {
    return {nullptr, common::Error::New("etcd: " + endpoint + " is not reached over TLS")};
  }
  std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
  if (tls) {
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = tls->roots;
    ssl.pem_private_key = tls->private_key;
    ssl.pem_cert_chain = tls->cert_chain;
    credentials = grpc::SslCredentials(ssl);
  }
  grpc::ChannelArguments args;
  // A watch is one long stream: pings find a dead etcd within seconds.
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 5000);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 2000);
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 100);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 1000);
  return {grpc::CreateCustomChannel(target, credentials, args), {}};
}

common::Error StatusError(const std::string& what, const grpc::Status& st) {
  return common::Error::Status(st.error_code(), "etcd " + what + ": " + st.error_message());
}

}  // namespace

EtcdTargets::EtcdTargets(Options options) : options_(std::move(options)) {
  for (const std::string& endpoint : options_.endpoints) {
    auto channel = NewChannel(endpoint, options_.tls);
    if (channel.err) {
      // Not one endpoint is called: the reason is the first read's failure.
      channels_.clear();
      last_error_ = channel.err;
      break;
    }
    channels_.push_back(std::move(channel.value));
  }
  runner_ = std::thread([this] { Run(); });
}

EtcdTargets::~EtcdTargets() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    if (active_ != nullptr) active_->TryCancel();
  }
  changed_.notify_all();
  runner_.join();
}

std::vector<std::string> EtcdTargets::Addresses() const {
  std::lock_guard<std::mutex> lock(mu_);
  return addresses_;
}

common::Error EtcdTargets::WaitFirstRead(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  if (changed_.wait_for(lock, limit, [this] { return first_read_; })) return {};
  std::string hosts;
  for (const std::string& e : options_.endpoints) hosts += (hosts.empty() ? "" : ",") + e;
  return common::Error::Status(
      grpc::StatusCode::UNAVAILABLE,
      "etcd: cannot read " + options_.prefix + " from " + hosts + ": " +
          (last_error_ ? last_error_.text() : "no answer within the time limit"));
}

bool EtcdTargets::Begin(grpc::ClientContext* ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return false;
  active_ = ctx;
  return true;
}

void EtcdTargets::End() {
  std::lock_guard<std::mutex> lock(mu_);
  active_ = nullptr;
}

void EtcdTargets::Publish(const std::map<std::string, std::string>& records) {
  std::set<std::string> distinct;
  for (const auto& [key, address] : records) {
    if (!address.empty()) distinct.insert(address);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    addresses_.assign(distinct.begin(), distinct.end());
    first_read_ = true;
  }
  changed_.notify_all();
}

void EtcdTargets::Run() {
  if (channels_.empty()) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!last_error_) last_error_ = common::Error::New("etcd: no endpoints");
    return;
  }
  for (size_t turn = 0;; ++turn) {
    common::Error err = Follow(channels_[turn % channels_.size()]);
    std::unique_lock<std::mutex> lock(mu_);
    if (stopping_) return;
    last_error_ = err;
    if (changed_.wait_for(lock, kRetryPause, [this] { return stopping_; })) return;
  }
}

common::Error EtcdTargets::Authenticate(const std::shared_ptr<grpc::Channel>& channel,
                                        std::string* token) {
  etcdserverpb::AuthenticateRequest req;
  req.set_name(options_.user);
  req.set_password(options_.pass);
  etcdserverpb::AuthenticateResponse resp;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + kCallLimit);
  ctx.set_wait_for_ready(true);
  if (!Begin(&ctx)) return common::Error::New("stopped");
  grpc::Status st = etcdserverpb::Auth::NewStub(channel)->Authenticate(&ctx, req, &resp);
  End();
  if (!st.ok()) return StatusError("authenticate", st);
  *token = resp.token();
  return {};
}

common::Error EtcdTargets::Follow(const std::shared_ptr<grpc::Channel>& channel) {
  std::string token;
  if (!options_.user.empty() && !options_.pass.empty()) {
    if (common::Error err = Authenticate(channel, &token)) return err;
  }
  const std::string end = RangeEnd(options_.prefix);

  // Everything under the prefix now, and the revision it was read at.
  std::map<std::string, std::string> records;
  int64_t revision = 0;
  {
    etcdserverpb::RangeRequest req;
    req.set_key(options_.prefix);
    req.set_range_end(end);
    etcdserverpb::RangeResponse resp;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + kCallLimit);
    // Waiting drives the connection attempt; a fail-fast call on a channel
    // that is reconnecting would only see it aborted.
    ctx.set_wait_for_ready(true);
    if (!token.empty()) ctx.AddMetadata("token", token);
    if (!Begin(&ctx)) return common::Error::New("stopped");
    grpc::Status st = etcdserverpb::KV::NewStub(channel)->Range(&ctx, req, &resp);
    End();
    if (!st.ok()) return StatusError("range", st);
    for (const auto& kv : resp.kvs()) records[kv.key()] = kv.value();
    revision = resp.header().revision();
  }
  Publish(records);

  // Every change after that revision, until the stream breaks.
  grpc::ClientContext ctx;
  ctx.set_wait_for_ready(true);
  if (!token.empty()) ctx.AddMetadata("token", token);
  if (!Begin(&ctx)) return common::Error::New("stopped");
  auto stream = etcdserverpb::Watch::NewStub(channel)->Watch(&ctx);
  etcdserverpb::WatchRequest create;
  create.mutable_create_request()->set_key(options_.prefix);
  create.mutable_create_request()->set_range_end(end);
  create.mutable_create_request()->set_start_revision(revision + 1);
  common::Error broken;
  if (stream->Write(create)) {
    etcdserverpb::WatchResponse resp;
    while (stream->Read(&resp)) {
      if (resp.compact_revision() > 0) {
        broken = common::Error::New("etcd watch: revision " + std::to_string(revision + 1) +
                                    " compacted");
        break;
      }
      if (resp.canceled()) {
        broken = common::Error::New("etcd watch canceled: " + resp.cancel_reason());
        break;
      }
      if (resp.events_size() == 0) continue;
      for (const auto& event : resp.events()) {
        if (event.type() == etcdserverpb::Event::DELETE) {
          records.erase(event.kv().key());
        } else {
          records[event.kv().key()] = event.kv().value();
        }
        revision = std::max(revision, event.kv().mod_revision());
      }
      Publish(records);
    }
  }
  ctx.TryCancel();
  grpc::Status st = stream->Finish();
  End();
  if (broken) return broken;
  return StatusError("watch",
                     st.ok() ? grpc::Status(grpc::StatusCode::UNAVAILABLE, "stream ended") : st);
}

}  // namespace actionclient
