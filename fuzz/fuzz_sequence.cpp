// Fuzz target: sequences of document operations with injected I/O faults, checked
// against a small model of what each must return. The input picks the document's
// file (none, a valid page, a file too short), then steps: open with one of the open
// modes, page open for reading or writing (flags 1, 2 and 4 write; 0, 8 and 0x10 do
// not), reads, writes, resets, direct tag data reads, page close, document close.
// Any step may first plan that its nth Create, Open, Close, Write, Read or Seek fail
// with an error code or read short. What the model holds:
// - an open never changes a file that exists, unless its mode asks to replace it;
// - every byte a read hands out is the file's byte at the page's place; the place
//   moves only by what was handed out; the end of the data gives ERR_END_OF_DATA;
// - a page opened for writing hands out nothing but what the read buffer still holds
//   of the reading page closed before it (the file's bytes from where that page
//   stopped to the end of its block, never a header a failed open refused) and the
//   file's own bytes where its writes have got to;
// - after a failed reset, reads give -1 with ERR_BAD_FORMAT until a reset succeeds;
// - a write that succeeds puts the header (first) and then exactly its bytes in
//   place; one that fails moves nothing, so the next lands where it would have;
// - a direct tag data read gives the file's bytes there and leaves the page's place;
// - a document close returns what the file's close returned and keeps no file open.
// Without a fault in a step, what can succeed does.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_host.h"

namespace {

const char DOC_NAME[] = "doc.cmp";
constexpr uint32_t MAX_STEPS = 64;

// The run's I/O, for the steps.
FuzzIO* RunIO = nullptr;

std::vector<uint8_t> File() { return FuzzFile(DOC_NAME); }
bool FileExists() { return FuzzFileExists(DOC_NAME); }

bool HeaderValid(const std::vector<uint8_t>& file) {
  if (file.size() < CMP_HEADER_SIZE) return false;
  const uint32_t width = file[12] | (file[13] << 8);
  const uint32_t length = file[14] | (file[15] << 8);
  return file[0] == 16 && file[1] == 0 && width >= 1 && width <= CMP_MAX_DIMENSION && length >= 1 &&
         length <= CMP_MAX_DIMENSION;
}

std::vector<uint8_t> Pattern(uint32_t seed, size_t count) {
  std::vector<uint8_t> bytes(count);
  uint32_t state = 2463534242u ^ (seed * 0x9E3779B9u);
  for (uint8_t& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state);
  }
  return bytes;
}

// The written header of an upright page of the given size (the writing set's
// defaults are 2544 by 0; a reset that read a header sets the file's).
std::string Header(uint32_t width, uint32_t length) {
  char sizes[40];
  snprintf(sizes, sizeof sizes, "rpelcnt: %06u,%06u", static_cast<unsigned>(width), static_cast<unsigned>(length));
  auto record = [](const std::string& text) { return text + std::string(128 - text.size(), ' '); };
  std::string header;
  for (const char* text : {"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
                           "srcgph: NONE", "doccls: NONE", "rtype: 1", "rorient: 000,000",
                           static_cast<const char*>(sizes),
                           "", "notes: NONE", "", "", "", "", ""})
    header += record(text);
  return header;
}

uint32_t TagValueOf(TagList list, uint32_t number) {
  uint32_t value = 0;
  TagGetValue(TagListFind(list, number), &value);
  return value;
}

struct Model {
  CmpDoc* doc = nullptr;
  bool opened = false;       // the last open succeeded and its file is still held
  CmpPage* page = nullptr;
  bool writing = false;      // the page was opened for writing
  bool readsFile = false;    // it reads the file: opened for reading, or reset
  // Reading: the data bytes handed out since the page's open or last good reset.
  uint32_t readPlace = 0;
  bool readKnown = false;    // false after a fault left the place unknown
  bool resetFailed = false;
  // Writing: where the next write lands, and whether the header goes first.
  uint32_t writePlace = 0;
  bool headerFirst = true;
  bool writeKnown = true;
  // What the document's read buffer still holds of the reading page closed last: the
  // file as that page read it, and the file offset of the next byte it would have
  // handed out. Empty when the buffer holds nothing; not known after a fault.
  std::vector<uint8_t> carryFile;
  uint32_t carryAt = 0;
  bool carryKnown = true;
};

void CarryNothing(Model* m) {
  m->carryFile.clear();
  m->carryAt = 0;
  m->carryKnown = true;
}

bool HoldsFile() { return RunIO->OpenHandles() == 1; }

// FUZZ_TRACE set: each step's call and result on standard error, to read a finding.
void Trace(const char* step, int32_t result, int32_t extra = 0) {
  static const bool on = getenv("FUZZ_TRACE") != nullptr;
  if (!on) return;
  fprintf(stderr, "%-9s -> %6d (%d)  file %s %zu bytes, fault %s %s code %d\n", step, result, extra,
          FileExists() ? "yes" : "no", File().size(),
          RunIO->Fired() ? "FIRED" : (RunIO->Armed() ? "armed" : "-"), IOOpName(RunIO->PlannedOp()),
          RunIO->PlannedCode());
}

// Plans a fault for the step when the input asks; the plan ends with the step.
void PlanFault(FuzzInput* in) {
  static const IOOp FAULT_OPS[] = {IO_CREATE, IO_OPEN, IO_CLOSE, IO_WRITE, IO_READ, IO_SEEK};
  static const int32_t FAULT_CODES[] = {0, ERR_READ, ERR_SEEK, ERR_OPEN, ERR_CLOSE, ERR_WRITE, ERR_DISK_FULL,
                                   ERR_SYSTEM};
  const IOOp op = FAULT_OPS[in->Byte() % 6];
  const uint32_t nth = 1 + in->Byte() % 3;
  int32_t code = FAULT_CODES[in->Byte() % 8];
  const uint32_t shortCount = in->Byte() % 64;
  if (code == 0 && op != IO_READ) code = ERR_SYSTEM;
  RunIO->Plan(op, nth, code, shortCount);
}

void StepOpen(Model* m, FuzzInput* in) {
  const DriverEntries& e = FuzzDriver();
  static const uint32_t OPEN_MODES[] = {0x10002, 0x2, 0x0, 0x30002, 0x10012, 0x20000};
  const uint32_t mode = OPEN_MODES[in->Byte() % 6];
  TagSetValue(TagListFind(e.Tags(m->doc), TAG_OPEN_MODE), mode);
  const bool existed = FileExists();
  const std::vector<uint8_t> before = File();
  const bool held = HoldsFile();
  const int32_t result = e.Open(m->doc);
  const bool fired = RunIO->Fired();
  Trace("open", result, static_cast<int32_t>(mode));
  if (held) FUZZ_CHECK(result == ERR_OPEN);  // the file it holds is never lost
  FUZZ_CHECK(RunIO->OpenHandles() <= 1);
  // An open that may not replace a file leaves an existing one as it was.
  if (existed && (mode & OPEN_NO_EXISTING) == 0) FUZZ_CHECK(FileExists() && File() == before);
  if (result != 0) FUZZ_CHECK(result < 0 && e.Error(m->doc) == result);
  if (!held) {
    m->opened = result == 0;
    CarryNothing(m);  // an open starts with nothing buffered
  }
  if (!held && !fired && existed && (mode & OPEN_NO_EXISTING) == 0) {
    // An existing file opens; only its header decides whether it is taken.
    FUZZ_CHECK(HoldsFile());
    FUZZ_CHECK(result == (HeaderValid(before) ? 0 : ERR_BAD_FORMAT));
  }
  if (!held && !fired && !existed && (mode & OPEN_CREATE) != 0) FUZZ_CHECK(result == 0 && FileExists());
}

void StepPageOpen(Model* m, FuzzInput* in) {
  const DriverEntries& e = FuzzDriver();
  static const uint32_t PAGE_FLAGS[] = {0, 1, 2, 4, 8, 0x10};
  const uint32_t flags = PAGE_FLAGS[in->Byte() % 6];
  const bool writing = flags == 1 || flags == 2 || flags == 4;
  if (m->page != nullptr) return;
  const bool held = HoldsFile();
  CmpPage* page = nullptr;
  const int32_t result = e.PageOpen(m->doc, &page, 1, flags);
  const bool fired = RunIO->Fired();
  Trace("pageopen", result, static_cast<int32_t>(flags));
  if (result != 0) {
    FUZZ_CHECK(result < 0 && page == nullptr);
    // What a refused reading page read is no page data: the buffer holds nothing.
    if (!writing) CarryNothing(m);
    // Without a fault, a page opens on any file it can read a header from, or for writing.
    if (held && m->opened && !fired) FUZZ_CHECK(!writing && !HeaderValid(File()));
    return;
  }
  FUZZ_CHECK(page != nullptr && held);
  m->page = page;
  m->writing = writing;
  m->readsFile = !m->writing;
  m->resetFailed = false;
  if (m->writing) {
    m->writePlace = 0;
    m->headerFirst = true;
    m->writeKnown = true;
    return;
  }
  FUZZ_CHECK(HeaderValid(File()));
  const std::vector<uint8_t>& file = File();
  FUZZ_CHECK(TagValueOf(e.PageTags(page), TAG_IMAGE_WIDTH) == static_cast<uint32_t>(file[12] | (file[13] << 8)));
  FUZZ_CHECK(TagValueOf(e.PageTags(page), TAG_IMAGE_LENGTH) == static_cast<uint32_t>(file[14] | (file[15] << 8)));
  m->readPlace = 0;
  m->readKnown = !fired;
}

// True when bytes are the file's own at the place a page opened for writing has got
// to with its writes (its next fill comes from there).
bool FromWritePlace(const Model* m, const uint8_t* bytes, size_t count) {
  if (count == 0) return true;
  const std::vector<uint8_t> file = File();
  return !m->headerFirst && m->writeKnown && m->writePlace + count <= file.size() &&
         memcmp(bytes, file.data() + m->writePlace, count) == 0;
}

// A read of a page opened for writing: the buffer may still hold the rest of the block
// the reading page closed before it took in (bytes from carryAt to the block's end),
// or nothing; what comes after is the file's at the write place. True when every byte
// came from what the buffer held, so that nothing was filled.
bool CheckWritingPageRead(Model* m, const uint8_t* out, int32_t got, bool fired) {
  if (got == -1 || got == 0 || !m->carryKnown) {
    // A read that fails has spent the buffer; one of nothing may have filled it.
    if (got == -1 && !fired) CarryNothing(m);
    else m->carryKnown = false;
    return false;
  }
  const size_t count = static_cast<size_t>(got);
  const size_t at = m->carryAt;
  const size_t size = m->carryFile.size();
  const size_t blockEnd = at >= size ? at : std::min(size, (at / CMP_READ_BUFFER_SIZE + 1) * CMP_READ_BUFFER_SIZE);
  bool matched = false;
  bool withinCarry = false;
  for (const size_t held : {blockEnd - at, size_t{0}}) {
    const size_t carried = std::min(held, count);
    if (carried != 0 && memcmp(out, m->carryFile.data() + at, carried) != 0) continue;
    if (!FromWritePlace(m, out + carried, count - carried)) continue;
    matched = true;
    withinCarry = carried == count;
    break;
  }
  FUZZ_CHECK(matched);
  if (withinCarry) m->carryAt += static_cast<uint32_t>(count);
  else m->carryKnown = false;
  return withinCarry;
}

void StepRead(Model* m, FuzzInput* in) {
  const DriverEntries& e = FuzzDriver();
  const uint32_t count = in->Word16() % 20000;
  if (m->page == nullptr) return;
  std::vector<uint8_t> out(count + 1, 0xA5);
  const int32_t got = e.PageRead(m->page, out.data(), count);
  const bool fired = RunIO->Fired();
  Trace("read", got, static_cast<int32_t>(count));
  FUZZ_CHECK(got >= -1 && got <= static_cast<int32_t>(count));
  FUZZ_CHECK(out[count] == 0xA5);
  if (got == -1) FUZZ_CHECK(e.Error(m->doc) < 0);
  if (m->resetFailed) {
    // After a failed reset nothing is handed out until a reset succeeds.
    FUZZ_CHECK(got == -1 && e.Error(m->doc) == ERR_BAD_FORMAT);
    return;
  }
  if (!m->readsFile) {
    // A read that fills the buffer from the page's place moves the place past that
    // block, a read of 0 bytes included: a write after it lands there. A page whose
    // header is still to be written has no data to fill from, and stays at the start.
    const bool filled = !CheckWritingPageRead(m, out.data(), got, fired);
    if (filled && !m->headerFirst) m->writeKnown = false;
    return;
  }
  // A page opened for writing and reset reads the file; its writes then land where
  // the reads left the file.
  if (m->writing) m->writeKnown = false;
  if (!m->readKnown) return;
  const std::vector<uint8_t>& file = File();
  const uint32_t total = static_cast<uint32_t>(file.size() - CMP_HEADER_SIZE);
  const uint32_t left = total - m->readPlace;
  if (got == -1) {
    if (fired) {
      m->readKnown = false;
      return;
    }
    FUZZ_CHECK(left == 0 && e.Error(m->doc) == ERR_END_OF_DATA);
    return;
  }
  const uint32_t expect = count < left ? count : left;
  if (!fired) FUZZ_CHECK(left != 0 && got == static_cast<int32_t>(expect));
  FUZZ_CHECK(static_cast<uint32_t>(got) <= left);
  FUZZ_CHECK(memcmp(out.data(), file.data() + CMP_HEADER_SIZE + m->readPlace, static_cast<size_t>(got)) == 0);
  m->readPlace += static_cast<uint32_t>(got);
}

void StepWrite(Model* m, FuzzInput* in, const uint8_t* data) {
  const DriverEntries& e = FuzzDriver();
  uint32_t count = in->Word16() % 9000;
  const size_t left = in->size - in->at;
  if (count > left) count = static_cast<uint32_t>(left);
  const uint8_t* bytes = data + in->at;
  in->at += count;
  if (m->page == nullptr || !m->writing) return;
  const bool held = HoldsFile();
  // A write page that was reset reads the file; a write then lands where the reads
  // left the file, which the model does not follow.
  if (m->readsFile) {
    m->readKnown = false;
    m->writeKnown = false;
    m->headerFirst = false;
  }
  const int32_t put = e.PageWrite(m->page, bytes, count);
  const bool fired = RunIO->Fired();
  Trace("write", put, static_cast<int32_t>(count));
  if (put != static_cast<int32_t>(count)) {
    FUZZ_CHECK(put == -1 && e.Error(m->doc) < 0);
    FUZZ_CHECK(fired || !held);
    return;
  }
  FUZZ_CHECK(held);
  if (m->headerFirst) {
    const std::string header = Header(TagValueOf(e.PageTags(m->page), TAG_IMAGE_WIDTH),
                                      TagValueOf(e.PageTags(m->page), TAG_IMAGE_LENGTH));
    const std::vector<uint8_t> file = File();
    FUZZ_CHECK(file.size() >= header.size() && memcmp(file.data(), header.data(), header.size()) == 0);
    m->writePlace = CMP_WRITTEN_HEADER_SIZE;
    m->headerFirst = false;
  }
  if (m->writeKnown) {
    const std::vector<uint8_t> file = File();
    FUZZ_CHECK(file.size() >= m->writePlace + count);
    FUZZ_CHECK(count == 0 || memcmp(file.data() + m->writePlace, bytes, count) == 0);
  }
  m->writePlace += count;
}

void StepReset(Model* m) {
  const DriverEntries& e = FuzzDriver();
  if (m->page == nullptr) return;
  const int32_t result = e.PageReset(m->page);
  const bool fired = RunIO->Fired();
  Trace("reset", result);
  if (m->writing) {
    // After a failed reset the next write starts the file again, header first.
    m->writePlace = 0;
    m->headerFirst = true;
    m->writeKnown = true;
    m->readsFile = false;
  }
  if (result != 0) {
    FUZZ_CHECK(result < 0);
    m->resetFailed = true;
    if (!fired && HoldsFile() && m->opened && !m->writing) FUZZ_CHECK(!HeaderValid(File()));
    return;
  }
  FUZZ_CHECK(HeaderValid(File()));
  m->resetFailed = false;
  m->readsFile = true;
  m->readPlace = 0;
  m->readKnown = !fired;
  if (m->writing) {
    m->writeKnown = false;
    m->headerFirst = false;
  }
}

void StepTagRead(Model* m, FuzzInput* in) {
  const DriverEntries& e = FuzzDriver();
  const uint32_t value = in->Word16();
  const uint32_t first = in->Byte() % 64;
  const uint32_t count = in->Byte() % 48;
  if (m->page == nullptr || !HoldsFile()) return;
  const Tag tag = TagCreate(TAG_IMAGE_WIDTH + 0x1000, TYPE_LONG, TAG_FLAG_DATA_IN_FILE);
  FUZZ_CHECK(tag != 0 && TagListAdd(e.PageTags(m->page), tag) == 0);
  TagSetValue(tag, value);
  uint8_t out[64];
  memset(out, 0xA5, sizeof out);
  const int32_t result = e.PageGetData(m->page, tag, first, TYPE_LONG, count, out);
  const bool fired = RunIO->Fired();
  Trace("tagread", result, static_cast<int32_t>(count));
  for (uint32_t i = count; i < sizeof out; ++i) FUZZ_CHECK(out[i] == 0xA5);
  if (fired) return;
  const std::vector<uint8_t>& file = File();
  const uint64_t at = static_cast<uint64_t>(value) + first;
  if (count == 0 || at + count <= file.size()) {
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(count == 0 || memcmp(out, file.data() + at, count) == 0);
  } else {
    FUZZ_CHECK(result == ERR_SHORT_READ);
  }
}

// A page close: what the buffer still holds of a reading page stays there for the
// page opened next.
void StepPageClose(Model* m) {
  if (m->page == nullptr) return;
  FUZZ_CHECK(FuzzDriver().PageClose(m->page) == 0);
  m->page = nullptr;
  if (m->resetFailed) {
    CarryNothing(m);
  } else if (m->readsFile) {
    m->carryKnown = m->readKnown;
    m->carryFile = File();
    m->carryAt = CMP_HEADER_SIZE + m->readPlace;
  }
}

void StepDocClose(Model* m) {
  const DriverEntries& e = FuzzDriver();
  const bool held = HoldsFile();
  const int32_t result = e.Close(m->doc);
  Trace("docclose", result);
  const bool closeFailed = RunIO->Fired() && RunIO->PlannedOp() == IO_CLOSE;
  FUZZ_CHECK(RunIO->OpenHandles() == 0);
  m->opened = false;
  // A failed close is reported with its code; the file is given up all the same.
  FUZZ_CHECK(result == (held && closeFailed ? RunIO->PlannedCode() : 0));
  m->page = nullptr;
  CarryNothing(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const DriverEntries& e = FuzzDriver();
  FuzzInput in{data, size};

  Model m;
  FUZZ_CHECK(e.New(&m.doc) == 0 && m.doc != nullptr);
  FUZZ_CHECK(TagSetData(TagListFind(e.Tags(m.doc), TAG_FILE_NAME), 0, TYPE_ASCII, 0, DOC_NAME) == 0);
  FuzzIO io(m.doc);
  RunIO = &io;

  // The document's file before the first step.
  const uint8_t kind = in.Byte() % 4;
  if (kind == 1 || kind == 3) {
    const uint32_t width = 1 + in.Word16() % CMP_MAX_DIMENSION;
    const uint32_t length = 1 + in.Word16() % CMP_MAX_DIMENSION;
    const uint32_t bytes = in.Word16() % (kind == 1 ? 20000u : 60000u);
    std::vector<uint8_t> file = {16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(width),
                                 static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(length),
                                 static_cast<uint8_t>(length >> 8)};
    const std::vector<uint8_t> body = Pattern(width, bytes);
    file.insert(file.end(), body.begin(), body.end());
    MemoryIOPut(DOC_NAME, file);
  } else if (kind == 2) {
    MemoryIOPut(DOC_NAME, Pattern(7, in.Byte() % CMP_HEADER_SIZE));
  }

  for (uint32_t step = 0; step < MAX_STEPS && !in.Done(); ++step) {
    const uint8_t op = in.Byte();
    if (op & 0x80) PlanFault(&in);
    switch ((op & 0x7F) % 9) {
      case 0: StepOpen(&m, &in); break;
      case 1: StepPageOpen(&m, &in); break;
      case 2: StepRead(&m, &in); break;
      case 3: StepWrite(&m, &in, data); break;
      case 4: StepReset(&m); break;
      case 5: StepTagRead(&m, &in); break;
      case 6: StepPageClose(&m); break;
      case 7: StepDocClose(&m); break;
      case 8:
        StepDocClose(&m);
        StepOpen(&m, &in);
        break;
    }
    io.Plan(IO_OPEN, 0, 0);
  }
  io.Plan(IO_OPEN, 0, 0);
  FUZZ_CHECK(e.Close(m.doc) == 0);
  FUZZ_CHECK(io.OpenHandles() == 0);
  FUZZ_CHECK(e.Free(m.doc) == 0);
  RunIO = nullptr;
  return 0;
}
