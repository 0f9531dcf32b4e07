/*
 * Turns each batch of finished spans into JSON lines and appends them to a file that stays open
 * for the exporter's lifetime. NewFileExporter opens the file and hands the descriptor to a
 * FileExporter, which closes it on destruction. Export encodes the whole batch in memory first and
 * takes the lock just for writing, so concurrent callers wait for each other's output but not for
 * each other's encoding.
 */
#include "service/observability/telemetry/file_exporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/sync/mutex.h"
#include "service/observability/telemetry/span_encoding.h"

namespace telemetry {

namespace {

using nlohmann::json;

// Starting from an object makes a span without attributes print {} rather than null. Numbers and
// booleans keep their JSON type, and of two attributes with the same key the later one wins.
json Attributes(const std::vector<tracing::Attribute>& attrs) {
  json out = json::object();
  for (const auto& a : attrs) {
    out[a.key] = std::visit([](const auto& x) { return json(x); }, a.value);
  }
  return out;
}

json Line(const tracing::SpanData& s, const std::string& service) {
  json line = {
      {"Name", s.name},
      {"SpanContext", {{"TraceID", s.ids.TraceHex()}, {"SpanID", s.ids.SpanHex()}}},
      {"Parent", {{"SpanID", IsRoot(s) ? "" : HexId(s.parent_span_id)}}},
      {"SpanKind", KindName(s.kind)},
      {"StartTime", UnixNanos(s.start)},
      {"EndTime", UnixNanos(s.end)},
      {"Attributes", Attributes(s.attributes)},
      {"Events", json::array()},
      {"Status", {{"Code", StatusName(s.status)}, {"Description", s.status_description}}},
      {"Resource", {{"service.name", service}}},
  };
  for (const auto& e : s.events) {
    line["Events"].push_back(
        {{"Name", e.name}, {"Time", UnixNanos(e.time)}, {"Attributes", Attributes(e.attributes)}});
  }
  return line;
}

class FileExporter : public tracing::SpanExporter {
 public:
  FileExporter(int fd, std::string service) : fd_(fd), service_(std::move(service)) {}
  ~FileExporter() override { ::close(fd_); }

  common::Error Export(const std::vector<tracing::SpanData>& spans) override {
    std::string out;
    for (const tracing::SpanData& s : spans) {
      // An indent of -1 keeps the object on one line, and line breaks inside strings are escaped,
      // so '\n' marks the end of a span. Invalid UTF-8 is replaced; the default handler would
      // throw.
      out += Line(s, service_).dump(-1, ' ', false, json::error_handler_t::replace);
      out += '\n';
    }
    common::MutexLock lock(&mu_);
    // write() may take just part of the data, so the loop continues from what is done; a call
    // interrupted by a signal is repeated.
    for (size_t done = 0; done < out.size();) {
      ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        return common::Error::New(std::string("write span file: ") + std::strerror(errno));
      }
      done += static_cast<size_t>(n);
    }
    return {};
  }

 private:
  const int fd_;
  const std::string service_;
  common::Mutex mu_;  // one write at a time: lines do not interleave
};

}  // namespace

common::Result<std::unique_ptr<tracing::SpanExporter>> NewFileExporter(
    const std::string& path, const std::string& service_name) {
  // A symbolic link planted at the path is not followed: the spans would go
  // wherever it points, with the service's rights.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    const int err = errno;
    return common::Error::New(
        "file exporter endpoint error: open " + path + ": " +
        (err == ELOOP ? "is a symbolic link, which is not followed" : std::strerror(err)));
  }
  return std::make_unique<FileExporter>(fd, service_name);
}

}  // namespace telemetry
