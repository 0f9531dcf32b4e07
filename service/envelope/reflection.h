// Server reflection: grpc.reflection.v1alpha.ServerReflection and
// grpc.reflection.v1.ServerReflection, one bidirectional stream each. Both
// answer from the descriptors compiled into the process (json names of all
// fields filled in) and list the services registered on the server.
#pragma once

#include <google/protobuf/descriptor.h>

#include <string>

#include "service/envelope/registrar.h"

namespace envelope {

// Registers both reflection services, v1alpha first; they list the services
// of `registrar` as they are when asked.
void RegisterReflection(ServiceRegistrar& registrar);

// The encoded FileDescriptorProto of `file` as reflection serves it.
std::string FileDescriptorBytes(const google::protobuf::FileDescriptor& file);

}  // namespace envelope
