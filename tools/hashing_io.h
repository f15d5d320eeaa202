// An I/O table over the driver's own that hashes what passes: the reads of a document
// opened for reading into the active job's input digest, the writes of a document
// created for writing into its output digest. Calls go on to the driver's table
// unchanged.
#pragma once

#include "client/driver_entries.h"

// The table, made once from the driver's own; null when it cannot be had.
const IOFns* HashingIO(const DriverEntries& driver);
