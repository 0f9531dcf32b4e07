#include "service/redis/reply_reader.h"

#include <fmt/format.h>
#include <hiredis/hiredis.h>

#include <memory>
#include <string>
#include <vector>

#include "service/redis/conn.h"

namespace redis {

namespace {

// The longest array taken from a server. The client's replies are short (a
// CLUSTER SLOTS reply has at most one entry per slot), and hiredis would
// allocate a claimed length before any element arrives.
constexpr int kMaxArrayElements = 1 << 16;

// A reply as hiredis builds it through our object functions; children are
// owned by their array, the root by the caller.
struct Node {
  Reply::Type type = Reply::Type::kNil;
  std::string str;
  int64_t integer = 0;
  std::vector<std::unique_ptr<Node>> elements;
};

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
void* Make(const redisReadTask* task, Reply::Type type, Fill fill) noexcept {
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
  Reply::Type type = task->type == REDIS_REPLY_ERROR    ? Reply::Type::kError
                     : task->type == REDIS_REPLY_STATUS ? Reply::Type::kStatus
                                                        : Reply::Type::kString;
  return Make(task, type, [&](Node& n) { n.str.assign(str, len); });
}

void* CreateArray(const redisReadTask* task, int elements) {
  if (elements > kMaxArrayElements) {
    *static_cast<int*>(task->privdata) = elements;
    return nullptr;
  }
  return Make(task, Reply::Type::kArray, [&](Node& n) { n.elements.reserve(elements); });
}

void* CreateInteger(const redisReadTask* task, long long value) {
  return Make(task, Reply::Type::kInteger, [&](Node& n) { n.integer = value; });
}

void* CreateNil(const redisReadTask* task) {
  return Make(task, Reply::Type::kNil, [](Node&) {});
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

ReplyReader::ReplyReader() : reader_(redisReaderCreateWithFunctions(&kNodeFunctions)) {
  reader_->privdata = &refused_array_;
}

ReplyReader::~ReplyReader() { redisReaderFree(reader_); }

common::Error ReplyReader::ProtocolError() const {
  if (refused_array_ > 0) {
    return KindError(kProtocol,
                     fmt::format("redis: protocol error: an array of {} elements (at most {})",
                                 refused_array_, kMaxArrayElements));
  }
  return KindError(kProtocol, fmt::format("redis: protocol error: {}", reader_->errstr));
}

common::Error ReplyReader::Feed(const char* data, size_t n) {
  if (redisReaderFeed(reader_, data, n) != REDIS_OK) return ProtocolError();
  return {};
}

common::Error ReplyReader::Next(Reply* out, bool* got) {
  *got = false;
  void* raw = nullptr;
  if (redisReaderGetReply(reader_, &raw) != REDIS_OK) return ProtocolError();
  if (raw == nullptr) return {};
  std::unique_ptr<Node> root(static_cast<Node*>(raw));
  *out = Convert(std::move(*root));
  *got = true;
  return {};
}

}  // namespace redis
