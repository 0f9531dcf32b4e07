#include "common/text/metadata.h"

#include <grpc/grpc.h>
#include <grpc/slice.h>

namespace common {
namespace {

grpc_slice View(std::string_view text) {
  return grpc_slice_from_static_buffer(text.data(), text.size());
}

}  // namespace

bool IsMetadataKey(std::string_view key) { return grpc_header_key_is_legal(View(key)) != 0; }

bool IsMetadataValue(std::string_view key, std::string_view value) {
  if (!grpc_is_binary_header(View(key))) return grpc_header_nonbin_value_is_legal(View(value)) != 0;
  // The line of an HTTP header must not break.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace common
