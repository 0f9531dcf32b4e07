#include "service/redis/client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "service/observability/metrics.h"
#include "service/redis/cluster_client.h"
#include "service/redis/conn.h"
#include "service/redis/reply_reader.h"
#include "service/redis/testing/resp_peer.h"
#include "tests/support/process.h"
#include "tests/support/servers.h"
#include "tests/support/silent_port.h"

namespace redis {
namespace {

std::unique_ptr<Client> NewOrDie(Options o) {
  common::Result<std::unique_ptr<Client>> c = NewClient(o);
  EXPECT_TRUE(c.ok()) << c.error().text();
  return std::move(*c);
}

common::Context Within(std::chrono::milliseconds d) {
  return common::Context::Background().WithTimeout(d);
}

TEST(RedisClientTest, AHungServerCannotHoldACallPastItsDeadline) {
  observability::EnableMetrics();
  testsupport::SilentPort silent;
  Options o;
  o.Host = silent.addr();
  std::unique_ptr<Client> c = NewOrDie(o);
  common::Result<std::string> r = c->HGet(Within(std::chrono::milliseconds(100)), "k", "f");
  EXPECT_EQ(r.error().text(), "read tcp " + silent.addr() + ": i/o timeout");
  EXPECT_STREQ(FailureKind(r.error()), "timeout");
  EXPECT_EQ(observability::RedisClientRequestsError().Value({"hget", "timeout"}), 1);
  EXPECT_EQ(observability::RedisClientRequestsDuration().Count({"hget"}), 1u);
}

TEST(RedisClientTest, UnknownTypeIsRefused) {
  Options o;
  o.Host = "127.0.0.1:1";
  o.Type = "sentinel";
  EXPECT_EQ(NewClient(o).error().text(), "redis type 'sentinel' is not supported");
}

TEST(RedisClientTest, AuthenticatesWithThePassword) {
  REQUIRE_SERVER_ENV(shared, "ACTION_TEST_REDIS_ADDR");
  int port = testsupport::FreePort();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  testsupport::Process server({"/usr/bin/redis-server", "--port", std::to_string(port), "--bind",
                               "127.0.0.1", "--save", "", "--appendonly", "no", "--requirepass",
                               "pw 1"});
  Options o;
  o.Host = addr;
  o.Pass = "pw 1";
  std::unique_ptr<Client> good = NewOrDie(o);
  common::Error up;
  for (int i = 0; i < 100; ++i) {
    up = good->Ping(std::chrono::seconds(1));
    if (!up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(up) << up.text();
  ASSERT_TRUE(good->Do(common::Context(), {"HSET", "h", "f", "v"}).ok());
  EXPECT_EQ(good->HGet(common::Context(), "h", "f").value(), "v");
  EXPECT_TRUE(good->HGet(common::Context(), "h", "g").error().Is(ErrNil()));

  o.Pass = "";
  EXPECT_EQ(NewOrDie(o)->HGet(common::Context(), "h", "f").error().text(),
            "NOAUTH Authentication required.");
  o.Pass = "wrong";
  EXPECT_EQ(NewOrDie(o)->HGet(common::Context(), "h", "f").error().text(),
            "WRONGPASS invalid username-password pair or user is disabled.");
}

// A Redis of the test's own speaking TLS only, with certificates from a
// throw-away authority that the client is told to trust through
// SSL_CERT_FILE. The server is reached at 127.0.0.1, which its certificate
// names as an IP address only (its common name is no address).
TEST(RedisClientTest, SpeaksTlsAndChecksTheServersAddress) {
  REQUIRE_SERVER_ENV(shared, "ACTION_TEST_REDIS_ADDR");
  char tmpl[] = "/tmp/redis-tls.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  auto server_cert = [&](const std::string& name, const std::string& cn, const std::string& san) {
    return fmt::format(
        " && openssl req{ec}-keyout {n}.key -out {n}.csr -subj /CN={cn} && printf "
        "'subjectAltName={san}' > {n}.ext && openssl x509 -req -in {n}.csr -CA ca.crt -CAkey "
        "ca.key -CAcreateserial -out {n}.crt -days 1 -extfile {n}.ext",
        fmt::arg("ec", ec), fmt::arg("n", name), fmt::arg("cn", cn), fmt::arg("san", san));
  };
  std::string script = "cd " + dir + " && openssl req -x509" + ec +
                       "-keyout ca.key -out ca.crt -subj /CN=ca -days 1" +
                       server_cert("srv", "redis-test", "IP:127.0.0.1") +
                       server_cert("other", "127.0.0.1", "IP:127.0.0.2");
  ASSERT_EQ(std::system((script + " >/dev/null 2>&1").c_str()), 0);
  int port = testsupport::FreePort();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  testsupport::Process server({"/usr/bin/redis-server", "--port", "0", "--tls-port",
                               std::to_string(port), "--bind", "127.0.0.1", "--tls-cert-file",
                               dir + "/srv.crt", "--tls-key-file", dir + "/srv.key",
                               "--tls-ca-cert-file", dir + "/ca.crt", "--tls-auth-clients", "no",
                               "--save", "", "--appendonly", "no"});
  Options o;
  o.Host = addr;
  o.Tls = true;
  // Not trusted: the system's authorities do not know this one.
  common::Error err;
  for (int i = 0; i < 100; ++i) {
    err = NewOrDie(o)->Ping(std::chrono::seconds(1));
    if (err && err.text().rfind("tls: ", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(err.text(), "tls: self-signed certificate in certificate chain");

  setenv("SSL_CERT_FILE", (dir + "/ca.crt").c_str(), 1);
  std::unique_ptr<Client> c = NewOrDie(o);
  EXPECT_FALSE(c->Ping(std::chrono::seconds(2))) << c->Ping(std::chrono::seconds(2)).text();
  ASSERT_TRUE(c->Do(common::Context(), {"HSET", "h", "f", "secure"}).ok());
  EXPECT_EQ(c->HGet(common::Context(), "h", "f").value(), "secure");

  // A certificate for another address is refused, though its common name is
  // the one dialled.
  ASSERT_TRUE(c->Do(common::Context(), {"CONFIG", "SET", "tls-cert-file", dir + "/other.crt",
                                        "tls-key-file", dir + "/other.key"})
                  .ok());
  EXPECT_EQ(NewOrDie(o)->Ping(std::chrono::seconds(2)).text(), "tls: IP address mismatch");
  unsetenv("SSL_CERT_FILE");
  std::filesystem::remove_all(dir);
}

TEST(RedisClientTest, KeySlots) {
  EXPECT_EQ(KeySlot("123456789"), 12739);  // CRC16 check value 0x31C3
  EXPECT_EQ(KeySlot("{user1000}.following"), KeySlot("user1000"));
  EXPECT_EQ(KeySlot("foo{}bar"), KeySlot("foo{}bar"));
  EXPECT_NE(KeySlot("{}a"), KeySlot("a"));  // an empty tag is no tag
}

Reply Integer(int64_t v) {
  Reply r;
  r.type = Reply::Type::kInteger;
  r.integer = v;
  return r;
}

Reply Array(std::vector<Reply> elements) {
  Reply r;
  r.type = Reply::Type::kArray;
  r.elements = std::move(elements);
  return r;
}

Reply Text(std::string s) {
  Reply r;
  r.type = Reply::Type::kString;
  r.str = std::move(s);
  return r;
}

// A CLUSTER SLOTS reply's ranges are bounded by the slots that exist: a
// range over the whole 64-bit span used to loop for ever.
TEST(RedisClientTest, SlotOwnersKeepToTheSlotSpan) {
  const Reply primary = Array({Text("10.0.0.1"), Integer(7000)});
  struct Case {
    int64_t first, last;
    int owned;
  };
  const Case cases[] = {
      {0, 99, 100}, {16000, INT64_MAX, 384}, {INT64_MIN, INT64_MAX, ClusterClient::kSlots},
      {-5, 4, 5},   {20000, 30000, 0},       {9, 3, 0},
  };
  for (const Case& c : cases) {
    Reply slots = Array({Array({Integer(c.first), Integer(c.last), primary})});
    std::vector<std::string> owners = SlotOwners(slots, "seed:1");
    ASSERT_EQ(owners.size(), static_cast<size_t>(ClusterClient::kSlots));
    EXPECT_EQ(std::count(owners.begin(), owners.end(), "10.0.0.1:7000"), c.owned)
        << c.first << ".." << c.last;
  }
  // An empty host is the answering node; malformed ranges are skipped.
  Reply mixed = Array({Array({Integer(0), Integer(0), Array({Text(""), Integer(1)})}),
                       Array({Integer(1), Integer(1)}), Text("x")});
  std::vector<std::string> owners = SlotOwners(mixed, "seed:1");
  EXPECT_EQ(owners[0], "seed:1");
  EXPECT_EQ(owners[1], "");
}

TEST(RedisClientTest, ReplyReaderTakesRepliesInAnyPieces) {
  ReplyReader reader;
  const std::string wire = "*2\r\n$3\r\nabc\r\n:-7\r\n+OK\r\n";
  std::vector<Reply> got;
  for (char ch : wire) {
    ASSERT_FALSE(reader.Feed(&ch, 1));
    Reply r;
    bool whole = false;
    ASSERT_FALSE(reader.Next(&r, &whole));
    if (whole) got.push_back(r);
  }
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].elements.size(), 2u);
  EXPECT_EQ(got[0].elements[0].str, "abc");
  EXPECT_EQ(got[0].elements[1].integer, -7);
  EXPECT_EQ(got[1].type, Reply::Type::kStatus);

  // Nested arrays, nils, an error and an empty array in one reply.
  ReplyReader nested;
  const std::string tree = "*4\r\n*2\r\n$-1\r\n*0\r\n-ERR x\r\n*-1\r\n$0\r\n\r\n";
  ASSERT_FALSE(nested.Feed(tree.data(), tree.size()));
  Reply t;
  bool whole = false;
  ASSERT_FALSE(nested.Next(&t, &whole));
  ASSERT_TRUE(whole);
  ASSERT_EQ(t.elements.size(), 4u);
  ASSERT_EQ(t.elements[0].elements.size(), 2u);
  EXPECT_EQ(t.elements[0].elements[0].type, Reply::Type::kNil);
  EXPECT_EQ(t.elements[0].elements[1].type, Reply::Type::kArray);
  EXPECT_EQ(t.elements[1].type, Reply::Type::kError);
  EXPECT_EQ(t.elements[1].str, "ERR x");
  EXPECT_EQ(t.elements[2].type, Reply::Type::kNil);
  EXPECT_EQ(t.elements[3].type, Reply::Type::kString);

  // Malformed bytes, and an array claiming more elements than any reply the
  // client reads (refused before anything is allocated for it).
  const struct {
    std::string wire, text;
  } bad_cases[] = {
      {"?x\r\n", "redis: protocol error: "},
      {"*1\r\n*854775807\r\n:1\r\n",
       "redis: protocol error: an array of 854775807 elements (at most 65536)"},
  };
  for (const auto& c : bad_cases) {
    ReplyReader bad;
    ASSERT_FALSE(bad.Feed(c.wire.data(), c.wire.size()));
    Reply r;
    bool got = false;
    EXPECT_EQ(bad.Next(&r, &got).text().rfind(c.text, 0), 0u) << c.wire;
    EXPECT_FALSE(got);
  }
}

TEST(RedisClientTest, ReplyReaderRefusesRepliesPastItsLimits) {
  const ReplyLimits small{8, 4, 256};
  // Within the limits, one reply after another: each starts afresh.
  ReplyReader fits(small);
  for (int i = 0; i < 20; ++i) {
    for (const std::string wire : {"$8\r\n12345678\r\n", "*2\r\n:1\r\n+OK\r\n"}) {
      ASSERT_FALSE(fits.Feed(wire.data(), wire.size()));
      Reply r;
      bool got = false;
      ASSERT_FALSE(fits.Next(&r, &got)) << wire;
      EXPECT_TRUE(got) << wire;
    }
  }

  std::string nested = "*4\r\n";
  for (int i = 0; i < 4; ++i) nested += "*4\r\n:1\r\n:2\r\n:3\r\n:4\r\n";
  const struct {
    std::string wire, text;
  } cases[] = {
      {"$9\r\n123456789\r\n", "a string of 9 bytes (at most 8)"},
      {"-123456789\r\n", "a string of 9 bytes (at most 8)"},
      {"*5\r\n", "an array of 5 elements (at most 4)"},
      {nested, "a reply of more than 256 bytes"},
      // A string that would never end: refused before its bytes pile up.
      {"$1073741824\r\n" + std::string(300, 'x'), "a reply of more than 256 bytes"},
  };
  for (const auto& c : cases) {
    ReplyReader reader(small);
    common::Error err = reader.Feed(c.wire.data(), c.wire.size());
    Reply r;
    bool got = false;
    if (!err) err = reader.Next(&r, &got);
    EXPECT_EQ(err.text(), "redis: protocol error: " + c.text) << c.wire;
    EXPECT_STREQ(FailureKind(err), "protocol");
    EXPECT_FALSE(got);
    EXPECT_TRUE(reader.Feed("+OK\r\n", 5)) << "the reader stays broken";
  }
}

// A server announcing a string of a gigabyte: the client stops taking it in
// at the reply's limit.
TEST(RedisClientTest, AnEndlessStringIsAProtocolError) {
  redis::testing::RespPeer peer([](const std::vector<std::string>&) {
    return redis::testing::Answer{"$1073741824\r\n", 8 << 20, true};
  });
  Options o;
  o.Host = peer.addr();
  common::Result<std::string> r = NewOrDie(o)->HGet(Within(std::chrono::seconds(3)), "t", "a");
  EXPECT_EQ(r.error().text(), "redis: protocol error: a reply of more than 1048576 bytes");
}

Options ClusterOf(const std::string& seeds) {
  Options o;
  o.Host = seeds;
  o.Type = "cluster";
  return o;
}

// A node that refuses ASKING still answers the command sent with it: that
// reply is read then, never taken for the reply of the connection's next
// command (another app's token).
TEST(RedisClientTest, AnErrorToAskingLeavesNoReplyBehind) {
  redis::testing::RespPeer target([](const std::vector<std::string>& cmd) {
    if (cmd[0] == "ASKING")
      return redis::testing::Answer{redis::testing::ErrorReply("ERR not importing")};
    return redis::testing::Answer{redis::testing::Bulk("token-" + cmd.back())};
  });
  // Owns every slot; sends app "a" on with ASK, any other with MOVED.
  redis::testing::RespPeer seed([&](const std::vector<std::string>& cmd) {
    if (cmd[0] == "CLUSTER")
      return redis::testing::Answer{redis::testing::SlotsReply({{0, 16383, "", 0}})};
    return redis::testing::Answer{redis::testing::ErrorReply(fmt::format(
        "{} {} {}", cmd.back() == "a" ? "ASK" : "MOVED", KeySlot(cmd[1]), target.addr()))};
  });
  std::unique_ptr<Client> c = NewOrDie(ClusterOf(seed.addr()));
  EXPECT_EQ(c->HGet(Within(std::chrono::seconds(2)), "tokens", "a").error().text(),
            "ERR not importing");
  EXPECT_EQ(c->HGet(Within(std::chrono::seconds(2)), "tokens", "b").value(), "token-b");
}

// Redirections and slot maps naming ever new nodes (where nothing listens):
// pools of nodes that left the map are closed, and no more than MaxNodes are
// kept. Once the cluster is sane again, its one node serves.
TEST(RedisClientTest, ClusterPoolsStayBoundedUnderARedirectionStorm) {
  auto nowhere = [](int i) { return fmt::format("127.0.{}.{}", 1 + i / 250, 1 + i % 250); };
  struct Case {
    const char* name;
    bool moved;  // MOVED to a new node each time, else a map of 64 nodes
  } cases[] = {{"moved storm", true}, {"crowded map", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::atomic<bool> sane{false};
    std::atomic<int> next{0};
    redis::testing::RespPeer seed([&](const std::vector<std::string>& cmd) {
      std::vector<redis::testing::SlotRange> map = {{0, 16383, "", 0}};
      if (cmd[0] == "CLUSTER") {
        if (!k.moved && !sane) {
          map.clear();
          for (int i = 0; i < 64; ++i) map.push_back({i * 256, i * 256 + 255, nowhere(i), 1});
        }
        return redis::testing::Answer{redis::testing::SlotsReply(map)};
      }
      if (sane) return redis::testing::Answer{redis::testing::Bulk("ok")};
      return redis::testing::Answer{redis::testing::ErrorReply(
          fmt::format("MOVED {} {}:1", KeySlot(cmd[1]), nowhere(next++)))};
    });
    ClusterClient c(ClusterOf(seed.addr()), nullptr);
    for (int i = 0; i < 200; ++i) {
      EXPECT_FALSE(
          c.Do(Within(std::chrono::seconds(2)), {"HGET", "k" + std::to_string(i), "f"}).ok());
    }
    EXPECT_LE(c.pool_count(), Options().MaxNodes);
    sane = true;
    common::Result<Reply> r = c.Do(Within(std::chrono::seconds(2)), {"HGET", "k", "f"});
    EXPECT_EQ(r->str, "ok") << r.error().text();
    EXPECT_EQ(c.pool_count(), 1u);
  }
}

// The cluster from scripts/test-servers: three primaries on loopback.
class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER_ENV(seeds, "ACTION_TEST_REDIS_CLUSTER");
    seeds_ = seeds;
    Options o;
    o.Host = seeds_;
    o.Type = "cluster";
    client_ = NewOrDie(o);
  }
  // The node holding `slot` and a node that does not, with their ids.
  struct Node {
    std::string addr, id;
  };
  void Owners(int slot, Node* owner, Node* other) {
    std::string first = seeds_.substr(0, seeds_.find(','));
    Options o;
    o.Host = first;
    common::Result<Reply> nodes = NewOrDie(o)->Do(common::Context(), {"CLUSTER", "NODES"});
    ASSERT_TRUE(nodes.ok()) << nodes.error().text();
    std::istringstream in(nodes->str);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string id, addr, flags, master, ping, pong, epoch, state, range;
      f >> id >> addr >> flags >> master >> ping >> pong >> epoch >> state;
      addr = addr.substr(0, addr.find('@'));
      bool owns = false;
      while (f >> range) {
        size_t dash = range.find('-');
        int lo = std::stoi(range.substr(0, dash));
        int hi = dash == std::string::npos ? lo : std::stoi(range.substr(dash + 1));
        if (slot >= lo && slot <= hi) owns = true;
      }
      (owns ? *owner : *other) = Node{addr, id};
    }
  }
  std::unique_ptr<Client> Direct(const std::string& addr) {
    Options o;
    o.Host = addr;
    return NewOrDie(o);
  }

  std::string seeds_;
  std::unique_ptr<Client> client_;
};

TEST_F(ClusterTest, ReadsKeysOnEverySlotOwner) {
  for (int i = 0; i < 30; ++i) {
    std::string key = "tokens:" + std::to_string(i);
    ASSERT_TRUE(client_->Do(common::Context(), {"HSET", key, "app", "t" + std::to_string(i)}).ok());
  }
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(client_->HGet(common::Context(), "tokens:" + std::to_string(i), "app").value(),
              "t" + std::to_string(i));
  }
  EXPECT_TRUE(client_->HGet(common::Context(), "tokens:0", "nobody").error().Is(ErrNil()));
}

// A slot moved to another node after the client read the slot map: the
// migration's ASK and the final MOVED are both followed.
TEST_F(ClusterTest, FollowsAskAndMoved) {
  std::string key = "moving:" + std::to_string(getpid());
  int slot = KeySlot(key);
  ASSERT_TRUE(client_->Do(common::Context(), {"HSET", "warm", "f", "v"}).ok());  // reads the map
  Node from, to;
  Owners(slot, &from, &to);
  ASSERT_FALSE(from.id.empty());
  ASSERT_FALSE(to.id.empty());
  std::unique_ptr<Client> src = Direct(from.addr), dst = Direct(to.addr);
  std::string s = std::to_string(slot);
  ASSERT_TRUE(dst->Do(common::Context(), {"CLUSTER", "SETSLOT", s, "IMPORTING", from.id}).ok());
  ASSERT_TRUE(src->Do(common::Context(), {"CLUSTER", "SETSLOT", s, "MIGRATING", to.id}).ok());

  // The key is not on the old owner: it answers ASK, the client asks the new one.
  ASSERT_TRUE(
      Conn::Dial(to.addr, nullptr, std::chrono::steady_clock::now() + std::chrono::seconds(2))
          .value()
          ->Do({"HSET", key, "app", "moved"},
               std::chrono::steady_clock::now() + std::chrono::seconds(2), true)
          .ok());
  EXPECT_EQ(client_->HGet(common::Context(), key, "app").value(), "moved");

  for (const auto* c : {&src, &dst}) {
    ASSERT_TRUE((*c)->Do(common::Context(), {"CLUSTER", "SETSLOT", s, "NODE", to.id}).ok());
  }
  EXPECT_EQ(client_->HGet(common::Context(), key, "app").value(), "moved");  // MOVED
  EXPECT_EQ(client_->HGet(common::Context(), key, "app").value(), "moved");  // new map
}

}  // namespace
}  // namespace redis
