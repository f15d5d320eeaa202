// An I/O table for the driver over descriptors cmptool opened itself: the driver writes
// an output through the descriptor that made its temporary file, and reads a walked
// input through the descriptor opened relative to its folder, so neither name is ever
// opened again, and a link swapped in at either is never followed.
#pragma once

#include <string>

#include "iofns.h"

// For as long as it lives, the table's Create and Open of Name() hand the driver fd
// (Create empties it first); every other name is refused with ERR_CREATE or ERR_OPEN.
// The name is the loan's own and short, whatever the file's path: the driver's bound
// on names never meets it. The descriptor stays the lender's: the table's Close gives
// up the handle only.
class DescriptorLoan {
 public:
  explicit DescriptorLoan(int fd);
  ~DescriptorLoan();
  DescriptorLoan(const DescriptorLoan&) = delete;
  DescriptorLoan& operator=(const DescriptorLoan&) = delete;
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// The table, version 3, with all seven operations; it serves every loan of the process.
IOFns DescriptorIOTable();
