// Keeps the RPC listener accepting when the process runs out of file
// descriptors. The gRPC library stops accepting for good after one accept that
// fails for want of a descriptor, so the program defines accept4 for the whole
// process: on a non-blocking listening socket, EMFILE and ENFILE turn away the
// connections waiting in its queue (a spare descriptor is given up for a
// moment to accept and close each) and read as EAGAIN, after which the library
// waits for the next connection as usual. Everything else, and blocking
// sockets, pass to the kernel unchanged. Thread-safe.
#pragma once

#include <cstdint>

namespace envelope {

// Opens the spare descriptor; call before serving. Later calls do nothing
// while it is open.
void ReserveSpareDescriptor();

}  // namespace envelope
