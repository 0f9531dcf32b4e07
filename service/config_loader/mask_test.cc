#include "service/config_loader/mask.h"

#include <gtest/gtest.h>

namespace config_loader {
namespace {

const std::vector<SecretKey> kSecrets = {{"Pass", Secret::kWhole},
                                         {"DataSource", Secret::kDataSourcePassword},
                                         {"Headers", Secret::kEveryValue}};

TEST(MaskTest, DataSources) {
  EXPECT_EQ(MaskDataSource("user:pass@tcp(127.0.0.1:3306)/action"),
            "user:***@tcp(127.0.0.1:3306)/action");
  EXPECT_EQ(MaskDataSource("u:p@ss:w/rd@tcp(h)/db?loc=Local"), "u:***@tcp(h)/db?loc=Local");
  EXPECT_EQ(MaskDataSource("user@tcp(h)/db"), "user@tcp(h)/db");
  EXPECT_EQ(MaskDataSource("user:@tcp(h)/db"), "user:@tcp(h)/db");
  EXPECT_EQ(MaskDataSource("/db"), "/db");
}

TEST(MaskTest, HidesSecretMembersInAnyCase) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"Pass":"s3cr\"et","pass2":"keep"})", R"({"Pass":"***","pass2":"keep"})"},
      {R"({"Redis": {"PASS" : "x", "Host": "h"}, "CacheRedis":[{"pass":"y"}]})",
       R"({"Redis": {"PASS" : "***", "Host": "h"}, "CacheRedis":[{"pass":"***"}]})"},
      {R"({"Mysql":{"datasource":"u:pw@tcp(h)/d"},"Name":"u:pw@tcp(h)/d"})",
       R"({"Mysql":{"datasource":"u:***@tcp(h)/d"},"Name":"u:pw@tcp(h)/d"})"},
      {R"({"Pass": 12345, "x": 1})", R"({"Pass": ***, "x": 1})"},
      {R"({"Pass": {"a": "b"}})", R"({"Pass": {"a": "b"}})"},
      {R"(["Pass", "x"])", R"(["Pass", "x"])"},
      // Broken texts: a missing comma, an unclosed literal.
      {R"({"Pass": "a" "Name": "n"})", R"({"Pass": "***" "Name": "n"})"},
      {R"({"Name": "n", "Pass": "unclosed)", R"({"Name": "n", "Pass": "***")"},
      // Unquoted values (broken texts) are hidden whole: with spaces and commas
      // in them, up to the line's end or where the text goes on like JSON.
      {R"({"Pass": my secret pass, "Name": "n"})", R"({"Pass": ***, "Name": "n"})"},
      {R"({"Pass": ab,cd})", R"({"Pass": ***})"},
      {"{\n  \"Pass\": a b,c\n  \"Name\": \"n\"\n}", "{\n  \"Pass\": ***\n  \"Name\": \"n\"\n}"},
      {R"({"Pass": s3cret })", R"({"Pass": *** })"},
      {R"({"Pass": s3cret)", R"({"Pass": ***)"},
      {R"({"DataSource": u:pw@tcp(h:3306)/d?charset=utf8mb4,utf8, "Name": "n"})",
       R"({"DataSource": u:***@tcp(h:3306)/d?charset=utf8mb4,utf8, "Name": "n"})"},
      {R"({"Mysql": {"DataSource": u:p w,x@tcp(h)/d}})",
       R"({"Mysql": {"DataSource": u:***@tcp(h)/d}})"},
      {R"({"DataSource": root:pw@tcp(h)/d)", R"({"DataSource": root:***@tcp(h)/d)"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.in, kSecrets), c.want) << c.in;
}

TEST(MaskTest, HidesEveryValueOfASecretMapping) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"Headers": {"Authorization": "Bearer t0k", "x-tenant": "t1"}, "Name": "n"})",
       R"({"Headers": {"Authorization": "***", "x-tenant": "***"}, "Name": "n"})"},
      // Inner names that are secret keys elsewhere, nested values, a list.
      {R"({"T": {"headers": {"Pass": "p", "k": {"a": "b"}, "l": ["c", 1]}}, "Pass2": "x"})",
       R"({"T": {"headers": {"Pass": "***", "k": {"a": "***"}, "l": ["***", 1]}}, "Pass2": "x"})"},
      // The mapping ends where its brace closes.
      {R"({"Headers": {}, "k": "v", "Headers2": {"k": "v"}})",
       R"({"Headers": {}, "k": "v", "Headers2": {"k": "v"}})"},
      {R"([{"Headers": {"k": "v"}}, {"k": "v"}])", R"([{"Headers": {"k": "***"}}, {"k": "v"}])"},
      // Given as JSON text, or broken.
      {R"({"Headers": "{\"k\":\"v\"}", "k": "v"})", R"({"Headers": "***", "k": "v"})"},
      {R"({"Headers": {"k": plain secret, "j": "v"}})", R"({"Headers": {"k": ***, "j": "***"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.in, kSecrets), c.want) << c.in;
}

TEST(MaskTest, UrlsShowNoPasswordNorQueryValues) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"MetricsUrl":"http://u:pw@h:9/r?token=t0k","Name":"n"})",
       R"({"MetricsUrl":"http://u:xxxxx@h:9/r?token=xxxxx","Name":"n"})"},
      {R"({"Hosts": ["https://root:pw@etcd:2379", "plain:2379"], "Misspelt": "udp://a:b@c"})",
       R"({"Hosts": ["https://root:xxxxx@etcd:2379", "plain:2379"], "Misspelt": "udp://a:xxxxx@c"})"},
      {R"({"Url": "http://h/p?a=\"q\"&b=2"})", R"({"Url": "http://h/p?a=xxxxx&b=xxxxx"})"},
      // Unquoted (broken): up to the next white space.
      {"{\"Url\": http://u:pw@h/x?k=v, \"Name\": \"n\"}",
       "{\"Url\": http://u:xxxxx@h/x?k=xxxxx \"Name\": \"n\"}"},
      {R"({"Url": "http://h/p", "DataSource": "u:pw@tcp(h)/d"})",
       R"({"Url": "http://h/p", "DataSource": "u:***@tcp(h)/d"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.in, kSecrets), c.want) << c.in;
}

}  // namespace
}  // namespace config_loader
