// The active job record of each thread.
#include "job.h"

namespace {
thread_local JobRecord* Active = nullptr;
}

JobRecord* ActiveJob() { return Active; }

ActiveJobScope::ActiveJobScope(JobRecord* record) : previous_(Active) { Active = record; }

ActiveJobScope::~ActiveJobScope() { Active = previous_; }
