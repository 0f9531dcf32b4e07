// The profiling routes of the dev server, under /debug/pprof/:
//   ""         an HTML index of the routes below
//   "cmdline"  the command line, arguments separated by NUL bytes
//   "profile"  a CPU profile over ?seconds=N (default 30, at most 300) from
//              gperftools' profiler, in its format (read it with google-pprof
//              and the service binary)
//   "symbol"   GET: "num_symbols: 1"; POST body or query of addresses joined
//              by '+': one "<address> <symbol>" line per address resolved
//   "trace"    CPU time of every thread over ?seconds=N (default 1, at most 60)
// A profile or trace runs aside from the request workers (see
// BoundedHttpServer::RunAside), one at a time: another asked for meanwhile is
// refused at once with status 500.
// Any other name under /debug/pprof/ answers 404 "Unknown profile".
#pragma once

#include <httplib.h>

#include <string_view>

namespace observability {

inline constexpr std::string_view kPprofPrefix = "/debug/pprof/";

void PprofIndex(const httplib::Request& req, httplib::Response& res);
void PprofCmdline(const httplib::Request& req, httplib::Response& res);
void PprofProfile(const httplib::Request& req, httplib::Response& res);
void PprofSymbol(const httplib::Request& req, httplib::Response& res);
void PprofTrace(const httplib::Request& req, httplib::Response& res);
void PprofUnknown(const httplib::Request& req, httplib::Response& res);

}  // namespace observability
