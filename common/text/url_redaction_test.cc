#include "common/text/url_redaction.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(RedactedUrlTest, PasswordsAndQueryValuesAreHidden) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://h:8080/p", "http://h:8080/p"},
      {"http://user@h/p", "http://user@h/p"},
      {"http://user:secret@h/p", "http://user:xxxxx@h/p"},
      {"http://user:se:cr@t@h/p?x", "http://user:xxxxx@h/p?xxxxx"},
      {"https://h/p?token=abc&mode=1#frag", "https://h/p?token=xxxxx&mode=xxxxx#frag"},
      {"http://u:p@h?a=1&&b", "http://u:xxxxx@h?a=xxxxx&&xxxxx"},
      {"http://h/p@x:y", "http://h/p@x:y"},  // an "@" of the path is no user part
      {"udp://u:p@agent:6831", "udp://u:xxxxx@agent:6831"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedUrl(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace common
