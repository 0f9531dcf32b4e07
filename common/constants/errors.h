// The platform's error record: a code and a message. Its error text is
// "<code> - <message>"; as JSON it is {"code":<code>,"msg":"<message>"}.
#pragma once

#include <string>
#include <vector>

#include "common/constants/types.h"
#include "common/err/error.h"

namespace constants {

class Error {
 public:
  // Message taken from the code table.
  explicit Error(ErrorCode code);
  Error(ErrorCode code, std::string message);

  ErrorCode GetErrCode() const { return code_; }
  const std::string& GetErrMsg() const { return message_; }
  // "<code> - <message>".
  std::string Text() const;
  std::string Json() const;
  // The record as an error value (plain error: peers see UNKNOWN with Text()).
  common::Error AsError() const { return common::Error::New(Text()); }

 private:
  ErrorCode code_;
  std::string message_;
};

// The 33 predefined records, in their fixed order.
const std::vector<const Error*>& Predefined();
const Error& ErrInternal();      // 30500
const Error& ErrConnect();       // 30509
const Error& ErrUserNotExist();  // 10101
const Error& ErrDatabase();      // 30102
const Error& ErrBadRequest();    // 30400

// The record of an empty query result: code 201, "查询结果为空".
Error EmptyResult();

}  // namespace constants
