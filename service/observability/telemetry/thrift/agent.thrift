# The Jaeger agent's UDP service, as far as the span exporter uses it.

include "jaeger.thrift"

namespace cpp telemetry.jaeger

service Agent {
  oneway void emitBatch(1: jaeger.Batch batch)
}
