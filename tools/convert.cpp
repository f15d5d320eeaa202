// convert: many inputs into one folder, one output each, several jobs in this one
// process, with a progress line and a summary.
#include <stdio.h>
#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "info.h"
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
  // Outputs are named before any job starts, so that two inputs of one name are told
  // apart at once instead of one replacing the other.
  std::vector<std::string> outputs(inputs.size());
  std::vector<bool> clash(inputs.size(), false);
  std::set<std::string> taken;
  for (size_t i = 0; i < inputs.size(); ++i) {
    outputs[i] = folder + "/" + OutputStem(inputs[i]) + Extension(target);
    clash[i] = !taken.insert(outputs[i]).second;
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
      if (clash[i]) {
        failures.emplace_back();
        Fail(&failures.back(), inputs[i], ERR_CREATE, "another input already writes " + outputs[i]);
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
  const uint32_t count = jobs < inputs.size() ? jobs : static_cast<uint32_t>(inputs.size());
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
