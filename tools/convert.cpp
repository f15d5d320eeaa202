// convert: many inputs into one folder, one output each, several jobs in this one
// process, with a progress line and a summary.
#include <stdio.h>
#if defined(_WIN32)
#include <io.h>
#include <stdio.h>
#define isatty _isatty
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <mutex>
#include <map>
#include <thread>

#include "info.h"
#include "output_file.h"
#include "viv_errors.h"

namespace {

const char* Extension(ConvertTarget target) {
  switch (target) {
    case TO_TIFF:
      return ".tif";
    case TO_PDF:
      return ".pdf";
    case TO_PNG:
      return ".png";
    case TO_CALS:
      break;
  }
  return ".cal";
}

// The output's name: the input's last name component without its extension.
std::string OutputStem(const std::string& input) {
  if (input == "-") return "stdin";
  std::string base = input;
  const size_t query = base.find_first_of("?#", base.find("://") == std::string::npos ? 0 : base.find("://") + 3);
  if (query != std::string::npos) base.resize(query);
  const size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base.empty() ? "page" : base;
}

// Names compared as a case-blind file system compares them (ASCII letters folded).
std::string FoldCase(std::string name) {
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

// True when two of names differ only in case.
bool HasCaseOnlyPair(const std::vector<std::string>& names) {
  std::map<std::string, std::string> folded;
  for (const std::string& name : names) {
    const auto at = folded.emplace(FoldCase(name), name);
    if (!at.second && at.first->second != name) return true;
  }
  return false;
}

// True when the folder's file system takes names that differ only in case as one:
// always on Win32; elsewhere asked of the folder, with a file made there and looked
// up again under the other case.
bool FolderIgnoresCase(const std::string& folder) {
#if defined(_WIN32)
  (void)folder;
  return true;
#else
  const std::string probe = folder + "/.cmptool-case-" + std::to_string(getpid()) + "-a";
  std::string other = probe;
  other.back() = 'A';
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  FileIdentity made, found;
  const bool blind = IdentityOf(probe, &made) && IdentityOf(other, &found) && made == found;
  unlink(probe.c_str());
  return blind;
#endif
}

// Open files a job may hold at once (its input, the driver's file, the temporary
// output, a temporary file of libtiff's, a module), and those the process keeps
// besides (standard streams, loaded modules, the driver's own).
enum : uint32_t { FILES_PER_JOB = 6, FILES_KEPT = 24 };

// The jobs the open-file limit allows, the soft limit raised first as far as the hard
// one lets it; said on standard error when fewer than asked.
uint32_t JobsTheLimitAllows(uint32_t jobs) {
#if defined(_WIN32)
  const uint64_t limit = static_cast<uint64_t>(_getmaxstdio());
#else
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return jobs;
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < files.rlim_max) {
    struct rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  if (files.rlim_cur == RLIM_INFINITY) return jobs;
  const uint64_t limit = static_cast<uint64_t>(files.rlim_cur);
#endif
  const uint64_t allowed = limit > FILES_KEPT + FILES_PER_JOB ? (limit - FILES_KEPT) / FILES_PER_JOB : 1;
  if (allowed >= jobs) return jobs;
  fprintf(stderr, "cmptool: %u jobs would need more open files than the limit (%llu) allows; running %llu\n",
          static_cast<unsigned>(jobs), static_cast<unsigned long long>(limit),
          static_cast<unsigned long long>(allowed));
  return static_cast<uint32_t>(allowed);
}

// Converts one input; its failures join failures.
bool ConvertOne(const DriverEntries& driver, ConvertTarget target, const std::string& input,
                const std::string& output, const OutputOptions& options, std::vector<Failure>* failures) {
  Failure failure;
  switch (target) {
    case TO_TIFF:
      return WriteTiff(driver, {input}, output, options, failures);
    case TO_PDF: {
      OutputOptions pdf = options;
      if (options.sidecars) pdf.sidecar = output.substr(0, output.size() - 4) + ".txt";
      return WritePdf(driver, {input}, output, pdf, failures);
    }
    case TO_PNG:
      if (WritePng(driver, input, output, options, &failure)) return true;
      break;
    case TO_CALS:
      if (WriteCals(driver, input, output, &failure)) return true;
      break;
  }
  failures->push_back(failure);
  return false;
}

}  // namespace

bool Convert(const DriverEntries& driver, ConvertTarget target, const std::string& folder,
             const std::vector<std::string>& inputs, uint32_t jobs, const OutputOptions& options) {
  // Outputs are named, and checked, before any job starts, so that two inputs of one
  // name (as the folder's file system compares names) are told apart at once instead
  // of one replacing the other, and no output is ever one of the inputs.
  std::vector<std::string> outputs(inputs.size());
  std::vector<Failure> refused(inputs.size());
  const InputFiles inputFiles(inputs);
  const OutputFormat format = target == TO_TIFF  ? OUTPUT_TIFF
                              : target == TO_PDF ? OUTPUT_PDF
                              : target == TO_PNG ? OUTPUT_PNG
                                                 : OUTPUT_CALS;
  std::vector<std::string> stems(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) stems[i] = OutputStem(inputs[i]);
  const bool caseBlind = HasCaseOnlyPair(stems) && FolderIgnoresCase(folder);
  std::map<std::string, size_t> taken;
  for (size_t i = 0; i < inputs.size(); ++i) {
    outputs[i] = folder + "/" + stems[i] + Extension(target);
    const auto first = taken.emplace(caseBlind ? FoldCase(stems[i]) : stems[i], i);
    if (!first.second) {
      Fail(&refused[i], inputs[i], ERR_CREATE,
           "another input (" + inputs[first.first->second] + ") already writes " + outputs[first.first->second]);
    } else {
      CheckOutputName(outputs[i], format, inputFiles, &refused[i]);
    }
  }

  std::atomic<size_t> next{0};
  std::atomic<uint32_t> converted{0};
  std::atomic<uint32_t> failed{0};
  std::mutex printing;
  const bool progress = isatty(2) != 0;
  auto work = [&] {
    for (size_t i = next++; i < inputs.size(); i = next++) {
      std::vector<Failure> failures;
      bool ok = false;
      if (refused[i].code != 0) {
        failures.push_back(refused[i]);
      } else {
        ok = ConvertOne(driver, target, inputs[i], outputs[i], options, &failures) && failures.empty();
      }
      (ok ? converted : failed)++;
      std::lock_guard<std::mutex> hold(printing);
      if (progress) fprintf(stderr, "\r\033[K");
      for (const Failure& failure : failures) Report(failure);
      if (progress)
        fprintf(stderr, "cmptool: %u of %zu done", static_cast<unsigned>(converted + failed), inputs.size());
    }
  };
  const uint32_t wanted = jobs < inputs.size() ? jobs : static_cast<uint32_t>(inputs.size());
  const uint32_t count = JobsTheLimitAllows(wanted);
  std::vector<std::thread> threads;
  for (uint32_t j = 1; j < count; ++j) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  if (progress) fprintf(stderr, "\r\033[K");
  printf("converted %u, failed %u\n", static_cast<unsigned>(converted), static_cast<unsigned>(failed));
  return failed == 0;
}

bool IsFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}
