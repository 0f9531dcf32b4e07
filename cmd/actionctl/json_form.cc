/*
 * Converts between JSON text and protobuf messages, strictly when reading and in full when
 * writing.
 */
#include "cmd/actionctl/json_form.h"

#include <google/protobuf/util/json_util.h>

namespace actionctl {

common::Error FromJson(const std::string& text, google::protobuf::Message* out) {
  google::protobuf::util::JsonParseOptions options;
  // A misspelt field name becomes an error instead of being dropped silently.
  options.ignore_unknown_fields = false;
  auto status = google::protobuf::util::JsonStringToMessage(text, out, options);
  if (status.ok()) return {};
  return common::Error::New("invalid JSON for " + out->GetDescriptor()->full_name() + ": " +
                            std::string(status.message()));
}

std::string ToJson(const google::protobuf::Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  // Without this, a field at its default, such as a false success, would be absent from the
  // output.
  options.always_print_primitive_fields = true;
  options.preserve_proto_field_names = true;
  std::string out;
  // Printing a message of a compiled-in type cannot fail.
  (void)google::protobuf::util::MessageToJsonString(message, &out, options);
  // Adds the line break only when the printer has not ended with one.
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

}  // namespace actionctl
