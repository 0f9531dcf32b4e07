// What gRPC accepts as the key and value of one metadata entry, by the rules of
// common/text/metadata.h, checked before a call is made (gRPC itself aborts the
// process on a text it refuses). Stateless; safe from any thread.
#pragma once

#include <string_view>

#include "common/err/error.h"

namespace actionclient {

// An error naming the key when gRPC would refuse the entry; the value itself
// is never quoted, it may be a secret.
common::Error CheckMetadata(std::string_view key, std::string_view value);

}  // namespace actionclient
