#include "service/envelope/links/fault.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>

#include "common/sync/mutex.h"

namespace envelope {

namespace {

constexpr int kMaxFrames = 48;

std::string Demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return name;
  std::string s = out;
  std::free(out);
  return s;
}

// The program's modules as libdw sees them, reported once and again when an
// address falls outside every known module (a library loaded later).
class Symbolizer {
 public:
  std::string Frames(void* const* frames, int n) {
    common::MutexLock lock(&mu_);
    std::string out;
    for (int i = 0; i < n; ++i) {
      // Every frame is a return address, just after its call: step back into it.
      auto addr = reinterpret_cast<Dwarf_Addr>(frames[i]) - 1;
      Dwfl_Module* m = Module(addr);
      const char* name = m != nullptr ? dwfl_module_addrname(m, addr) : nullptr;
      out += name != nullptr ? Demangle(name) : "??";
      out += "\n\t";
      int line = 0;
      Dwfl_Line* src = m != nullptr ? dwfl_module_getsrc(m, addr) : nullptr;
      const char* file =
          src != nullptr ? dwfl_lineinfo(src, nullptr, &line, nullptr, nullptr, nullptr) : nullptr;
      if (file != nullptr) {
        out += file;
        out += ':';
        out += std::to_string(line);
      } else {
        const char* module = nullptr;
        Dwarf_Addr base = 0;
        if (m != nullptr)
          module = dwfl_module_info(m, nullptr, &base, nullptr, nullptr, nullptr, nullptr, nullptr);
        char buf[32];
        snprintf(buf, sizeof buf, "+0x%llx", static_cast<unsigned long long>(addr - base));
        out += module != nullptr ? module : "?";
        out += buf;
      }
      out += '\n';
    }
    return out;
  }

 private:
  Dwfl_Module* Module(Dwarf_Addr addr) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (dwfl_ == nullptr) Report();
    Dwfl_Module* m = dwfl_ != nullptr ? dwfl_addrmodule(dwfl_, addr) : nullptr;
    if (m == nullptr && dwfl_ != nullptr) {
      Report();
      m = dwfl_ != nullptr ? dwfl_addrmodule(dwfl_, addr) : nullptr;
    }
    return m;
  }

  void Report() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo,
                                             nullptr, nullptr};
    if (dwfl_ != nullptr) dwfl_end(dwfl_);
    dwfl_ = dwfl_begin(&callbacks);
    if (dwfl_ == nullptr) return;
    dwfl_report_begin(dwfl_);
    if (dwfl_linux_proc_report(dwfl_, getpid()) != 0 ||
        dwfl_report_end(dwfl_, nullptr, nullptr) != 0) {
      dwfl_end(dwfl_);
      dwfl_ = nullptr;
    }
  }

  common::Mutex mu_;
  Dwfl* dwfl_ ABSL_GUARDED_BY(mu_) = nullptr;
};

Symbolizer& TheSymbolizer() {
  static Symbolizer* s = new Symbolizer();  // kept for the process's life
  return *s;
}

}  // namespace

Fault CurrentFault() {
  Fault f;
  try {
    throw;
  } catch (const std::exception& e) {
    f.value = e.what();
  } catch (...) {
    f.value = "unknown exception";
  }
  void* frames[kMaxFrames];
  // The rethrow above went through __cxa_rethrow, which notes nothing, so the
  // slot still holds the original throw. Frame 0 is the noting itself.
  int n = internal::LastThrowFrames(frames, kMaxFrames);
  f.stack = n > 1 ? TheSymbolizer().Frames(frames + 1, n - 1) : "";
  return f;
}

std::string FaultRecord(const Fault& fault) { return fault.value + "\n\n" + fault.stack; }

Fault CarriedFault(const Fault& inner) {
  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);  // frame 0 is this function
  return {FaultRecord(inner), n > 1 ? TheSymbolizer().Frames(frames + 1, n - 1) : ""};
}

}  // namespace envelope
