#include "service/redis/reply_reader.h"

#include <fmt/format.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "service/redis/conn.h"

namespace redis {

namespace {

// A reply as hiredis builds it through our object functions; children are
// owned by their array, the root by the caller.
struct Node {
  Reply::Type type = Reply::Type::kNil;
  std::string str;
  int64_t integer = 0;
  std::vector<std::unique_ptr<Node>> elements;
};

// Counts `bytes` against the reply's budget; false (with the refusal noted)
// past it.
bool Spend(const redisReadTask* task, size_t bytes) {
  auto* budget = static_cast<ReplyReader::Budget*>(task->privdata);
  budget->used += bytes;
  if (budget->used <= budget->limits.max_reply) return true;
  budget->refusal = fmt::format("a reply of more than {} bytes", budget->limits.max_reply);
  return false;
}

// Hands `node` to its array (hiredis creates elements in order) or, for a
// root, to hiredis. Null tells hiredis the object could not be made.
void* Attach(const redisReadTask* task, std::unique_ptr<Node> node) {
  Node* raw = node.get();
  if (task->parent != nullptr) {
    static_cast<Node*>(task->parent->obj)->elements.push_back(std::move(node));
  } else {
    node.release();
  }
  return raw;
}

template <typename Fill>
void* Make(const redisReadTask* task, Reply::Type type, size_t extra, Fill fill) noexcept {
  if (!Spend(task, sizeof(Node) + extra)) return nullptr;
  try {
    auto node = std::make_unique<Node>();
    node->type = type;
    fill(*node);
    return Attach(task, std::move(node));
  } catch (...) {
    return nullptr;
  }
}

void* CreateString(const redisReadTask* task, char* str, size_t len) {
  auto* budget = static_cast<ReplyReader::Budget*>(task->privdata);
  if (len > budget->limits.max_string) {
    budget->refusal =
        fmt::format("a string of {} bytes (at most {})", len, budget->limits.max_string);
    return nullptr;
  }
  Reply::Type type = task->type == REDIS_REPLY_ERROR    ? Reply::Type::kError
                     : task->type == REDIS_REPLY_STATUS ? Reply::Type::kStatus
                                                        : Reply::Type::kString;
  return Make(task, type, len, [&](Node& n) { n.str.assign(str, len); });
}

// hiredis would allocate a claimed length before any element arrives, so a
// long array is refused at its header.
void* CreateArray(const redisReadTask* task, int elements) {
  auto* budget = static_cast<ReplyReader::Budget*>(task->privdata);
  if (elements > budget->limits.max_array) {
    budget->refusal =
        fmt::format("an array of {} elements (at most {})", elements, budget->limits.max_array);
    return nullptr;
  }
  const size_t slots = static_cast<size_t>(std::max(elements, 0));
  return Make(task, Reply::Type::kArray, slots * sizeof(std::unique_ptr<Node>),
              [&](Node& n) { n.elements.reserve(slots); });
}

void* CreateInteger(const redisReadTask* task, long long value) {
  return Make(task, Reply::Type::kInteger, 0, [&](Node& n) { n.integer = value; });
}

void* CreateNil(const redisReadTask* task) {
  return Make(task, Reply::Type::kNil, 0, [](Node&) {});
}

void FreeNode(void* root) { delete static_cast<Node*>(root); }

redisReplyObjectFunctions kNodeFunctions = {CreateString, CreateArray, CreateInteger, CreateNil,
                                            FreeNode};

Reply Convert(Node&& n) {
  Reply out;
  out.type = n.type;
  out.str = std::move(n.str);
  out.integer = n.integer;
  out.elements.reserve(n.elements.size());
  for (auto& e : n.elements) out.elements.push_back(Convert(std::move(*e)));
  return out;
}

}  // namespace

ReplyReader::ReplyReader(ReplyLimits limits)
    : reader_(redisReaderCreateWithFunctions(&kNodeFunctions)) {
  budget_.limits = limits;
  reader_->privdata = &budget_;
}

ReplyReader::~ReplyReader() { redisReaderFree(reader_); }

common::Error ReplyReader::ProtocolError() const {
  return KindError(kProtocol,
                   fmt::format("redis: protocol error: {}",
                               budget_.refusal.empty() ? reader_->errstr : budget_.refusal));
}

common::Error ReplyReader::Feed(const char* data, size_t n) {
  if (!budget_.refusal.empty()) return ProtocolError();
  // Bytes not yet decoded wait in hiredis's buffer: a reply that never ends
  // (a bulk string claiming a gigabyte) is stopped here, before they pile up.
  const size_t pending = reader_->len - reader_->pos;
  if (budget_.used + pending + n > budget_.limits.max_reply) {
    budget_.refusal = fmt::format("a reply of more than {} bytes", budget_.limits.max_reply);
    return ProtocolError();
  }
  if (redisReaderFeed(reader_, data, n) != REDIS_OK) return ProtocolError();
  return {};
}

common::Error ReplyReader::Next(Reply* out, bool* got) {
  *got = false;
  if (!budget_.refusal.empty()) return ProtocolError();
  void* raw = nullptr;
  if (redisReaderGetReply(reader_, &raw) != REDIS_OK) return ProtocolError();
  if (raw == nullptr) return {};
  budget_.used = 0;
  std::unique_ptr<Node> root(static_cast<Node*>(raw));
  *out = Convert(std::move(*root));
  *got = true;
  return {};
}

}  // namespace redis
