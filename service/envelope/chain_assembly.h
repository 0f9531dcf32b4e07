// The envelope's chain from the server settings. No link exists yet: the
// chain comes back empty whatever the settings, and calls reach their
// handlers directly. The places the links are to take, outermost first, are
// listed in chain_assembly.cc.
#pragma once

#include "common/err/error.h"
#include "service/envelope/chain.h"
#include "service/envelope/server_conf.h"

namespace envelope {

// Never fails while no link exists; meant to fail when a link cannot be built.
common::Result<Chain> AssembleChain(const RpcServerConf& conf);

}  // namespace envelope
