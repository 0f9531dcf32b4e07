/*
 * Turns batches of finished spans into JSON and delivers them through two SpanSink classes,
 * created by the factory functions at the end. FileSink builds the text of the whole batch and
 * then appends it to a descriptor it owns; ZipkinSink builds one array and posts it in a single
 * request. They share the helpers for ids, kinds, statuses and attributes, but the file keeps
 * attribute values typed while Zipkin tags are strings. A failure is returned as an error, and the
 * batch is not kept for another try.
 */
#include "service/observability/span_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "service/observability/http_post.h"

namespace observability {

namespace {

using nlohmann::json;

int64_t Micros(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

int64_t Nanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool IsRoot(const SpanRecord& s) {
  for (uint8_t b : s.parent_span_id) {
    if (b != 0) return false;
  }
  return true;
}

json Value(const AttributeValue& v) {
  // The alternative held decides the JSON type, so an int64_t stays a number and a bool stays true
  // or false.
  return std::visit([](const auto& x) { return json(x); }, v);
}

std::string Text(const AttributeValue& v) {
  // A string is returned as it is, since dump would put quotes around it; other values take their
  // JSON form, so 2 becomes "2".
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return Value(v).dump();
}

json Attributes(const std::vector<SpanAttribute>& attrs) {
  json out = json::object();
  // A repeated key keeps its last value.
  for (const auto& a : attrs) out[a.key] = Value(a.value);
  return out;
}

const char* KindName(SpanKind k) {
  switch (k) {
    case SpanKind::kServer:
      return "SERVER";
    case SpanKind::kClient:
      return "CLIENT";
    case SpanKind::kProducer:
      return "PRODUCER";
    case SpanKind::kConsumer:
      return "CONSUMER";
    // Leaves the switch for the shared return, which also covers a value outside the enumeration.
    case SpanKind::kInternal:
      break;
  }
  return "INTERNAL";
}

const char* StatusName(SpanStatus s) {
  switch (s) {
    case SpanStatus::kOk:
      return "OK";
    case SpanStatus::kError:
      return "ERROR";
    case SpanStatus::kUnset:
      break;
  }
  return "UNSET";
}

class FileSink : public SpanSink {
 public:
  // Takes over fd, which the destructor closes.
  FileSink(int fd, std::string service) : fd_(fd), service_(std::move(service)) {}
  ~FileSink() override { ::close(fd_); }

  common::Error Export(const std::vector<SpanRecord>& spans) override {
    std::string out;
    for (const SpanRecord& s : spans) {
      // A root span gets an empty parent id, not sixteen zeros. Events starts as an array, so a
      // span without events still shows [].
      json line = {
          {"Name", s.name},
          {"SpanContext",
           {{"TraceID", HexId(s.trace_id.data(), 16)}, {"SpanID", HexId(s.span_id.data(), 8)}}},
          {"Parent", {{"SpanID", IsRoot(s) ? "" : HexId(s.parent_span_id.data(), 8)}}},
          {"SpanKind", KindName(s.kind)},
          {"StartTime", Nanos(s.start)},
          {"EndTime", Nanos(s.end)},
          {"Attributes", Attributes(s.attributes)},
          {"Events", json::array()},
          {"Status", {{"Code", StatusName(s.status)}, {"Description", s.status_message}}},
          {"Resource", {{"service.name", service_}}},
      };
      for (const auto& e : s.events) {
        line["Events"].push_back(
            {{"Name", e.name}, {"Time", Nanos(e.time)}, {"Attributes", Attributes(e.attributes)}});
      }
      // An indent of -1 keeps the object on one line, and line breaks inside strings are escaped,
      // so one line is one span. The replace handler substitutes invalid UTF-8, which would
      // otherwise make dump throw.
      out += line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    }
    // Held over the whole loop, so that after a partial write no other batch of this sink gets in
    // between.
    std::lock_guard<std::mutex> lock(mu_);
    // write may take fewer bytes than asked, so the loop goes on from where it stopped, and
    // repeats a call interrupted by a signal. An error part way leaves the bytes already written
    // in the file. An empty batch writes nothing.
    for (size_t done = 0; done < out.size();) {
      ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        return common::Error::New(std::string("write span file: ") + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
    return {};
  }

 private:
  const int fd_;
  const std::string service_;
  std::mutex mu_;
};

class ZipkinSink : public SpanSink {
 public:
  ZipkinSink(std::string url, std::string service)
      : url_(std::move(url)), service_(std::move(service)) {}

  common::Error Export(const std::vector<SpanRecord>& spans) override {
    json body = json::array();
    for (const SpanRecord& s : spans) {
      // Times are cut to whole microseconds, so a span from 10.2 to 10.9 would last 0; the
      // duration is raised to at least 1, also when the end lies before the start.
      json span = {
          {"traceId", HexId(s.trace_id.data(), 16)},
          {"id", HexId(s.span_id.data(), 8)},
          {"name", s.name},
          {"timestamp", Micros(s.start)},
          {"duration", std::max<int64_t>(Micros(s.end) - Micros(s.start), 1)},
          {"localEndpoint", {{"serviceName", service_}}},
      };
      // A root has no parentId key at all, unlike in the file format. Zipkin has no kind for
      // internal spans, so that key is left out too.
      if (!IsRoot(s)) span["parentId"] = HexId(s.parent_span_id.data(), 8);
      if (s.kind != SpanKind::kInternal) span["kind"] = KindName(s.kind);
      json tags = json::object();
      for (const auto& a : s.attributes) tags[a.key] = Text(a.value);
      // Set after the attributes, so the status wins over an attribute with the same key.
      if (s.status != SpanStatus::kUnset) tags["otel.status_code"] = StatusName(s.status);
      if (s.status == SpanStatus::kError) tags["error"] = s.status_message;
      span["tags"] = tags;
      if (!s.events.empty()) {
        json annotations = json::array();
        for (const auto& e : s.events) {
          std::string value = e.name;
          // An annotation holds only a time and a text, so the event's attributes are added to the
          // text as JSON.
          if (!e.attributes.empty()) value += ": " + Attributes(e.attributes).dump();
          annotations.push_back({{"timestamp", Micros(e.time)}, {"value", value}});
        }
        span["annotations"] = annotations;
      }
      body.push_back(std::move(span));
    }
    return Post(body.dump(-1, ' ', false, json::error_handler_t::replace));
  }

 private:
  common::Error Post(const std::string& body) {
    auto answer = PostBody(url_, "application/json", body, std::chrono::seconds(10));
    if (answer.err) return common::Error::Wrap("zipkin: " + answer.err.text(), answer.err);
    // Any 2xx status counts as accepted; a redirect answer that arrives here is an error.
    if (answer.value.code < 200 || answer.value.code >= 300) {
      return common::Error::New("zipkin: collector answered " + answer.value.status);
    }
    return {};
  }

  const std::string url_, service_;
};

}  // namespace

std::string HexId(const uint8_t* id, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    // The high four bits come first: 0xa7 gives 'a', then '7'.
    out[2 * i] = kDigits[id[i] >> 4];
    out[2 * i + 1] = kDigits[id[i] & 15];
  }
  return out;
}

common::Result<std::unique_ptr<SpanSink>> NewFileSpanSink(const std::string& path,
                                                          const std::string& service_name) {
  // O_APPEND sends each write to the current end of the file and keeps earlier contents; O_CLOEXEC
  // keeps the descriptor out of programs started with exec.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    return {nullptr, common::Error::New("file exporter endpoint error: open " + path + ": " +
                                        std::strerror(errno))};
  }
  return {std::make_unique<FileSink>(fd, service_name), {}};
}

std::unique_ptr<SpanSink> NewZipkinSpanSink(const std::string& url,
                                            const std::string& service_name) {
  return std::make_unique<ZipkinSink>(url, service_name);
}

}  // namespace observability
