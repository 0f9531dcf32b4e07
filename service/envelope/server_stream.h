// One streaming call as its handler sees it: the call's context, and blocking
// receive and send of whole messages. Receive, send and context may be used
// from the handler's thread; one receive and one send may be in progress at once.
#pragma once

#include <google/protobuf/message.h>

#include "common/context/context.h"
#include "common/err/error.h"

namespace envelope {

// "EOF": the client has closed its side of the stream (compare with Is()).
const common::Error& ErrStreamEnd();

class ServerStream {
 public:
  virtual ~ServerStream() = default;
  virtual const common::Context& context() const = 0;
  // Decodes the next message into *m; ErrStreamEnd() when the client is done sending.
  virtual common::Error RecvMsg(google::protobuf::Message* m) = 0;
  virtual common::Error SendMsg(const google::protobuf::Message& m) = 0;
};

}  // namespace envelope
