#include "common/text/metadata.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(MetadataTest, KeysAreLowerCaseTokens) {
  for (const char* key : {"x-api-key", "a", "tenant_id.v2", "0-9"}) {
    EXPECT_TRUE(IsMetadataKey(key)) << key;
  }
  for (const char* key : {"", "X-Api-Key", "bad key", ":path", "k\n", "k/v", "clé"}) {
    EXPECT_FALSE(IsMetadataKey(key)) << key;
  }
}

TEST(MetadataTest, ValuesArePrintableAsciiUnlessBinary) {
  const struct {
    const char* key;
    std::string value;
    bool ok;
  } cases[] = {
      {"k", "Bearer abc ~!", true},
      {"k", "", true},
      {"k", "a\nb", false},
      {"k", "a\rb", false},
      {"k", "tab\there", false},
      {"k", std::string("a\0b", 3), false},
      {"k", "\x7f", false},
      {"k", "caf\xc3\xa9", false},
      {"k-bin", "caf\xc3\xa9\x01\x7f", true},
      {"k-bin", "a\nb", false},
      {"k-bin", "a\rb", false},
      {"k-bin", std::string("a\0b", 3), false},
      {"bin", "\xc3\xa9", false},  // "-bin" is a suffix, not a name
  };
  for (const auto& c : cases) EXPECT_EQ(IsMetadataValue(c.key, c.value), c.ok) << c.key;
}

}  // namespace
}  // namespace common
