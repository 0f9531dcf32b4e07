#include "service/redis/reply_reader.h"

#include <fmt/format.h>
#include <hiredis/hiredis.h>

#include "service/redis/conn.h"

namespace redis {

namespace {

Reply Convert(const redisReply* r) {
  Reply out;
  switch (r->type) {
    case REDIS_REPLY_STRING:
      out.type = Reply::Type::kString;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.type = Reply::Type::kStatus;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ERROR:
      out.type = Reply::Type::kError;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = Reply::Type::kInteger;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.type = Reply::Type::kArray;
      out.elements.reserve(r->elements);
      for (size_t i = 0; i < r->elements; ++i) out.elements.push_back(Convert(r->element[i]));
      break;
    default:
      out.type = Reply::Type::kNil;
  }
  return out;
}

}  // namespace

ReplyReader::ReplyReader() : reader_(redisReaderCreate()) {}

ReplyReader::~ReplyReader() { redisReaderFree(reader_); }

common::Error ReplyReader::ProtocolError() const {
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
  *out = Convert(static_cast<redisReply*>(raw));
  freeReplyObject(raw);
  *got = true;
  return {};
}

}  // namespace redis
