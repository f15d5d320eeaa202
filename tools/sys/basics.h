// What every layer of the tool shares: how a failure is told, and the size of the
// blocks a page's bytes move in.
#pragma once

#include <stdint.h>

#include <string>

// One input's or output's failure, printed as "cmptool: SUBJECT: MESSAGE (NAME, CODE)"
// with the name of the code from the driver's error table.
struct Failure {
  std::string subject;
  std::string message;
  int32_t code = 0;
};

// Sets failure and returns false, so that a step can end with `return Fail(...)`;
// without a message, the driver's meaning of code (report.cpp).
bool Fail(Failure* failure, const std::string& subject, int32_t code, const std::string& message = "");

// The size of the blocks a page is moved in.
enum : uint32_t { BLOCK_SIZE = 65536 };
