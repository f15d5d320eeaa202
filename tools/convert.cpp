// convert: the inputs collected (walked with -r), cut to this run's shard, named under
// the output folder, and converted by several jobs in this one process. Each input
// ends as converted, skipped or failed, told by the progress and written to the
// manifest at once; the summary goes to standard output.
#include "convert.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "commands.h"
#include "job.h"
#include "manifest.h"
#include "output_file.h"
#include "temporaries.h"
#include "tree_walk.h"
#include "viv_errors.h"

namespace fs = std::filesystem;

namespace {

// The output's path under the output folder without its extension: the input's
// relative path without its own.
std::string OutputStem(const std::string& relative) {
  const size_t slash = relative.find_last_of('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string stem = relative;
  const size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && dot > start) stem.resize(dot);
  if (stem.size() == start) stem += "page";
  return stem;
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
bool ConvertOne(const DriverEntries& driver, const OutputFormatRow& format, const std::string& input,
                const std::string& output, const OutputOptions& options, std::vector<Failure>* failures) {
  if (!options.sidecars) return format.write(driver, {input}, output, options, failures);
  // Each PDF's text beside it.
  OutputOptions beside = options;
  beside.sidecar = output.substr(0, output.size() - strlen(format.extensions[0])) + ".txt";
  return format.write(driver, {input}, output, beside, failures);
}

// An output that stands complete at its name: a regular file (it was renamed there
// only when whole).
bool OutputExists(const std::string& output) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(output, error));
}

std::string FailureText(const std::vector<Failure>& failures) {
  std::string text;
  for (const Failure& failure : failures) {
    if (!text.empty()) text += "; ";
    const VivErrorInfo* info = VivErrorLookup(failure.code);
    text += failure.subject + ": " + failure.message + " (" +
            (info != nullptr ? std::string(info->name) + ", " : std::string()) + std::to_string(failure.code) + ")";
  }
  return text;
}

// The run's state, shared by its jobs and by the summary an interruption prints.
struct Run {
  const DriverEntries* driver;
  const ConvertOptions* options;
  std::vector<WalkedInput> inputs;
  std::vector<std::string> outputs;
  std::vector<Failure> refused;  // an output that must not be written: its reason
  Manifest manifest;
  Progress* progress = nullptr;
  std::atomic<size_t> next{0};
  std::atomic<uint32_t> converted{0};
  std::atomic<uint32_t> skipped{0};
  std::atomic<uint32_t> failed{0};
};

void PrintSummary(const Run& run, const char* ending) {
  printf("converted %u, failed %u, skipped %u%s\n", static_cast<unsigned>(run.converted),
         static_cast<unsigned>(run.failed), static_cast<unsigned>(run.skipped), ending);
}

void SummaryOnInterrupt(void* context, int signal) {
  Run* run = static_cast<Run*>(context);
  run->manifest.Lock().lock();  // no line is left half written
  run->progress->Lock().lock();
  run->progress->Clear();
  PrintSummary(*run, signal == SIGINT ? "; interrupted (SIGINT)" : "; interrupted (SIGTERM)");
}

// One input from start to end, its manifest line written before the next begins.
void ConvertInput(Run* run, size_t i) {
  const ConvertOptions& options = *run->options;
  const WalkedInput& input = run->inputs[i];
  const std::string& output = run->outputs[i];
  ManifestEntry entry;
  entry.input = input.input;
  entry.output = output;
  std::vector<Failure> failures;
  if (run->refused[i].code != 0) {
    failures.push_back(run->refused[i]);
  } else if (options.skipExisting && OutputExists(output)) {
    entry.status = "skipped";
  } else {
    JobRecord job;
    job.wantHashes = run->manifest.IsOpen();
    bool ok = false;
    {
      ActiveJobScope active(&job);
      ok = ConvertOne(*run->driver, *options.format, input.input, output, options.output, &failures) &&
           failures.empty();
    }
    if (job.wantHashes) {
      // The input's digest came from the driver's reads; an input it did not read whole
      // (an image file read by its own library) is hashed from its file.
      if (!job.inputSeen || !job.input.Digest(job.inputSize, &entry.inputSha256)) {
        const std::string local = LocalPath(input.input);
        if (!local.empty() && !HashFile(local, &entry.inputSha256)) entry.inputSha256.clear();
      }
      if (ok) entry.outputSha256 = job.outputSha256;
    }
    entry.pageKnown = job.pageKnown;
    entry.width = job.width;
    entry.length = job.length;
    entry.codedBytes = job.codedBytes;
    if (!ok) entry.status = "failed";
  }
  if (!failures.empty()) {
    entry.status = "failed";
    entry.output.clear();
    entry.error = FailureText(failures);
  }
  const std::string status = entry.status;
  (status == "converted" ? run->converted : status == "skipped" ? run->skipped : run->failed)++;
  if (run->manifest.IsOpen() && !run->manifest.Write(entry))
    failures.push_back({options.manifest, "cannot write the manifest", ERR_WRITE});
  run->progress->Ended(input.input, output, entry.status, failures);
}

}  // namespace

bool Convert(const DriverEntries& driver, const std::vector<std::string>& names, const ConvertOptions& options) {
  Run run;
  run.driver = &driver;
  run.options = &options;
  std::vector<Failure> failures;
  std::vector<Failure> notes;
  std::vector<WalkedInput> all;
  CollectInputs(names, options.recursive, options.folder, &all, &failures, &notes);
  for (WalkedInput& input : all)
    if (options.shard.count == 1 || ShardOf(input.relative, options.shard.count) == options.shard.index)
      run.inputs.push_back(std::move(input));

  Failure failure;
  if (!options.manifest.empty() && !run.manifest.Open(options.manifest, &failure)) {
    Report(failure);
    return false;
  }

  // Outputs are named, and checked, before any job starts, so that two inputs of one
  // name (as the folder's file system compares names) are told apart at once instead
  // of one replacing the other, and no output is ever one of the inputs. Their folders
  // are made, and cleared of what killed runs of this host left there.
  const size_t count = run.inputs.size();
  run.outputs.resize(count);
  run.refused.resize(count);
  std::vector<std::string> inputNames(count);
  std::vector<std::string> stems(count);
  for (size_t i = 0; i < count; ++i) {
    inputNames[i] = run.inputs[i].input;
    stems[i] = OutputStem(run.inputs[i].relative);
  }
  const InputFiles inputFiles(inputNames);
  const bool caseBlind = HasCaseOnlyPair(stems) && FolderIgnoresCase(options.folder);
  std::map<std::string, size_t> taken;
  std::set<std::string> folders;
  for (size_t i = 0; i < count; ++i) {
    run.outputs[i] = options.folder + "/" + stems[i] + options.format->extensions[0];
    const auto first = taken.emplace(caseBlind ? FoldCase(stems[i]) : stems[i], i);
    if (!first.second) {
      Fail(&run.refused[i], inputNames[i], ERR_CREATE,
           "another input (" + inputNames[first.first->second] + ") already writes " +
               run.outputs[first.first->second]);
    } else {
      CheckOutputName(run.outputs[i], options.format->format, inputFiles, &run.refused[i]);
    }
    folders.insert(fs::path(run.outputs[i]).parent_path().string());
  }
  for (const std::string& folder : folders) {
    std::error_code error;
    fs::create_directories(folder, error);
    RemoveOrphanTemporaries(folder);
  }

  Progress progress(options.level, run.inputs.size() + failures.size());
  run.progress = &progress;
  for (const Failure& note : notes) progress.Note(note);
  // Names that could not be walked end as failed inputs of their own.
  for (const Failure& walked : failures) {
    ManifestEntry entry;
    entry.input = walked.subject;
    entry.status = "failed";
    entry.error = FailureText({walked});
    run.failed++;
    if (run.manifest.IsOpen()) run.manifest.Write(entry);
    progress.Ended(walked.subject, "", entry.status, {walked});
  }

  SetInterruptSummary(SummaryOnInterrupt, &run);
  auto work = [&run] {
    for (size_t i = run.next++; i < run.inputs.size(); i = run.next++) ConvertInput(&run, i);
  };
  const uint32_t wanted = options.jobs < count ? options.jobs : static_cast<uint32_t>(count);
  const uint32_t jobs = JobsTheLimitAllows(wanted);
  std::vector<std::thread> threads;
  for (uint32_t j = 1; j < jobs; ++j) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  SetInterruptSummary(nullptr, nullptr);
  {
    std::lock_guard<std::mutex> hold(progress.Lock());
    progress.Clear();
  }
  PrintSummary(run, "");
  return run.failed == 0;
}

bool IsFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

namespace {

// What convert's parse fills in.
struct ConvertState {
  ConvertOptions converting;
  std::vector<std::string> files;
  std::string target;
  std::string shard;
  bool quiet = false;
  bool verbose = false;
};

int RunConvert(const CLI::App& command, ConvertState* state) {
  ConvertOptions& converting = state->converting;
  if (state->quiet && state->verbose) return Usage(command, "-q and -v exclude each other");
  if (!state->shard.empty()) {
    const std::string wrong = ParseShard(state->shard, &converting.shard);
    if (!wrong.empty()) return Usage(command, wrong.c_str());
  }
  converting.level = state->quiet ? Progress::QUIET : state->verbose ? Progress::VERBOSE : Progress::NORMAL;
  converting.format = FormatNamed(state->target);
  if (converting.output.ocr && !converting.format->documentInfo) return Usage(command, "--ocr needs --to pdf");
  if (const int status = PrepareRecognition(command, converting.output, "", {})) return status;
  const DriverEntries* driver = Driver();
  if (driver == nullptr) return EXIT_FAILED;
  if (!IsFolder(converting.folder)) {
    Failure failure;
    Fail(&failure, converting.folder, ERR_NOT_FOUND, "the output folder does not exist");
    Report(failure);
    return EXIT_FAILED;
  }
  return Convert(*driver, state->files, converting) ? EXIT_OK : EXIT_FAILED;
}

CommandRun SetupConvert(CLI::App* command, std::string* usage) {
  auto state = std::make_shared<ConvertState>();
  ConvertOptions& converting = state->converting;
  converting.jobs = DefaultJobs();
  std::vector<std::string> targets;
  for (const OutputFormatRow& format : OUTPUT_FORMATS)
    if (Writes(format)) targets.push_back(format.name);
  std::string names;
  for (const std::string& target : targets) names += (names.empty() ? "" : "|") + target;
  *usage = "cmptool convert --to " + names +
           (HaveCodecs() ? " -o DIR [-j N] [-r] [--skip-existing] [--manifest FILE] [--shard K/N] [-q|-v] [--verify] "
                           "[--dpi N] [--keep-fill-order] [--title T] [--author A] [--subject S] [--keywords K] "
                           "[--ocr [--lang L[+L2]] [--sidecar]] IN..."
                         : " -o DIR [-j N] [-r] [--skip-existing] [--manifest FILE] [--shard K/N] [-q|-v] [--dpi N] "
                           "[--title T] [--author A] [--subject S] [--keywords K] IN...");
  command->add_option("--to", state->target, "what to write")
      ->required()
      ->type_name("FORMAT")
      ->check(CLI::IsMember(targets).description(""));
  command->add_option("-o,--output", converting.folder, "the folder the outputs go to")->required()->type_name("DIR");
  // The default is this machine's, so the help (and the manual page made from it)
  // states its rule rather than a number.
  command->add_option("-j,--jobs", converting.jobs,
                      "jobs at once, 1 to 1024; by default one per CPU this process may use (fewer when open "
                      "files are scarce)")
      ->type_name("N")
      ->check(CLI::Range(1, 1024).description(""));
  command->add_flag("-r,--recursive", converting.recursive,
                    "walk the folders given for their *.cmp pages (any case), depth first in name order; each "
                    "output goes to the same relative place under -o. Links are followed only inside the "
                    "folder walked; a link out of it and a loop are told and not walked");
  command->add_flag("--skip-existing", converting.skipExisting,
                    "skip an input whose output is there: outputs are renamed into place only when complete, so "
                    "a run resumed after a crash or a kill converts each page once in all");
  command->add_option("--manifest", converting.manifest,
                      "append one JSON line per input as it ends: input, output, inputSha256, outputSha256 "
                      "(SHA-256 of the bytes as read and as written), width, length, codedBytes, status "
                      "(converted, skipped, failed), error")
      ->type_name("FILE");
  command->add_option("--shard", state->shard,
                      "convert only the inputs of shard K of N (1 <= K <= N): those whose relative path (inside "
                      "the folder walked, else the file name) has a SHA-256 whose first 8 bytes, big-endian, are "
                      "K - 1 modulo N. The same on every machine and version; N runs make the whole")
      ->type_name("K/N");
  command->add_flag("-q,--quiet", state->quiet, "no progress bar and no notes; failures are still told");
  command->add_flag("-v,--verbose", state->verbose, "a line per input on standard error: converted, skipped or failed");
  if (HaveCodecs())
    command->add_flag("--keep-fill-order", converting.output.keepFillOrder, "TIFF outputs: keep FillOrder 2");
  AddDpi(command, &converting.output);
  AddDocumentInfo(command, &converting.output, true);
  AddVerify(command, &converting.output);
  command->add_option("IN", state->files, "the pages, and with -r folders of pages")->required()->type_name("");
  command->footer(
      "On a terminal a progress bar with pages per second and the time left goes to standard error; standard "
      "output holds only the summary (converted N, failed N, skipped N). SIGINT or SIGTERM removes every "
      "temporary file, prints the summary so far and exits 130 or 143; temporaries a killed run left "
      "(.NAME.part-PID-N@HOST) are removed by a later run on the same host once their process is gone.");
  return [command, state] { return RunConvert(*command, state.get()); };
}

}  // namespace

Command ConvertCommand() {
  return {"convert", "one output per input in a folder, several jobs at once; folder trees, resume, manifests, shards",
          SetupConvert};
}
