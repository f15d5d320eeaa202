// An I/O table for the driver over descriptors cmptool made itself: the driver writes
// an output through the descriptor that made its temporary file, so the name is never
// opened again, and a link swapped in at that name is never followed.
#pragma once

#include <string>

#include "iofns.h"

// For as long as it lives, the table's Create and Open of name hand the driver fd
// (Create empties it first); every other name is refused with ERR_CREATE or ERR_OPEN.
// The descriptor stays the lender's: the table's Close gives up the handle only.
class DescriptorLoan {
 public:
  DescriptorLoan(const std::string& name, int fd);
  ~DescriptorLoan();
  DescriptorLoan(const DescriptorLoan&) = delete;
  DescriptorLoan& operator=(const DescriptorLoan&) = delete;

 private:
  std::string name_;
};

// The table, version 3, with all seven operations; it serves every loan of the process.
IOFns DescriptorIOTable();
