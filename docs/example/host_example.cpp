// A host of the VIVERE driver, as docs/host-guide.md walks through it: binds the
// driver, reads the page of a .CMP file, writes its coded bytes (in the bit order
// other readers of the written layout expect) to a new .CMP file, and shows the
// documents' I/O going through a table of its own.
//
//   host_example INPUT.cmp OUTPUT.cmp
//
// It compiles against the public headers alone (<vivere/vivere.h>) and links the
// host's tag library. Built in this project it finds the driver beside itself; built
// against an installed tree, the build names the driver's path in VIVERE_DRIVER
// (example/CMakeLists.txt). c_host.c is the same program in C.
#include <stdio.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <vivere/vivere.h>

// ---- Binding the driver -------------------------------------------------------------

// The entry table TevIFSetup fills; the driver stays loaded while the program runs.
static VivProc Entries[CMP_ENTRY_COUNT];

// An entry of the table, cast to its type (the Fn types of vivere.h).
template <typename Fn>
static Fn Entry(uint32_t slot) {
  return reinterpret_cast<Fn>(Entries[slot]);
}

// The driver's full path: VIVERE_DRIVER when the build names it (a host built against
// an installed tree, whose package tells where the driver is), else the file of that
// name in the running program's own folder; empty when it is not known.
static std::string DriverPath(const char* name) {
#if defined(VIVERE_DRIVER)
  (void)name;
  return VIVERE_DRIVER;
#else
  char path[4096] = {};
#if defined(_WIN32)
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return std::string();
#else
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return std::string();
#endif
  const std::string program(path, static_cast<size_t>(length));
  const size_t folder = program.find_last_of("/\\");
  if (folder == std::string::npos) return std::string();
  return program.substr(0, folder + 1) + name;
#endif
}

// Loads the driver by its full path, so that no search of other folders (the current
// one included) can bring in another file of its name, and fills the entry table.
static bool BindDriver() {
#if defined(_WIN32)
  const std::string driver = DriverPath("VIVERE.dll");
  HMODULE module = driver.empty() ? nullptr : LoadLibraryA(driver.c_str());
  FARPROC found = module != nullptr ? GetProcAddress(module, "TevIFSetup") : nullptr;
  // Through the one function pointer type every other converts to.
  TevIFSetupFn setup = reinterpret_cast<TevIFSetupFn>(reinterpret_cast<void (*)(void)>(found));
#else
  const std::string driver = DriverPath("VIVERE.so");
  void* module = driver.empty() ? nullptr : dlopen(driver.c_str(), RTLD_NOW);
  void* found = module != nullptr ? dlsym(module, "TevIFSetup") : nullptr;
  TevIFSetupFn setup = reinterpret_cast<TevIFSetupFn>(found);
#endif
  uint32_t word = 0;
  return setup != nullptr && setup(&word, Entries) == 0 && word == CMP_SETUP_WORD;
}

// ---- A table of the host's: the driver's own, with every call counted ---------------

struct IOCounts {
  uint32_t creates, opens, seeks, reads, writes, closes;
  uint32_t bytesRead, bytesWritten;
};

static IOFns DriverIO;  // the table a new document starts with
static IOCounts Counts;

static FileHandle VIV_API CountedCreate(const char* name, uint32_t modArg, uint32_t third,
                                        uint32_t fourth, uint32_t mode) {
  ++Counts.creates;
  return DriverIO.Create(name, modArg, third, fourth, mode);
}

static FileHandle VIV_API CountedOpen(const char* name, uint32_t modArg, uint32_t third,
                                      const char* baseUrl, uint32_t mode) {
  ++Counts.opens;
  return DriverIO.Open(name, modArg, third, baseUrl, mode);
}

static int32_t VIV_API CountedSeek(FileHandle handle, int32_t offset, uint32_t origin) {
  ++Counts.seeks;
  return DriverIO.Seek(handle, offset, origin);
}

static int32_t VIV_API CountedRead(FileHandle handle, void* buffer, uint32_t count) {
  ++Counts.reads;
  const int32_t read = DriverIO.Read(handle, buffer, count);
  if (read > 0) Counts.bytesRead += static_cast<uint32_t>(read);
  return read;
}

static int32_t VIV_API CountedWrite(FileHandle handle, const void* bytes, uint32_t count) {
  ++Counts.writes;
  const int32_t result = DriverIO.Write(handle, bytes, count);
  if (result >= 0) Counts.bytesWritten += count;
  return result;
}

static int32_t VIV_API CountedClose(FileHandle handle) {
  ++Counts.closes;
  return DriverIO.Close(handle);
}

// Gives the document the counting table, built on the table it has, and starts the
// counts again. Must come before VivEreDocOpen: the open's handle is the table's.
static void UseCountingIO(CmpDoc* doc) {
  Entry<VivEreIOFnsFn>(SLOT_GET_IOFNS)(doc, &DriverIO);
  IOFns counted = DriverIO;
  counted.Create = CountedCreate;
  counted.Open = CountedOpen;
  counted.Seek = CountedSeek;
  counted.Read = CountedRead;
  counted.Write = CountedWrite;
  counted.Close = CountedClose;
  Entry<VivEreSetIOFnsFn>(SLOT_SET_IOFNS)(doc, &counted);
  Counts = IOCounts{};
}

static void PrintCounts() {
  printf("  I/O: %u open, %u create, %u seek, %u read (%u bytes), %u write (%u bytes), %u close\n",
         Counts.opens, Counts.creates, Counts.seeks, Counts.reads, Counts.bytesRead, Counts.writes,
         Counts.bytesWritten, Counts.closes);
}

// ---- Documents ----------------------------------------------------------------------

// The file name at the end of a path, so that what is printed does not depend on the
// folder.
static const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* at = path; *at != 0; ++at)
    if (*at == '/' || *at == '\\') base = at + 1;
  return base;
}

// Prints a failed entry's code with its name and meaning; returns 1, the exit status.
static int Report(const char* what, int32_t code) {
  const VivErrorInfo* info = VivErrorLookup(code);
  if (info != nullptr) printf("%s: %s (%d) %s\n", what, info->name, code, info->text);
  else printf("%s: error %d\n", what, code);
  return 1;
}

// A new document whose tags name the file and the open mode.
static int32_t NewDocument(const char* path, uint32_t openMode, CmpDoc** doc) {
  const int32_t made = Entry<VivEreNewFn>(SLOT_NEW)(doc);
  if (made != 0) return made;
  TagList tags = Entry<VivEreTagsFn>(SLOT_DOC_TAGS)(*doc);
  TagSetData(TagListFind(tags, TAG_FILE_NAME), 0, TYPE_ASCII, 0, path);
  TagSetValue(TagListFind(tags, TAG_OPEN_MODE), openMode);
  return 0;
}

// The value of a page tag; 0 when the page lacks it.
static uint32_t PageValue(CmpPage* page, uint32_t number) {
  uint32_t value = 0;
  TagGetValue(TagListFind(Entry<VivEreTagsFn>(SLOT_PAGE_TAGS)(page), number), &value);
  return value;
}

// A document on the file at path with the counting I/O table, opened with openMode,
// and its page opened with pageFlags. On failure the page is null and the document,
// if it was made, is the caller's to free.
static int32_t OpenPage(const char* path, uint32_t openMode, uint32_t pageFlags, CmpDoc** doc,
                        CmpPage** page) {
  int32_t result = NewDocument(path, openMode, doc);
  if (result != 0) return result;
  UseCountingIO(*doc);
  result = Entry<VivEreDocFn>(SLOT_DOC_OPEN)(*doc);
  if (result == 0) result = Entry<VivErePageOpenFn>(SLOT_PAGE_OPEN)(*doc, page, 1, pageFlags);
  return result;
}

// Reads the page of the .CMP file at path: its size and all its coded bytes.
static int ReadPage(const char* path, uint32_t* width, uint32_t* length, std::vector<uint8_t>* data) {
  CmpDoc* doc = nullptr;
  CmpPage* page = nullptr;
  // Read access, and a missing file is an error: no OPEN_CREATE.
  const int32_t result = OpenPage(path, 0, 0, &doc, &page);
  int status = result != 0 ? Report(BaseName(path), result) : 0;
  if (result == 0) {
    *width = PageValue(page, TAG_IMAGE_WIDTH);
    *length = PageValue(page, TAG_IMAGE_LENGTH);
    uint8_t block[4096];
    for (;;) {
      const int32_t got = Entry<VivErePageReadFn>(SLOT_PAGE_READ)(page, block, sizeof block);
      if (got < 0) {
        // The end of the data, once every byte has been handed out, is no failure.
        const int32_t code = Entry<VivEreDocFn>(SLOT_ERROR)(doc);
        if (code != ERR_END_OF_DATA) status = Report(BaseName(path), code);
        break;
      }
      data->insert(data->end(), block, block + got);
      if (static_cast<uint32_t>(got) < sizeof block) break;
    }
    Entry<VivErePageFn>(SLOT_PAGE_CLOSE)(page);
  }
  Entry<VivEreDocFn>(SLOT_FREE)(doc);  // closes the file and frees the tags; null: nothing
  return status;
}

// Reverses the bit order of every byte. A page read from a .CMP file is FillOrder 2
// (first pel in the lowest bit); readers of the written layout take Group 4 data
// first pel in the highest bit. No decoding is needed, only a table.
static void ReverseBits(std::vector<uint8_t>* data) {
  uint8_t table[256];
  for (uint32_t value = 0; value < 256; ++value) {
    uint32_t reversed = 0;
    for (uint32_t bit = 0; bit < 8; ++bit)
      if (value & (1u << bit)) reversed |= 0x80u >> bit;
    table[value] = static_cast<uint8_t>(reversed);
  }
  for (uint8_t& coded : *data) coded = table[coded];
}

// Writes a .CMP file at path: the written header, then the coded bytes of data.
static int WritePage(const char* path, uint32_t width, uint32_t length,
                     const std::vector<uint8_t>& data) {
  CmpDoc* doc = nullptr;
  CmpPage* page = nullptr;
  // Create the file at once, replacing one that is there; page flag 1 selects writing.
  const int32_t result = OpenPage(path, OPEN_CREATE | OPEN_NO_EXISTING, 1, &doc, &page);
  int status = result != 0 ? Report(BaseName(path), result) : 0;
  if (result == 0) {
    // The page's size goes into the written header at the first write.
    TagList tags = Entry<VivEreTagsFn>(SLOT_PAGE_TAGS)(page);
    TagSetValue(TagListFind(tags, TAG_IMAGE_WIDTH), width);
    TagSetValue(TagListFind(tags, TAG_IMAGE_LENGTH), length);
    // Any split of the bytes into writes gives the same file.
    const uint32_t half = static_cast<uint32_t>(data.size() / 2);
    const uint32_t rest = static_cast<uint32_t>(data.size()) - half;
    auto write = Entry<VivErePageWriteFn>(SLOT_PAGE_WRITE);
    if (write(page, data.data(), half) < 0 || write(page, data.data() + half, rest) < 0)
      status = Report(BaseName(path), Entry<VivEreDocFn>(SLOT_ERROR)(doc));
    Entry<VivErePageFn>(SLOT_PAGE_CLOSE)(page);
  }
  Entry<VivEreDocFn>(SLOT_FREE)(doc);
  return status;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: host_example INPUT.cmp OUTPUT.cmp\n");
    return 2;
  }
  if (!BindDriver()) {
    fprintf(stderr, "host_example: the driver cannot be loaded\n");
    return 3;
  }
  char name[256] = {};  // VivEreGetName's buffer has no size: room for any name
  Entry<VivEreGetNameFn>(SLOT_GET_NAME)(name);
  printf("driver bound: %u entries, format \"%s\"\n", CMP_ENTRY_COUNT, name);

  uint32_t width = 0;
  uint32_t length = 0;
  std::vector<uint8_t> data;
  if (ReadPage(argv[1], &width, &length, &data) != 0) return 1;
  printf("read %s: %u x %u pels, %u coded bytes\n", BaseName(argv[1]), width, length,
         static_cast<uint32_t>(data.size()));
  PrintCounts();

  ReverseBits(&data);
  if (WritePage(argv[2], width, length, data) != 0) return 1;
  printf("wrote %s: %u x %u pels, %u-byte header and %u coded bytes\n", BaseName(argv[2]), width,
         length, CMP_WRITTEN_HEADER_SIZE, static_cast<uint32_t>(data.size()));
  PrintCounts();

  // The driver reads only files with the 16-byte header: what it wrote is refused.
  std::vector<uint8_t> again;
  ReadPage(argv[2], &width, &length, &again);
  // Without OPEN_CREATE a missing file is an error, and nothing is created.
  const std::string missing = std::string(argv[2]) + ".missing";
  ReadPage(missing.c_str(), &width, &length, &again);
  return 0;
}
