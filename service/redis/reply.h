// A decoded Redis reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace redis {

struct Reply {
  enum class Type { kNil, kString, kStatus, kError, kInteger, kArray };
  Type type = Type::kNil;
  std::string str;  // kString, kStatus, kError
  int64_t integer = 0;
  std::vector<Reply> elements;  // kArray
};

}  // namespace redis
