#include "cmd/actionctl/client/metadata_text.h"

#include <grpc/grpc.h>
#include <grpc/slice.h>

#include <string>

namespace actionclient {
namespace {

grpc_slice View(std::string_view text) {
  return grpc_slice_from_static_buffer(text.data(), text.size());
}

}  // namespace

common::Error CheckMetadata(std::string_view key, std::string_view value) {
  if (key.empty() || !grpc_header_key_is_legal(View(key))) {
    return common::Error::New("metadata key \"" + std::string(key) +
                              "\" is not allowed: only a-z, 0-9, '-', '_' and '.'");
  }
  if (!grpc_is_binary_header(View(key)) && !grpc_header_nonbin_value_is_legal(View(value))) {
    return common::Error::New("metadata \"" + std::string(key) +
                              "\" is not allowed: only printable ASCII, space to '~'");
  }
  return {};
}

}  // namespace actionclient
