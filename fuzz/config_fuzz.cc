// The service's configuration loader on one file of any content, in the
// format the build names (CONFIG_EXT: ".json", ".yaml" or ".toml"). The loader
// reads from a path, so each input is written to a scratch file first.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmd/action/rpc/internal/config/config.h"

#ifndef CONFIG_EXT
#error "CONFIG_EXT must name the file extension"
#endif

namespace {

std::string ScratchPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/action-config-fuzz-" +
         std::to_string(::getpid()) + CONFIG_EXT;
}

// The scratch file of this process, removed when the fuzzer exits.
struct Scratch {
  const std::string path = ScratchPath();
  ~Scratch() { std::remove(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Scratch scratch;
  const std::string& path = scratch.path;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  config::Config conf;
  common::Error err = config::Load(path, &conf);
  // A refusal always says why.
  if (err && err.text().empty()) std::abort();
  return 0;
}
