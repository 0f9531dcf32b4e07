#include "service/observability/telemetry/telemetry_conf.h"

#include <variant>

#include "common/text/metadata.h"
#include "common/text/quote.h"

namespace telemetry {
namespace {

// OTLP headers both exporters can send: call metadata over gRPC, whose names
// go out in lower case (so any letter case is fine here), and header lines
// over HTTP. A value is never shown: it often holds a token.
common::Error CheckOtlpHeaders(const config_loader::Scalar& headers) {
  for (const auto& [name, value] : std::get<std::map<std::string, std::string>>(headers)) {
    std::string key = name;
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!common::IsMetadataKey(key)) {
      return common::Error::New("header name " + common::Quote(name) +
                                " must be one or more letters, digits, '_', '.' or '-'");
    }
    if (!common::IsMetadataValue(key, value)) {
      return common::Error::New("the value of header " + common::Quote(name) +
                                (key.ends_with("-bin")
                                     ? " must not hold CR, LF or NUL"
                                     : " must be printable ASCII (0x20 to 0x7E)"));
    }
  }
  return {};
}

}  // namespace

config_loader::GroupOf<TelemetryConf> TelemetryKeys() {
  using config_loader::Props;
  using T = TelemetryConf;
  config_loader::GroupOf<T> g;
  g.Field("Name", &T::Name, Props().Optional())
      .Field("Endpoint", &T::Endpoint, Props().Optional())
      .Field("Sampler", &T::Sampler, Props().Default("1.0"))
      .Field(
          "Batcher", &T::Batcher,
          Props().Default("jaeger").Options({"jaeger", "zipkin", "otlpgrpc", "otlphttp", "file"}))
      .Field("OtlpHeaders", &T::OtlpHeaders,
             Props().Optional().Hide(config_loader::Secret::kEveryValue).Check(CheckOtlpHeaders))
      .Field("OtlpHttpPath", &T::OtlpHttpPath, Props().Optional())
      .Field("Disabled", &T::Disabled, Props().Optional());
  return g;
}

}  // namespace telemetry
