// What the C++ peers share: the database they insert into, from their
// arguments --mariadb=HOST:PORT --user=U --password=P --database=DB, and the
// insert of one AddActionLog request, answered as the service answers it.
#pragma once

#include <grpcpp/grpcpp.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "api/proto/action.pb.h"
#include "bench/store/insert_support.h"

namespace peers {

struct Database {
  benchsupport::Server server;
  std::string name;
};

// Empty without --mariadb.
inline std::optional<Database> DatabaseFromFlags(int argc, char** argv) {
  const std::string address = benchsupport::Flag(argc, argv, "mariadb", "");
  if (address.empty()) return std::nullopt;
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) benchsupport::Die("--mariadb wants HOST:PORT");
  return Database{
      {address.substr(0, colon), static_cast<unsigned>(std::atoi(address.c_str() + colon + 1)),
       benchsupport::Flag(argc, argv, "user", "action"),
       benchsupport::Flag(argc, argv, "password", "action")},
      benchsupport::Flag(argc, argv, "database", nullptr)};
}

// Inserts the twelve action columns of `in` with `inserter`: OK, the
// database's refusal as UNKNOWN "Error <n> (<state>): <message>", or
// UNAVAILABLE without an inserter (no database given).
inline grpc::Status InsertAction(benchsupport::PlainInserter* inserter,
                                 const action::AddActionLogRequest& in) {
  if (inserter == nullptr) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "no database");
  const std::string* const texts[12] = {&in.id(),
                                        &in.subjectid(),
                                        &in.subjectname(),
                                        &in.subjectdescription(),
                                        &in.subjecttype(),
                                        &in.ip(),
                                        &in.subjectaction(),
                                        &in.objectid(),
                                        &in.objectname(),
                                        &in.objectdescription(),
                                        &in.requesturl(),
                                        &in.executedate()};
  if (!inserter->Insert(texts)) return grpc::Status(grpc::StatusCode::UNKNOWN, inserter->error());
  return grpc::Status::OK;
}

}  // namespace peers
