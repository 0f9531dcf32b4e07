/*
 * Serves gRPC server reflection from the descriptors compiled into the program, under both the
 * v1alpha and v1 service names. RegisterReflection adds two stream services that share the Serve
 * template and differ in message types. Serve reads a request, looks it up in the generated pool
 * or the registrar, and sends one response before it reads the next. A failed lookup is answered
 * inside the response and the stream goes on, while an unset or unknown request kind ends it with
 * an error.
 */
#include "service/envelope/reflection.h"

#include <google/protobuf/descriptor.pb.h>

#include <algorithm>
#include <vector>

#include "grpc/reflection/v1/reflection.pb.h"
#include "grpc/reflection/v1alpha/reflection.pb.h"

namespace envelope {

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

constexpr char kNotFound[] = "proto: not found";

template <class Resp>
void AnswerFile(const FileDescriptor* file, Resp* out) {
  // Lookups pass their null result straight in, so this is the one place where a missing file
  // becomes an error response.
  if (file == nullptr) {
    out->mutable_error_response()->set_error_code(static_cast<int>(grpc::StatusCode::NOT_FOUND));
    out->mutable_error_response()->set_error_message(kNotFound);
    return;
  }
  out->mutable_file_descriptor_response()->add_file_descriptor_proto(FileDescriptorBytes(*file));
}

template <class Req, class Resp>
void AnswerExtensionNumbers(const std::string& type_name, Resp* out) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  const google::protobuf::Descriptor* type = pool->FindMessageTypeByName(type_name);
  // A name that is known but is not a message, such as a service, gets an answer without numbers
  // instead of "not found".
  if (type == nullptr && pool->FindFileContainingSymbol(type_name) == nullptr) {
    out->mutable_error_response()->set_error_code(static_cast<int>(grpc::StatusCode::NOT_FOUND));
    out->mutable_error_response()->set_error_message(kNotFound);
    return;
  }
  std::vector<int> numbers;
  if (type != nullptr) {
    std::vector<const FieldDescriptor*> extensions;
    pool->FindAllExtensions(type, &extensions);
    for (const FieldDescriptor* x : extensions) numbers.push_back(x->number());
    // Sorted so that the answer does not depend on the order in which the pool returns extensions.
    std::sort(numbers.begin(), numbers.end());
  }
  auto* answer = out->mutable_all_extension_numbers_response();
  answer->set_base_type_name(type_name);
  for (int n : numbers) answer->add_extension_number(n);
}

// One reflection stream: answers each request in turn until the client is done.
template <class Req, class Resp>
common::Error Serve(ServerStream& stream, const ServiceRegistrar& registrar) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (;;) {
    Req in;
    common::Error err = stream.RecvMsg(&in);
    // The client closing its side is the normal finish and gives an OK status; other receive
    // errors are returned as they are.
    if (err.Is(ErrStreamEnd())) return {};
    if (err) return err;
    Resp out;
    out.set_valid_host(in.host());
    *out.mutable_original_request() = in;
    switch (in.message_request_case()) {
      case Req::kFileByFilename:
        AnswerFile(pool->FindFileByName(in.file_by_filename()), &out);
        break;
      case Req::kFileContainingSymbol:
        AnswerFile(pool->FindFileContainingSymbol(in.file_containing_symbol()), &out);
        break;
      case Req::kFileContainingExtension: {
        const auto& x = in.file_containing_extension();
        const google::protobuf::Descriptor* type = pool->FindMessageTypeByName(x.containing_type());
        // An extension is found by the message it extends plus its number. An unknown type or
        // number leaves `field` null and ends as "not found".
        const FieldDescriptor* field =
            type ? pool->FindExtensionByNumber(type, x.extension_number()) : nullptr;
        AnswerFile(field ? field->file() : nullptr, &out);
        break;
      }
      case Req::kAllExtensionNumbersOfType:
        AnswerExtensionNumbers<Req>(in.all_extension_numbers_of_type(), &out);
        break;
      case Req::kListServices:
        // Names are read at each request, so the list follows what the registrar reports at that
        // moment and not what it held when reflection was registered.
        for (const std::string& name : registrar.ServiceNames()) {
          out.mutable_list_services_response()->add_service()->set_name(name);
        }
        break;
      default:
        return common::Error::Status(grpc::StatusCode::INVALID_ARGUMENT,
                                     "invalid MessageRequest: <nil>");
    }
    if (common::Error send = stream.SendMsg(out)) return send;
  }
}

// Builds the description of one reflection version. `registrar` is kept by address and by
// reference in the handler, so it must outlive the registered service.
template <class Req, class Resp>
ServiceDesc ReflectionDesc(std::string name, std::string file, const ServiceRegistrar& registrar) {
  ServiceDesc desc;
  desc.name = std::move(name);
  desc.impl = &registrar;
  desc.metadata = std::move(file);
  desc.streams.push_back(
      StreamMethod{"ServerReflectionInfo", true, true,
                   [&registrar](ServerStream& s) { return Serve<Req, Resp>(s, registrar); }});
  return desc;
}

}  // namespace

// Serializes this one file without its imports, which a client can request by name.
std::string FileDescriptorBytes(const FileDescriptor& file) {
  google::protobuf::FileDescriptorProto proto;
  file.CopyTo(&proto);
  // CopyTo leaves the JSON names out, so they are added in a second step.
  file.CopyJsonNameTo(&proto);
  return proto.SerializeAsString();
}

// Registers both versions, so a client that knows only one of them still finds its service. The
// registrar is also the source of the service list, and the two reflection services are registered
// with it like any other.
void RegisterReflection(ServiceRegistrar& registrar) {
  namespace v1alpha = grpc::reflection::v1alpha;
  namespace v1 = grpc::reflection::v1;
  registrar.RegisterService(
      ReflectionDesc<v1alpha::ServerReflectionRequest, v1alpha::ServerReflectionResponse>(
          "grpc.reflection.v1alpha.ServerReflection", "grpc/reflection/v1alpha/reflection.proto",
          registrar));
  registrar.RegisterService(
      ReflectionDesc<v1::ServerReflectionRequest, v1::ServerReflectionResponse>(
          "grpc.reflection.v1.ServerReflection", "grpc/reflection/v1/reflection.proto", registrar));
}

}  // namespace envelope
