// I/O tables over others that hash what passes into the active job's digests: the
// reads of a document opened for reading into its input digest, the writes of a
// document created for writing into its output digest. Calls go on unchanged, and
// without an active job that wants digests nothing is hashed.
#pragma once

#include "client/driver_entries.h"

// Over the driver's own table, for the inputs; made once, null when it cannot be had.
const IOFns* HashingInputIO(const DriverEntries& driver);
// Over outputs, a table the tool gives the driver (the same one every call), or that
// table itself when no active job wants digests.
IOFns HashedOutputIO(const IOFns& outputs);
// The same over inputs the tool lends the driver.
IOFns HashedInputIO(const IOFns& inputs);
