// The progress bar and the verbose lines.
#include "progress.h"

#include "descriptors.h"

#include <stdio.h>

namespace {

enum : uint32_t { BAR_WIDTH = 24 };

// Rounds to the nearest second before splitting, so 59.6 becomes 60 and reads "1:00"; 3725 reads
// "1:02:05".
std::string Clock(double seconds) {
  const uint64_t s = static_cast<uint64_t>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(s / 3600),
             static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
  } else {
    snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(s / 60), static_cast<unsigned>(s % 60));
  }
  return text;
}

}  // namespace

Progress::Progress(Level level, uint64_t total)
    : level_(level), bar_(level == NORMAL && isatty(2) != 0), total_(total), start_(std::chrono::steady_clock::now()) {
  drawn_ = start_;
}

// Holds lock_ from the count to the redraw, so that lines from inputs ending on several threads
// don't mix and the bar matches done_.
void Progress::Ended(const std::string& input, const std::string& output, const char* status,
                     const std::vector<Failure>& failures) {
  std::lock_guard<std::timed_mutex> hold(lock_);
  ++done_;
  if (bar_ && (!failures.empty() || level_ == VERBOSE)) fprintf(stderr, "\r\033[K");
  for (const Failure& failure : failures) Report(failure);
  if (level_ == VERBOSE)
    fprintf(stderr, "cmptool: %s: %s%s%s\n", Redacted(input).c_str(), status, output.empty() ? "" : " ",
            Redacted(output).c_str());
  // The last input forces a redraw, since the time limit in Draw could otherwise leave the bar
  // short of its end.
  Draw(done_ == total_ || !failures.empty() || level_ == VERBOSE);
}

void Progress::Note(const Failure& note) {
  std::lock_guard<std::timed_mutex> hold(lock_);
  if (level_ == QUIET) return;
  if (bar_) fprintf(stderr, "\r\033[K");
  fprintf(stderr, "cmptool: %s: %s\n", Redacted(note.subject).c_str(), Redacted(note.message).c_str());
  Draw(true);
}

// Takes no lock: the caller must already hold Lock(), which is not recursive. With bar_ false,
// later Draw calls print nothing.
void Progress::Clear() {
  if (bar_) fprintf(stderr, "\r\033[K");
  bar_ = false;
}

// Called with lock_ held, as it reads done_ and changes drawn_.
void Progress::Draw(bool force) {
  if (!bar_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
  // Multiplied before dividing, to keep the fraction: 50 of 200 fills 50 * 24 / 200 = 6 cells. A
  // total of zero shows a full bar.
  const uint32_t filled = total_ > 0 ? static_cast<uint32_t>(done_ * BAR_WIDTH / total_) : BAR_WIDTH;
  char bar[BAR_WIDTH + 1];
  for (uint32_t i = 0; i < BAR_WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
  bar[BAR_WIDTH] = 0;
  // Uses the average rate since the start: 100 done in 20 s is 5 a second, so 300 remaining show
  // "1:00". done_ must not pass total_, or the unsigned difference wraps.
  const std::string left = rate > 0 ? Clock(static_cast<double>(total_ - done_) / rate) : "-:--";
  fprintf(stderr, "\r\033[Kcmptool: [%s] %llu of %llu done, %.0f pages/s, %s left", bar,
          static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_), rate, left.c_str());
  fflush(stderr);
}
