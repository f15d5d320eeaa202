// convert: the inputs collected (walked with -r), cut to this run's shard, named under
// the output folder, and converted by several jobs in this one process. Each input
// ends as converted, skipped or failed, told by the progress and written to the
// manifest at once; the summary goes to standard output.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "commands.h"
#include "descriptors.h"
#include "descriptor_io.h"
#include "fs.h"
#include "hooks.h"
#include "job.h"
#include "manifest.h"
#include "memory_limit.h"
#include "output_file.h"
#include "output_formats.h"
#include "progress.h"
#include "run_lock.h"
#include "sha256.h"
#include "shard.h"
#include "system.h"
#include "temporaries.h"
#include "tool.h"
#include "tree_walk.h"
#include "usable_cpus.h"
#include "viv_errors.h"

namespace fs = std::filesystem;

struct ConvertOptions {
  const OutputFormatRow* format = &OUTPUT_FORMATS[OUTPUT_CALS];  // what each input becomes
  std::string folder;        // where the outputs go
  uint32_t jobs = 1;
  bool recursive = false;    // -r: folders given are walked for their .cmp pages
  bool skipExisting = false; // an input whose output is there is skipped
  std::string manifest;      // "" for none
  Shard shard;               // 1/1: every input
  Progress::Level level = Progress::NORMAL;
  OutputOptions output;
};

// Converts inputs as options say, printing the summary on standard output. True when
// no input failed.
bool Convert(const DriverEntries& driver, const std::vector<std::string>& inputs, const ConvertOptions& options);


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

// Open files a job may hold at once (its input, the driver's file, the temporary
// output, a temporary file of libtiff's, a module), and those the process keeps
// besides (standard streams, loaded modules, the driver's own).
enum : uint32_t { FILES_PER_JOB = 6, FILES_KEPT = 24 };

// The jobs the open-file limit allows, the soft limit raised first as far as the hard
// one lets it; said on standard error when fewer than asked.
uint32_t JobsTheLimitAllows(uint32_t jobs) {
  const uint64_t limit = OpenFileLimit();
  if (limit == UINT64_MAX) return jobs;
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

// The folder part of an output's stem ('/'-separated, relative to the output folder).
std::string StemFolder(const std::string& stem) {
  const size_t slash = stem.find_last_of('/');
  return slash == std::string::npos ? "" : stem.substr(0, slash);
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
  std::vector<FolderHandle> trees;  // the input trees walked, held open
  FolderHandle root;                // the output folder, held open
  std::vector<std::string> outputs;
  std::vector<std::string> places;  // each output's folder below root
  std::vector<Failure> refused;  // an output that must not be written: its reason
  Manifest manifest;
  Progress* progress = nullptr;
  std::atomic<size_t> next{0};
  std::atomic<uint32_t> converted{0};
  std::atomic<uint32_t> skipped{0};
  std::atomic<uint32_t> failed{0};
  // Set once the manifest cannot be written: no input starts after it, and the run
  // fails, so that no output stands unrecorded in a run that says all went well.
  std::atomic<bool> manifestFailed{false};
};

void PrintSummary(const Run& run, const char* ending) {
  printf("converted %u, failed %u, skipped %u%s\n", static_cast<unsigned>(run.converted),
         static_cast<unsigned>(run.failed), static_cast<unsigned>(run.skipped), ending);
}

void SummaryOnInterrupt(void* context, int signal) {
  Run* run = static_cast<Run*>(context);
  // No line is left half written, unless its writer is blocked (a pipe no one reads):
  // then the run ends without waiting for it, and a resumed run ends that line.
  const auto wait = std::chrono::milliseconds(300);
  if (run->manifest.IsOpen()) (void)run->manifest.Lock().try_lock_for(wait);
  (void)run->progress->Lock().try_lock_for(wait);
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
  // The output's folder, entered from the output folder one component at a time, so
  // that a link put in its way since it was made is never followed; the output is made
  // in it by its last component.
  FolderHandle place;
  Failure failure;
  uint32_t mode = 0;
  const size_t slash = output.find_last_of('/');
  const std::string leaf = output.substr(slash + 1);
  if (run->refused[i].code != 0) {
    failures.push_back(run->refused[i]);
  } else if (!run->root.Enter(run->places[i], false, &place, &failure)) {
    failures.push_back(failure);
  } else if (options.skipExisting && WhatStandsIn(place, leaf, &mode) > 0) {
    // An output stands complete at its name: it was renamed there only when whole.
    entry.status = "skipped";
    // The digests of what stands, so that an output a killed run put in place before
    // it wrote the output's line is recorded with both: the manifests together then
    // hold every output there is.
    if (run->manifest.IsOpen()) {
      const std::string local = LocalPath(input.input);
      if (!local.empty() && !HashFile(local, &entry.inputSha256)) entry.inputSha256.clear();
      if (!HashFile(output, &entry.outputSha256)) entry.outputSha256.clear();
    }
  } else {
    JobRecord job;
    job.wantHashes = run->manifest.IsOpen();
    bool ok = false;
    // A walked input is opened relative to its tree's folders, and the driver reads
    // what was opened: a link put in its way since the walk is never followed.
    int fd = -1;
    std::unique_ptr<DescriptorLoan> loan;
    if (input.tree != NOT_WALKED) {
      fd = OpenWalkedInput(input, run->trees, &failure);
      if (fd < 0) {
        failures.push_back(failure);
      } else {
        loan = std::make_unique<DescriptorLoan>(fd);
        job.lentFor = input.input;
        job.lentName = loan->Name();
      }
    }
    if (failures.empty()) {
      ActiveJobScope active(&job);
      OutputOptions writing = options.output;
      writing.folder = &place;
      ok = ConvertOne(*run->driver, *options.format, input.input, output, writing, &failures) && failures.empty();
    }
    loan.reset();
    if (job.wantHashes) {
      // The input's digest came from the driver's reads; an input it did not read whole
      // (an image file read by its own library) is hashed from its file, the one opened
      // when the tool opened it.
      if (!job.inputSeen || !job.input.Digest(job.inputSize, &entry.inputSha256)) {
        const std::string local = LocalPath(input.input);
        const bool hashed = fd >= 0 ? HashDescriptor(fd, &entry.inputSha256)
                                    : !local.empty() && input.tree == NOT_WALKED && HashFile(local, &entry.inputSha256);
        if (!hashed) entry.inputSha256.clear();
      }
      if (ok) entry.outputSha256 = job.outputSha256;
    }
    if (fd >= 0) close(fd);
    entry.pageKnown = job.pageKnown;
    entry.width = job.width;
    entry.length = job.length;
    entry.codedBytes = job.codedBytes;
    if (!ok) entry.status = "failed";
    if (ok) TestHoldCommitted(output);
  }
  if (!failures.empty()) {
    entry.status = "failed";
    entry.output.clear();
    entry.error = FailureText(failures);
  }
  const std::string status = entry.status;
  (status == "converted" ? run->converted : status == "skipped" ? run->skipped : run->failed)++;
  Failure unwritten;
  if (run->manifest.IsOpen() && !run->manifest.Write(entry, &unwritten)) {
    // Said once; the inputs not yet started are left for a run that can record them.
    if (!run->manifestFailed.exchange(true)) failures.push_back(unwritten);
    run->next = run->inputs.size();
  }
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
  CollectInputs(names, options.recursive, options.folder, &all, &run.trees, &failures, &notes);
  for (WalkedInput& input : all)
    if (options.shard.count == 1 || ShardOf(input.relative, options.shard.count) == options.shard.index)
      run.inputs.push_back(std::move(input));

  // The folder for this shard, then the manifest, each held until the run ends: a
  // second run of the same pages into the same place is refused.
  Failure failure;
  FolderLock folderLock;
  if (!run.root.Open(options.folder, &failure) || !folderLock.Take(run.root, options.shard.index, options.shard.count, &failure) ||
      (!options.manifest.empty() && !run.manifest.Open(options.manifest, &failure))) {
    Report(failure);
    return false;
  }

  // Outputs are named, and checked, before any job starts, so that two inputs of one
  // name (as the folder's file system compares names) are told apart at once instead
  // of one replacing the other, and no output is ever one of the inputs. Their folders
  // are made, and cleared of what killed runs of this host left there.
  const size_t count = run.inputs.size();
  run.outputs.resize(count);
  run.places.resize(count);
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
  std::map<std::string, Failure> folders;  // each output folder, and why it cannot be made
  for (size_t i = 0; i < count; ++i) {
    run.outputs[i] = options.folder + "/" + stems[i] + options.format->extensions[0];
    run.places[i] = StemFolder(stems[i]);
    const auto first = taken.emplace(caseBlind ? FoldCase(stems[i]) : stems[i], i);
    if (!first.second) {
      Fail(&run.refused[i], inputNames[i], ERR_CREATE,
           "another input (" + inputNames[first.first->second] + ") already writes " +
               run.outputs[first.first->second]);
    } else {
      CheckOutputName(run.outputs[i], options.format->format, inputFiles, &run.refused[i]);
    }
    folders.emplace(run.places[i], Failure());
  }
  // Each folder is made component by component from the output folder's handle: a link
  // in the way, there already or put there while the run makes them, is never followed.
  for (auto& [relative, why] : folders) {
    FolderHandle folder;
    if (run.root.Enter(relative, true, &folder, &why)) RemoveOrphanTemporaries(folder);
  }
  for (size_t i = 0; i < count; ++i) {
    const Failure& why = folders[run.places[i]];
    if (why.code != 0 && run.refused[i].code == 0) run.refused[i] = why;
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
    std::vector<Failure> told = {walked};
    Failure unwritten;
    if (run.manifest.IsOpen() && !run.manifest.Write(entry, &unwritten) && !run.manifestFailed.exchange(true)) {
      told.push_back(unwritten);
      run.next = run.inputs.size();
    }
    progress.Ended(walked.subject, "", entry.status, told);
  }

  SetInterruptSummary(SummaryOnInterrupt, &run);
  auto work = [&run] {
    for (size_t i = run.next++; i < run.inputs.size(); i = run.next++) ConvertInput(&run, i);
  };
  const uint32_t wanted = options.jobs < count ? options.jobs : static_cast<uint32_t>(count);
  uint32_t jobs = JobsTheLimitAllows(wanted);
  if (options.output.ocr) jobs = RecognitionJobsTheMemoryAllows(jobs, options.output.ocrPixels);
  if (options.level == Progress::VERBOSE)
    fprintf(stderr, "cmptool: %zu input%s, %u job%s\n", count, count == 1 ? "" : "s", static_cast<unsigned>(jobs),
            jobs == 1 ? "" : "s");
  std::vector<std::thread> threads;
  for (uint32_t j = 1; j < jobs; ++j) {
    // A thread the system cannot start (a memory or process limit) leaves the run to
    // the jobs that did start.
    try {
      threads.emplace_back(work);
    } catch (const std::system_error& error) {
      std::lock_guard<std::timed_mutex> hold(progress.Lock());
      progress.Clear();
      fprintf(stderr, "cmptool: running %u of %u jobs: the system cannot start more threads (%s)\n",
              static_cast<unsigned>(j), static_cast<unsigned>(jobs), error.what());
      break;
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
  SetInterruptSummary(nullptr, nullptr);
  {
    std::lock_guard<std::timed_mutex> hold(progress.Lock());
    progress.Clear();
  }
  PrintSummary(run, run.manifestFailed ? "; stopped: the manifest cannot be written" : "");
  return run.failed == 0 && !run.manifestFailed;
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
  bool noSync = false;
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
  if (converting.output.ocr && !converting.format->Has(DOCUMENT_INFO)) return Usage(command, "--ocr needs --to pdf");
  if (const int status = CheckCalsDpi(command, *converting.format, converting.output)) return status;
  if (const int status = PrepareRecognition(command, converting.output, "", {})) return status;
  SyncOutputs(!state->noSync);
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
  converting.jobs = UsableCpus(MAX_JOBS);
  std::vector<std::string> targets;
  for (const OutputFormatRow& format : OUTPUT_FORMATS)
    if (Writes(format)) targets.push_back(format.name);
  std::string names;
  for (const std::string& target : targets) names += (names.empty() ? "" : "|") + target;
  *usage = "cmptool convert --to " + names +
           " -o DIR [-j N] [-r] [--skip-existing] [--manifest FILE] [--shard K/N] [-q|-v] [--no-sync] "
           "[--verify] [--dpi N] [--keep-fill-order] [--keep-header] [--title T] [--author A] "
           "[--subject S] [--keywords K] [--pdfa] "
           "[--ocr [--lang L[+L2]] [--ocr-max-pixels N] [--sidecar]] IN...";
  command->add_option("--to", state->target, "what to write")
      ->required()
      ->type_name("FORMAT")
      ->check(CLI::IsMember(targets).description(""));
  command->add_option("-o,--output", converting.folder, "the folder the outputs go to")->required()->type_name("DIR");
  // The default is this machine's, so the help (and the manual page made from it)
  // states its rule rather than a number.
  command
      ->add_option("-j,--jobs", converting.jobs,
                   JOBS_HELP)
      ->type_name("N")
      ->check(WholeNumber(1, MAX_JOBS));
  command->add_flag("-r,--recursive", converting.recursive,
                    "walk the folders given for their *.cmp pages (any case), depth first in name order; each "
                    "output goes to the same relative place under -o. Links are followed only inside the "
                    "folder walked; a link out of it and a loop are told and not walked. No link under -o is "
                    "followed: the outputs behind one fail");
  command->add_flag("--skip-existing", converting.skipExisting,
                    "skip an input whose output is there: outputs are renamed into place only when complete, so "
                    "a run resumed after a crash or a kill converts each page once in all");
  command->add_option("--manifest", converting.manifest,
                      "append one JSON line per input as it ends: input, output, inputSha256, outputSha256 "
                      "(SHA-256 of the bytes as read and as written), width, length, codedBytes, status "
                      "(converted, skipped, failed), error; a skipped input's line holds the digests of its input "
                      "and of the output that stands. Only a regular file or a new name is taken: a link, FIFO or "
                      "device at FILE is refused. The file is locked while the run goes on: a second run with it "
                      "is refused")
      ->type_name("FILE");
  command->add_option("--shard", state->shard,
                      "convert only the inputs of shard K of N (1 <= K <= N): those whose relative path (inside "
                      "the folder walked, else the file name) has a SHA-256 whose first 8 bytes, big-endian, are "
                      "K - 1 modulo N. The same on every machine and version; N runs make the whole")
      ->type_name("K/N");
  command->add_flag("-q,--quiet", state->quiet, "no progress bar and no notes; failures are still told");
  command->add_flag("-v,--verbose", state->verbose,
                    "a line per input on standard error instead of the progress bar: converted, skipped or failed, "
                    "after a line of how many inputs and jobs");
  command->add_flag("--no-sync", state->noSync,
                    "leave outputs to the system's cache (tmpfs, scratch): by default each output's data is put "
                    "on disk before it takes its name and its folder after, so that after a power cut a name "
                    "never holds less than its page and a resumed run redoes only what did not stand");
  command->add_flag("--keep-fill-order", converting.output.keepFillOrder, "TIFF outputs: keep FillOrder 2");
  AddDpi(command, &converting.output);
  AddKeepHeader(command, &converting.output);
  AddDocumentInfo(command, &converting.output, true);
  AddVerify(command, &converting.output);
  command->add_option("IN", state->files, "the pages, and with -r folders of pages")->required()->type_name("");
  command->footer(
      "On a terminal a progress bar with pages per second and the time left goes to standard error; standard "
      "output holds only the summary (converted N, failed N, skipped N). SIGINT or SIGTERM removes every "
      "temporary file, prints the summary so far and exits 130 or 143; temporaries a killed run left "
      "(.NAME.part-PID-N@HOST) are removed by a later run on the same host once their process is gone. The run "
      "ends within a second of the signal, even when its manifest cannot be written (a pipe no one reads). "
      "While it goes on it holds DIR/.cmptool-run.lock (.cmptool-run-K-of-N.lock with --shard K/N, removed "
      "when it ends): a second "
      "run into the same folder with the same shard, or with none after none, is refused and told which run "
      "holds it; runs with different N whose shards overlap are the user's choice. A manifest that cannot be "
      "written stops the run with exit 1.");
  return [command, state] { return RunConvert(*command, state.get()); };
}

}  // namespace

Command ConvertCommand() {
  return {"convert", "one output per input in a folder, several jobs at once; folder trees, resume, manifests, shards",
          SetupConvert};
}
