// Kinds of value the records hold besides text, integers and booleans.
#pragma once

#include <chrono>

#include "model/sqlx/types.h"

namespace model {

// Text with a presence flag; absent (Valid == false) is SQL NULL.
using NullString = sqlx::NullString;
// A date and time.
using Time = std::chrono::system_clock::time_point;

}  // namespace model
