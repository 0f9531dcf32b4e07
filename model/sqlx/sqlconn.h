// SQL connection handle over MariaDB Connector/C. The pool behind it opens
// lazily at the first statement.
#pragma once

#include <memory>
#include <string>

namespace sqlx {

class SqlConn;

// A handle for the MySQL data source text; opens nothing and cannot fail.
std::shared_ptr<SqlConn> NewMysql(const std::string& data_source);

}  // namespace sqlx
