// What gRPC accepts as the key and value of one metadata entry, checked before
// a call is made (gRPC itself aborts the process on a text it refuses). Keys:
// a-z, 0-9, '-', '_' and '.'; values of keys not ending in "-bin": printable
// ASCII, space to '~'. Stateless; safe from any thread.
#pragma once

#include <string_view>

#include "common/err/error.h"

namespace actionclient {

// An error naming the key when gRPC would refuse the entry; the value itself
// is never quoted, it may be a secret.
common::Error CheckMetadata(std::string_view key, std::string_view value);

}  // namespace actionclient
