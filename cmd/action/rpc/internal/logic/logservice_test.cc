/*
 * Drives the exchange against local HTTP servers and checks both ends: what arrived on the wire,
 * and what the caller gets back as an error, a reply object and reported output. The fixture tests
 * go through a helper that captures log records around one exchange, while the others call the
 * exchange directly, mostly with console reporting. The keep-alive tests tell connections apart by
 * the client port the server saw. Requests hold views, so the strings behind them must stay alive
 * until the exchange returns.
 */
#include "cmd/action/rpc/internal/logic/logservice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/action/rpc/internal/logic/httpclient.h"
#include "cmd/action/rpc/internal/logic/testing/logcapture.h"
#include "cmd/action/rpc/internal/logic/testing/logservicefixture.h"
#include "cmd/action/rpc/internal/svc/servicecontext.h"
#include "common/err/panic.h"
#include "common/text/url_redaction.h"

namespace logic {
namespace {

using testing::CaptureOutput;
using ::testing::HasSubstr;
using testing::LogRecord;
using testing::LogServiceFixture;
using ::testing::StartsWith;

// Compresses the input in one call. Window bits of 15 + 16 make zlib write a gzip header and
// trailer instead of its own format. The buffer is sized from deflateBound, so a single Z_FINISH
// call can consume everything, and total_out then trims the unused tail.
std::string Gzip(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The bulkhead of the exchanges of these tests.
common::Bulkhead& Exchanges() {
  // Built on first use and then shared by the tests and their threads, so a place that an exchange
  // failed to give back would stay missing for later tests in the same process.
  static common::Bulkhead exchanges(svc::kMaxLogServiceExchanges, "log service busy");
  return exchanges;
}

// Gives each test a server of its own. The server is declared before url_, which is built from it,
// because members are initialised in declaration order.
class ExchangeTest : public ::testing::Test {
 protected:
  // The result only views url_ and the body, so a body passed as a temporary string is valid no
  // longer than the statement that makes it.
  LogServiceRequest Request(std::string_view body = "{\"a\":1}") {
    return {"POST", url_, body, "10.0.0.1", "application/json"};
  }
  // Runs a logged exchange; returns its error and the records written.
  common::Error Run(const LogServiceRequest& req, JsonObject* reply,
                    std::vector<LogRecord>* records) {
    // Capturing starts before the exchange and stops before the result is handed on. The records
    // are assigned, not appended, so a test may reuse one vector and still see just the last
    // exchange's output.
    CaptureOutput cap;
    common::Error err = ExchangeWithLogService(req, Reporter::Logged(logger_), Exchanges(), reply);
    *records = cap.Stop().records;
    return err;
  }

  LogServiceFixture server_;
  const std::string url_ = server_.Url("/log/add");
  logging::Logger logger_;
};

TEST_F(ExchangeTest, SendsMethodBodyAndEachHeaderOnce) {
  JsonObject reply;
  std::vector<LogRecord> records;
  ASSERT_TRUE(Run(Request(), &reply, &records).ok());
  EXPECT_TRUE(records.empty());
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/log/add");
  EXPECT_EQ(reqs[0].body, "{\"a\":1}");
  EXPECT_EQ(reqs[0].HeaderCount("X-Source-Ip"), 1u);
  EXPECT_EQ(reqs[0].Header("X-Source-Ip"), "10.0.0.1");
  EXPECT_EQ(reqs[0].HeaderCount("Content-Type"), 1u);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // The body {"a":1} is 7 bytes long, and the length must count exactly those bytes.
  EXPECT_EQ(reqs[0].Header("Content-Length"), "7");
  EXPECT_THAT(reqs[0].Header("Accept-Encoding"), HasSubstr("gzip"));
  EXPECT_EQ(reqs[0].HeaderCount("Expect"), 0u);
}

// Counts the header lines "Name:" (any value) in a raw request head.
int CountHeader(const std::string& head, const std::string& name) {
  // The leading line break ties a match to the start of a header line, so the name inside a value
  // or at the end of a longer name is not counted. The comparison is case sensitive.
  int n = 0;
  for (std::size_t i = head.find("\r\n" + name + ":"); i != std::string::npos;
       i = head.find("\r\n" + name + ":", i + 1)) {
    ++n;
  }
  return n;
}

// Reads the raw request head, since a parsed header list could not show the exact form of an empty
// header. The three cases are an empty method without a body, a PUT with an empty body and a POST
// of 2 MiB.
TEST(ExchangeRequestTest, EmptyHeaderValuesAreSentOnce) {
  struct Case {
    std::string method, body, line;
  } cases[] = {
      {"", "", "GET /q HTTP/1.1"},  // an empty method means GET
      {"PUT", "", "PUT /q HTTP/1.1"},
      {"POST", std::string(2 << 20, 'x'), "POST /q HTTP/1.1"},  // large: still no Expect
  };
  for (const Case& c : cases) {
    testing::RawRequestCapture server;
    JsonObject reply;
    CaptureOutput cap;
    // The string from Url lives until the end of this statement, which is long enough for the view
    // in the request.
    common::Error err = ExchangeWithLogService({c.method, server.Url("/q"), c.body, "", ""},
                                               Reporter::Console(), Exchanges(), &reply);
    cap.Stop();
    ASSERT_TRUE(err.ok()) << err.text();
    const std::string& head = server.head();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test on
    // the request line.
    EXPECT_EQ(head.rfind(c.line + "\r\n", 0), 0u) << head;
    // An empty value leaves the line break directly after the colon. The header must be present in
    // this form rather than dropped.
    EXPECT_NE(head.find("\r\nX-Source-Ip:\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Type:\r\n"), std::string::npos) << head;
    EXPECT_EQ(CountHeader(head, "X-Source-Ip"), 1) << head;
    EXPECT_EQ(CountHeader(head, "Content-Type"), 1) << head;
    EXPECT_EQ(CountHeader(head, "Expect"), 0) << head;
    // The GET without a body announces no length, while PUT announces one even for its empty body.
    EXPECT_EQ(CountHeader(head, "Content-Length"), c.method.empty() ? 0 : 1) << head;
  }
}

TEST_F(ExchangeTest, ReadsTheBodyWhateverTheStatusAndUndoesGzip) {
  // A status of 500 is not a failure of the exchange: the body is decoded as usual and the caller
  // judges its content.
  server_.Answer(500, R"({"code":500,"msg":"boom"})");
  JsonObject reply;
  std::vector<LogRecord> records;
  ASSERT_TRUE(Run(Request(), &reply, &records).ok());
  EXPECT_EQ(*Member(reply, "msg")->string(), "boom");

  server_.Handle([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(Gzip(R"({"msg":"zipped"})"), "application/octet-stream");
  });
  // The reply object still holds "boom" from the first exchange, so reading "zipped" also shows
  // that success replaces the old content.
  ASSERT_TRUE(Run(Request(), &reply, &records).ok());
  EXPECT_EQ(*Member(reply, "msg")->string(), "zipped");
}

TEST_F(ExchangeTest, FollowsRedirectsUpToTen) {
  // /r/N redirects to /r/N-1; /r/0 answers.
  server_.Handle([](const httplib::Request& req, httplib::Response& res) {
    // Dropping the three characters of "/r/" leaves the number, so "/r/10" gives 10.
    int n = std::stoi(req.path.substr(3));
    if (n == 0) {
      res.set_content(R"({"msg":"landed"})", "application/json");
    } else {
      res.status = 307;
      res.set_header("Location", "/r/" + std::to_string(n - 1));
    }
  });
  JsonObject reply;
  std::vector<LogRecord> records;
  LogServiceRequest req = Request();
  // Both URLs are kept in named strings because req.url is only a view and is read again after the
  // assignment.
  const std::string ten = server_.Url("/r/10"), eleven = server_.Url("/r/11");
  req.url = ten;
  ASSERT_TRUE(Run(req, &reply, &records).ok());
  EXPECT_EQ(*Member(reply, "msg")->string(), "landed");
  auto reqs = server_.requests();
  // Ten redirects, from /r/10 down to /r/1, and the final answer at /r/0 make 11 requests.
  ASSERT_EQ(reqs.size(), 11u);
  EXPECT_EQ(reqs.back().method, "POST");  // 307 keeps method and body
  EXPECT_EQ(reqs.back().body, "{\"a\":1}");

  // One redirect more than is allowed. The error names the URL the caller asked for, not the hop
  // at which following stopped, and it is reported once.
  req.url = eleven;
  common::Error err = Run(req, &reply, &records);
  ASSERT_FALSE(err.ok());
  EXPECT_THAT(err.text(), StartsWith("Post \"" + std::string(req.url) + "\": "));
  EXPECT_EQ(records, (std::vector<LogRecord>{{"error", err.text()}}));
}

// Covers a method with a space, a host with a space, a text that is no URL, a scheme other than
// http or https, a relative URL, and a header value with a line break that would otherwise become
// a header line of its own.
TEST_F(ExchangeTest, InvalidRequestIsRefusedBeforeSending) {
  struct Case {
    std::string method, url, source_ip;
  } cases[] = {
      {"GE T", server_.Url("/x"), "1.2.3.4"},
      {"POST", "http://exa mple/x", "1.2.3.4"},
      {"POST", "not a url", "1.2.3.4"},
      {"POST", "ftp://127.0.0.1/x", "1.2.3.4"},
      {"POST", "/relative/only", "1.2.3.4"},
      {"POST", server_.Url("/x"), "1.2.3.4\r\nX-Injected: 1"},
  };
  for (const auto& c : cases) {
    JsonObject reply;
    std::vector<LogRecord> records;
    common::Error err =
        Run({c.method, c.url, "{}", c.source_ip, "application/json"}, &reply, &records);
    ASSERT_FALSE(err.ok()) << c.method << " " << c.url;
    // Only the quoted URL is compared, because the method in front of it differs between the
    // cases.
    EXPECT_THAT(err.text(), HasSubstr("\"" + c.url + "\": "));
    EXPECT_EQ(records, (std::vector<LogRecord>{{"error", err.text()}}));
  }
  // The first and last cases point at the running server, so an empty request list shows that they
  // were stopped before anything was sent.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ExchangeTest, UnreachableServiceIsReportedInBothVariants) {
  LogServiceRequest req = Request();
  const std::string unreachable = testing::UnreachableUrl("/log/add");
  req.url = unreachable;
  JsonObject reply;
  std::vector<LogRecord> records;
  common::Error err = Run(req, &reply, &records);
  ASSERT_FALSE(err.ok());
  EXPECT_THAT(err.text(), StartsWith("Post \"" + std::string(req.url) + "\": "));
  EXPECT_EQ(records, (std::vector<LogRecord>{{"error", err.text()}}));

  // The same failure through the console reporter must give one line on standard output and no log
  // record.
  CaptureOutput cap;
  common::Error err2 = ExchangeWithLogService(req, Reporter::Console(), Exchanges(), &reply);
  testing::Captured out = cap.Stop();
  // The cause may differ in its timing ("after N ms"), so only the prefix is compared.
  EXPECT_THAT(err2.text(), StartsWith("Post \"" + unreachable + "\": "));
  EXPECT_TRUE(out.records.empty());
  EXPECT_EQ(out.stdout_lines, std::vector<std::string>{err2.text()});

  // Names under .invalid are reserved and never resolve, so this reaches the name lookup failure
  // rather than a refused connection.
  req.url = "http://no-such-host.invalid/x";
  common::Error err3 = Run(req, &reply, &records);
  EXPECT_THAT(err3.text(), StartsWith("Post \"http://no-such-host.invalid/x\": "));
  EXPECT_EQ(records.size(), 1u);
}

TEST_F(ExchangeTest, UndecodableReplyFailsWithoutARecord) {
  // The bodies are an empty text, plain words, a complete object followed by more text, and a
  // number beyond the range of a double, which ends near 1.8e308.
  for (const char* body : {"", "not json", "{\"a\":1} trailing", "{\"a\":1e400}"}) {
    server_.Answer(200, body);
    JsonObject reply;
    std::vector<LogRecord> records;
    EXPECT_FALSE(Run(Request(), &reply, &records).ok()) << body;
    EXPECT_TRUE(records.empty()) << body;
  }
}

TEST_F(ExchangeTest, ReplyThatIsNotAnObjectIsAnInternalFailure) {
  // Each body is valid JSON and decodes without error, so the failure comes from the check of the
  // top-level kind. A null counts as a wrong kind too, not as an empty object.
  for (const char* body : {"[]", "\"text\"", "200", "true", "false", "null"}) {
    server_.Answer(200, body);
    JsonObject reply;
    CaptureOutput cap;
    EXPECT_THROW(
        (void)ExchangeWithLogService(Request(), Reporter::Logged(logger_), Exchanges(), &reply),
        common::Panic)
        << body;
    EXPECT_TRUE(cap.Stop().records.empty()) << body;
  }
}

TEST_F(ExchangeTest, RepliesPastTheBodyLimitFailCleanly) {
  const std::string limit = std::to_string(kMaxReplyBytes);
  // 64 << 20 is 67,108,864 bytes, which has to stay above kMaxReplyBytes for these cases to fail.
  const std::string big(64 << 20, ' ');
  const std::string bomb = Gzip(std::string(64 << 20, ' '));  // about 64 KiB on the wire
  struct Case {
    const char* name;
    httplib::Server::Handler handler;
  } cases[] = {
      {"64 MiB with its length",
       [&](const httplib::Request&, httplib::Response& res) {
         res.set_content(big, "application/octet-stream");
       }},
      {"64 MiB without a length",
       [&](const httplib::Request&, httplib::Response& res) {
         res.set_chunked_content_provider("application/octet-stream",
                                          [&](size_t offset, httplib::DataSink& sink) {
                                            // Offsets grow in steps of 1 MiB, so 64 writes end
                                            // exactly at the end of the text and none reads past
                                            // it. Without an announced length the client can
                                            // notice the excess only while receiving.
                                            if (offset >= big.size()) {
                                              sink.done();
                                              return true;
                                            }
                                            return sink.write(big.data() + offset, 1 << 20);
                                          });
       }},
      {"gzip bomb",
       [&](const httplib::Request&, httplib::Response& res) {
         // The compressed body is far smaller than the decoded one, so this case fails only if the
         // limit counts bytes after decompression.
         res.set_header("Content-Encoding", "gzip");
         res.set_content(bomb, "application/octet-stream");
       }},
  };
  for (const Case& c : cases) {
    server_.Handle(c.handler);
    JsonObject reply;
    std::vector<LogRecord> records;
    common::Error err = Run(Request(), &reply, &records);
    EXPECT_EQ(err.text(), "Post \"" + url_ + "\": reply body larger than " + limit + " bytes")
        << c.name;
    EXPECT_EQ(records, (std::vector<LogRecord>{{"error", err.text()}})) << c.name;
  }
  // A reply at the limit is read.
  server_.Answer(200, "{}" + std::string(kMaxReplyBytes - 2, ' '));
  // Two bytes of object and kMaxReplyBytes - 2 spaces add up to exactly the limit. The spaces
  // after the object are legal JSON whitespace, so decoding succeeds as well.
  JsonObject reply;
  std::vector<LogRecord> records;
  EXPECT_TRUE(Run(Request(), &reply, &records).ok());
}

TEST_F(ExchangeTest, AFullBulkheadRefusesAtOnce) {
  // A bulkhead of its own with a single place, which the test holds itself, makes the refusal
  // certain without timing or extra threads.
  common::Bulkhead exchanges(1, "log service busy: 1 exchanges already under way");
  common::Bulkhead::Place taken = exchanges.TryEnter();
  ASSERT_TRUE(taken);
  JsonObject reply;
  CaptureOutput cap;
  common::Error err =
      ExchangeWithLogService(Request(), Reporter::Logged(logger_), exchanges, &reply);
  std::vector<LogRecord> records = cap.Stop().records;
  EXPECT_EQ(err.status_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(err.text(), "log service busy: 1 exchanges already under way");
  EXPECT_EQ(records, (std::vector<LogRecord>{{"error", err.text()}}));
  EXPECT_TRUE(server_.requests().empty());

  // Assigning an empty place gives the held one back, and the same request then succeeds.
  taken = {};  // the place is free again
  CaptureOutput cap2;
  EXPECT_TRUE(ExchangeWithLogService(Request(), Reporter::Logged(logger_), exchanges, &reply).ok());
  cap2.Stop();
  // The successful exchange must have returned its place too, or the count would still be 1.
  EXPECT_EQ(exchanges.in_use(), 0);
}

TEST_F(ExchangeTest, FailureTextsHideTheUrlsSecrets) {
  const std::string url =
      "http://user:secret@" + testing::UnreachableUrl("/a?token=t0k3n").substr(7);
  LogServiceRequest req = Request();
  req.url = url;
  JsonObject reply;
  std::vector<LogRecord> records;
  common::Error err = Run(req, &reply, &records);
  EXPECT_THAT(err.text(), StartsWith("Post \"" + common::RedactedUrl(url) + "\": "));
  // The user name stays readable and the password is masked. The token in the query must be gone
  // from the text as well, and the record repeats the same text.
  EXPECT_THAT(err.text(), HasSubstr("user:xxxxx@"));
  EXPECT_EQ(err.text().find("secret"), std::string::npos);
  EXPECT_EQ(err.text().find("t0k3n"), std::string::npos);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].content, err.text());
}

TEST(KeepAliveTest, ReusesIdleConnections) {
  // The server must keep connections open, or each exchange would need a new one however the
  // client behaves.
  LogServiceFixture server(/*keep_alive=*/true);
  for (int i = 0; i < 3; ++i) {
    JsonObject reply;
    CaptureOutput cap;
    common::Error err = ExchangeWithLogService({"POST", server.Url("/x"), "{}", "", ""},
                                               Reporter::Console(), Exchanges(), &reply);
    cap.Stop();
    ASSERT_TRUE(err.ok()) << err.text();
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // A connection keeps its client port for its whole life, so equal ports mean that the first
  // connection served all three exchanges.
  EXPECT_EQ(reqs[1].remote_port, reqs[0].remote_port);
  EXPECT_EQ(reqs[2].remote_port, reqs[0].remote_port);
}

// Exchanges one after another on one thread run on the same kept handle:
// nothing of one (method, body, headers, credentials, cookies) may reach the
// next.
TEST(KeepAliveTest, NothingCarriesOverFromOneExchangeToTheNext) {
  LogServiceFixture server(/*keep_alive=*/true);
  server.Handle([](const httplib::Request&, httplib::Response& res) {
    // With Path=/ the cookie would apply to /b and /c as well, so a client that remembered it
    // would send it there.
    res.set_header("Set-Cookie", "sid=42; Path=/");
    res.set_content("{}", "application/json");
  });
  const std::string with_user = "http://user:secret@" + server.HostPort() + "/a";
  const std::string b = server.Url("/b"), c = server.Url("/c");
  // Neighbouring requests differ in method, body, source address and content type, so a value left
  // from the one before shows up as a mismatch.
  const LogServiceRequest sequence[] = {
      {"PUT", with_user, "{\"one\":1}", "10.0.0.1", "text/plain"},
      {"", b, "", "10.0.0.2", "application/json"},
      {"POST", c, "x", "10.0.0.3", "application/xml"},
  };
  for (const LogServiceRequest& req : sequence) {
    JsonObject reply;
    CaptureOutput cap;
    common::Error err = ExchangeWithLogService(req, Reporter::Console(), Exchanges(), &reply);
    cap.Stop();
    ASSERT_TRUE(err.ok()) << err.text();
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  const char* methods[] = {"PUT", "GET", "POST"};
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].method, methods[i]);
    EXPECT_EQ(reqs[i].body, sequence[i].body);
    EXPECT_EQ(reqs[i].HeaderCount("X-Source-Ip"), 1u);
    EXPECT_EQ(reqs[i].Header("X-Source-Ip"), sequence[i].source_ip);
    EXPECT_EQ(reqs[i].HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(reqs[i].Header("Content-Type"), sequence[i].content_type);
    EXPECT_EQ(reqs[i].HeaderCount("Cookie"), 0u);
    // Only the first URL carries a user and password, so only that request may have an
    // Authorization header.
    EXPECT_EQ(reqs[i].HeaderCount("Authorization"), i == 0 ? 1u : 0u);
  }
  // The bodyless GET follows a PUT with a body of 9 bytes, whose length must not be sent again.
  EXPECT_EQ(reqs[1].HeaderCount("Content-Length"), 0u);
}

}  // namespace
}  // namespace logic

namespace logic {
namespace {

// Distinct client ports the server saw: the connections it accepted.
std::size_t Connections(const testing::LogServiceFixture& server) {
  // The clients run on one host, so the port alone is enough to tell connections apart.
  std::set<int> ports;
  for (const auto& r : server.requests()) ports.insert(r.remote_port);
  return ports.size();
}

// Exchanges one after another, each from a thread of its own, take the idle
// handle of their origin from the one process-wide pool and with it its
// connection: one connection per origin, also when every exchange is
// redirected to a second origin.
TEST(KeepAliveTest, SequentialExchangesFromManyThreadsKeepOneConnectionPerOrigin) {
  testing::LogServiceFixture a(/*keep_alive=*/true), b(/*keep_alive=*/true),
      hop(/*keep_alive=*/true);
  const std::string target = b.Url("/landed");
  // The target is captured by value, so the handler does not depend on the local string.
  hop.Handle([target](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", target);
  });
  const std::string urls[] = {a.Url("/x"), b.Url("/y"), hop.Url("/z")};
  CaptureOutput cap;
  for (int round = 0; round < 4; ++round) {
    for (const std::string& url : urls) {
      // Joining at once keeps the exchanges strictly one after another, and makes it valid to
      // capture the loop's url by reference.
      std::thread([&url] {
        JsonObject reply;
        common::Error err = ExchangeWithLogService({"POST", url, "{}", "", ""}, Reporter::Console(),
                                                   Exchanges(), &reply);
        EXPECT_TRUE(err.ok()) << err.text();
      }).join();
    }
  }
  cap.Stop();
  EXPECT_EQ(a.requests().size(), 4u);
  EXPECT_EQ(hop.requests().size(), 4u);
  // Four rounds bring b one direct and one redirected request each, 8 in total, while a and hop
  // get 4 each.
  EXPECT_EQ(b.requests().size(), 8u);
  EXPECT_EQ(Connections(a), 1u);
  EXPECT_EQ(Connections(hop), 1u);
  // One connection of b's own handles, one of the redirected exchanges'.
  EXPECT_EQ(Connections(b), 2u);
}

TEST(KeepAliveTest, ConcurrentExchangesReuseConnections) {
  testing::LogServiceFixture server(/*keep_alive=*/true);
  server.Answer(200, R"({"code":200})");
  constexpr int kThreads = 6, kEach = 25;
  std::atomic<int> failures{0};
  // One capture spans all threads: it starts before the first and stops after the last is joined.
  CaptureOutput cap;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        JsonObject reply;
        common::Error err = ExchangeWithLogService({"POST", server.Url("/x"), "{}", "", ""},
                                                   Reporter::Console(), Exchanges(), &reply);
        // A refused place counts as a failure here, so the shared bulkhead must have room for all
        // six threads at once.
        if (err || Member(reply, "code") == nullptr) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  cap.Stop();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kEach));
  // At most six exchanges run at a time, so 150 requests need no more than six connections. Fewer
  // are fine when a thread finds one already idle.
  EXPECT_LE(Connections(server), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace logic
