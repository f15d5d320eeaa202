// Items prepared on several threads and taken in their order on the calling one: how
// a document whose pages each need long work (text recognition) is made on several
// cores and still written front to back, page after page.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

// Runs prepare(i) for each i below count on up to jobs threads, the calling thread one
// of them, and take(i) on the calling thread for each i in turn once prepare(i) has
// ended. No prepare(i) starts while item i - ahead is not taken, so that at most ahead
// prepared items wait to be taken and at most jobs are prepared at once: what the
// items hold in memory is bounded by those. A take that returns false stops the run:
// no prepare starts after it, those running end, and the call returns false. A thread
// the system cannot start leaves the work to those that did start.
bool RunInOrder(size_t count, uint32_t jobs, size_t ahead, const std::function<void(size_t)>& prepare,
                const std::function<bool(size_t)>& take);
