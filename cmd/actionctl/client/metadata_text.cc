/*
 * Checks the key first and then the value, since which values are allowed depends on the key, and
 * turns a refusal into an error.
 */
#include "cmd/actionctl/client/metadata_text.h"

#include <string>

#include "common/text/metadata.h"

namespace actionclient {

common::Error CheckMetadata(std::string_view key, std::string_view value) {
  if (!common::IsMetadataKey(key)) {
    return common::Error::New("metadata key \"" + std::string(key) +
                              "\" is not allowed: only a-z, 0-9, '-', '_' and '.'");
  }
  if (!common::IsMetadataValue(key, value)) {
    // A key ending in -bin carries binary values, hence the different reason.
    return common::Error::New(
        "metadata \"" + std::string(key) + "\" is not allowed: " +
        (key.ends_with("-bin") ? "no CR, LF or NUL" : "only printable ASCII, space to '~'"));
  }
  return {};
}

}  // namespace actionclient
