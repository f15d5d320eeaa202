/* The host of docs/host-guide.md written in C (C99 and later), as host_example.cpp is
 * in C++: binds the driver, reads the page of a .CMP file, writes its coded bytes (in
 * the bit order other readers of the written layout expect) to a new .CMP file, and
 * shows the documents' I/O going through a table of its own. It prints what
 * host_example prints.
 *
 *   c_host INPUT.cmp OUTPUT.cmp
 *
 * It compiles against the public headers alone (<vivere/vivere.h>) and links the
 * host's tag library. Built in this project it finds the driver beside itself; built
 * against an installed tree, the build names the driver's path in VIVERE_DRIVER. */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200112L /* readlink, in strict C */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <vivere/vivere.h>

/* ---- Binding the driver ------------------------------------------------------------ */

/* The entry table TevIFSetup fills; the driver stays loaded while the program runs.
 * An entry is called cast to its type (the Fn types of vivere.h). */
static VivProc Entries[CMP_ENTRY_COUNT];

/* The driver's full path into path: VIVERE_DRIVER when the build names it (a host
 * built against an installed tree), else the file of that name in the running
 * program's own folder. */
static int DriverPath(const char* name, char* path, size_t size) {
#if defined(VIVERE_DRIVER)
  (void)name;
  if (strlen(VIVERE_DRIVER) >= size) return 0;
  strcpy(path, VIVERE_DRIVER);
  return 1;
#else
#if defined(_WIN32)
  const DWORD length = GetModuleFileNameA(NULL, path, (DWORD)size);
  const long got = length < size ? (long)length : -1;
#else
  const long got = (long)readlink("/proc/self/exe", path, size);
#endif
  size_t folder;
  if (got <= 0 || (size_t)got >= size) return 0;
  path[got] = 0;
  folder = strlen(path);
  while (folder > 0 && path[folder - 1] != '/' && path[folder - 1] != '\\') --folder;
  if (folder == 0 || folder + strlen(name) >= size) return 0;
  strcpy(path + folder, name);
  return 1;
#endif
}

/* Loads the driver by its full path, so that no search of other folders (the current
 * one included) can bring in another file of its name, and fills the entry table. */
static int BindDriver(void) {
  TevIFSetupFn setup = NULL;
  uint32_t word = 0;
  char driver[4096];
#if defined(_WIN32)
  HMODULE module = DriverPath("VIVERE.dll", driver, sizeof driver) ? LoadLibraryA(driver) : NULL;
  FARPROC found = module != NULL ? GetProcAddress(module, "TevIFSetup") : NULL;
  setup = (TevIFSetupFn)(void (*)(void))found;
#else
  void* module = DriverPath("VIVERE.so", driver, sizeof driver) ? dlopen(driver, RTLD_NOW) : NULL;
  void* found = module != NULL ? dlsym(module, "TevIFSetup") : NULL;
  /* ISO C has no cast between object and function pointers: copy the bits. */
  memcpy(&setup, &found, sizeof setup);
#endif
  return setup != NULL && setup(&word, Entries) == 0 && word == CMP_SETUP_WORD;
}

/* ---- A table of the host's: the driver's own, with every call counted --------------- */

typedef struct IOCounts {
  uint32_t creates, opens, seeks, reads, writes, closes;
  uint32_t bytesRead, bytesWritten;
} IOCounts;

static IOFns DriverIO; /* the table a new document starts with */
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
  int32_t read;
  ++Counts.reads;
  read = DriverIO.Read(handle, buffer, count);
  if (read > 0) Counts.bytesRead += (uint32_t)read;
  return read;
}

static int32_t VIV_API CountedWrite(FileHandle handle, const void* bytes, uint32_t count) {
  int32_t result;
  ++Counts.writes;
  result = DriverIO.Write(handle, bytes, count);
  if (result >= 0) Counts.bytesWritten += count;
  return result;
}

static int32_t VIV_API CountedClose(FileHandle handle) {
  ++Counts.closes;
  return DriverIO.Close(handle);
}

/* Gives the document the counting table, built on the table it has, and starts the
 * counts again. Must come before VivEreDocOpen: the open's handle is the table's. */
static void UseCountingIO(CmpDoc* doc) {
  IOFns counted;
  const IOCounts none = {0, 0, 0, 0, 0, 0, 0, 0};
  ((VivEreIOFnsFn)Entries[SLOT_GET_IOFNS])(doc, &DriverIO);
  counted = DriverIO;
  counted.Create = CountedCreate;
  counted.Open = CountedOpen;
  counted.Seek = CountedSeek;
  counted.Read = CountedRead;
  counted.Write = CountedWrite;
  counted.Close = CountedClose;
  ((VivEreSetIOFnsFn)Entries[SLOT_SET_IOFNS])(doc, &counted);
  Counts = none;
}

static void PrintCounts(void) {
  printf("  I/O: %u open, %u create, %u seek, %u read (%u bytes), %u write (%u bytes), %u close\n",
         (unsigned)Counts.opens, (unsigned)Counts.creates, (unsigned)Counts.seeks,
         (unsigned)Counts.reads, (unsigned)Counts.bytesRead, (unsigned)Counts.writes,
         (unsigned)Counts.bytesWritten, (unsigned)Counts.closes);
}

/* ---- Documents ---------------------------------------------------------------------- */

/* The file name at the end of a path, so that what is printed does not depend on the
 * folder. */
static const char* BaseName(const char* path) {
  const char* base = path;
  const char* at;
  for (at = path; *at != 0; ++at)
    if (*at == '/' || *at == '\\') base = at + 1;
  return base;
}

/* Prints a failed entry's code with its name and meaning; returns 1, the exit status. */
static int Report(const char* what, int32_t code) {
  const VivErrorInfo* info = VivErrorLookup(code);
  if (info != NULL) printf("%s: %s (%d) %s\n", what, info->name, (int)code, info->text);
  else printf("%s: error %d\n", what, (int)code);
  return 1;
}

/* A new document whose tags name the file and the open mode. */
static int32_t NewDocument(const char* path, uint32_t openMode, CmpDoc** doc) {
  TagList tags;
  const int32_t made = ((VivEreNewFn)Entries[SLOT_NEW])(doc);
  if (made != 0) return made;
  tags = ((VivEreTagsFn)Entries[SLOT_DOC_TAGS])(*doc);
  TagSetData(TagListFind(tags, TAG_FILE_NAME), 0, TYPE_ASCII, 0, path);
  TagSetValue(TagListFind(tags, TAG_OPEN_MODE), openMode);
  return 0;
}

/* The value of a page tag; 0 when the page lacks it. */
static uint32_t PageValue(CmpPage* page, uint32_t number) {
  uint32_t value = 0;
  TagGetValue(TagListFind(((VivEreTagsFn)Entries[SLOT_PAGE_TAGS])(page), number), &value);
  return value;
}

/* A document on the file at path with the counting I/O table, opened with openMode,
 * and its page opened with pageFlags. On failure the page is null and the document,
 * if it was made, is the caller's to free. */
static int32_t OpenPage(const char* path, uint32_t openMode, uint32_t pageFlags, CmpDoc** doc,
                        CmpPage** page) {
  int32_t result = NewDocument(path, openMode, doc);
  if (result != 0) return result;
  UseCountingIO(*doc);
  result = ((VivEreDocFn)Entries[SLOT_DOC_OPEN])(*doc);
  if (result == 0) result = ((VivErePageOpenFn)Entries[SLOT_PAGE_OPEN])(*doc, page, 1, pageFlags);
  return result;
}

/* Coded bytes, grown as a page is read. */
typedef struct Bytes {
  uint8_t* data;
  uint32_t size, room;
} Bytes;

static int Append(Bytes* bytes, const uint8_t* more, uint32_t count) {
  if (bytes->size + count > bytes->room) {
    const uint32_t room = (bytes->size + count) * 2;
    uint8_t* grown = (uint8_t*)realloc(bytes->data, room);
    if (grown == NULL) return 0;
    bytes->data = grown;
    bytes->room = room;
  }
  memcpy(bytes->data + bytes->size, more, count);
  bytes->size += count;
  return 1;
}

/* Reads the page of the .CMP file at path: its size and all its coded bytes. */
static int ReadPage(const char* path, uint32_t* width, uint32_t* length, Bytes* data) {
  CmpDoc* doc = NULL;
  CmpPage* page = NULL;
  /* Read access, and a missing file is an error: no OPEN_CREATE. */
  const int32_t result = OpenPage(path, 0, 0, &doc, &page);
  int status = result != 0 ? Report(BaseName(path), result) : 0;
  if (result == 0) {
    uint8_t block[4096];
    *width = PageValue(page, TAG_IMAGE_WIDTH);
    *length = PageValue(page, TAG_IMAGE_LENGTH);
    for (;;) {
      const int32_t got = ((VivErePageReadFn)Entries[SLOT_PAGE_READ])(page, block, sizeof block);
      if (got < 0) {
        /* The end of the data, once every byte has been handed out, is no failure. */
        const int32_t code = ((VivEreDocFn)Entries[SLOT_ERROR])(doc);
        if (code != ERR_END_OF_DATA) status = Report(BaseName(path), code);
        break;
      }
      if (!Append(data, block, (uint32_t)got)) {
        status = Report(BaseName(path), ERR_NO_MEMORY);
        break;
      }
      if ((uint32_t)got < sizeof block) break;
    }
    ((VivErePageFn)Entries[SLOT_PAGE_CLOSE])(page);
  }
  ((VivEreDocFn)Entries[SLOT_FREE])(doc); /* closes the file and frees the tags; null: nothing */
  return status;
}

/* Reverses the bit order of every byte. A page read from a .CMP file is FillOrder 2
 * (first pel in the lowest bit); readers of the written layout take Group 4 data
 * first pel in the highest bit. No decoding is needed, only a table. */
static void ReverseBits(Bytes* data) {
  uint8_t table[256];
  uint32_t value, at;
  for (value = 0; value < 256; ++value) {
    uint32_t reversed = 0, bit;
    for (bit = 0; bit < 8; ++bit)
      if (value & (1u << bit)) reversed |= 0x80u >> bit;
    table[value] = (uint8_t)reversed;
  }
  for (at = 0; at < data->size; ++at) data->data[at] = table[data->data[at]];
}

/* Writes a .CMP file at path: the written header, then the coded bytes of data. */
static int WritePage(const char* path, uint32_t width, uint32_t length, const Bytes* data) {
  CmpDoc* doc = NULL;
  CmpPage* page = NULL;
  /* Create the file at once, replacing one that is there; page flag 1 selects writing. */
  const int32_t result = OpenPage(path, OPEN_CREATE | OPEN_NO_EXISTING, 1, &doc, &page);
  int status = result != 0 ? Report(BaseName(path), result) : 0;
  if (result == 0) {
    /* The page's size goes into the written header at the first write. */
    TagList tags = ((VivEreTagsFn)Entries[SLOT_PAGE_TAGS])(page);
    TagSetValue(TagListFind(tags, TAG_IMAGE_WIDTH), width);
    TagSetValue(TagListFind(tags, TAG_IMAGE_LENGTH), length);
    {
      VivErePageWriteFn write = (VivErePageWriteFn)Entries[SLOT_PAGE_WRITE];
      /* Any split of the bytes into writes gives the same file. */
      const uint32_t half = data->size / 2;
      if (write(page, data->data, half) < 0 || write(page, data->data + half, data->size - half) < 0)
        status = Report(BaseName(path), ((VivEreDocFn)Entries[SLOT_ERROR])(doc));
    }
    ((VivErePageFn)Entries[SLOT_PAGE_CLOSE])(page);
  }
  ((VivEreDocFn)Entries[SLOT_FREE])(doc);
  return status;
}

int main(int argc, char** argv) {
  char name[256] = {0}; /* VivEreGetName's buffer has no size: room for any name */
  char missing[4096];
  uint32_t width = 0, length = 0;
  Bytes data = {NULL, 0, 0}, again = {NULL, 0, 0};
  int status = 0;
  if (argc != 3 || strlen(argv[2]) + sizeof ".missing" > sizeof missing) {
    fprintf(stderr, "usage: c_host INPUT.cmp OUTPUT.cmp\n");
    return 2;
  }
  if (!BindDriver()) {
    fprintf(stderr, "c_host: the driver cannot be loaded\n");
    return 3;
  }
  ((VivEreGetNameFn)Entries[SLOT_GET_NAME])(name);
  printf("driver bound: %u entries, format \"%s\"\n", (unsigned)CMP_ENTRY_COUNT, name);

  if (ReadPage(argv[1], &width, &length, &data) != 0) status = 1;
  if (status == 0) {
    printf("read %s: %u x %u pels, %u coded bytes\n", BaseName(argv[1]), (unsigned)width,
           (unsigned)length, (unsigned)data.size);
    PrintCounts();
    ReverseBits(&data);
    if (WritePage(argv[2], width, length, &data) != 0) status = 1;
  }
  if (status == 0) {
    printf("wrote %s: %u x %u pels, %u-byte header and %u coded bytes\n", BaseName(argv[2]),
           (unsigned)width, (unsigned)length, (unsigned)CMP_WRITTEN_HEADER_SIZE,
           (unsigned)data.size);
    PrintCounts();
    /* The driver reads only files with the 16-byte header: what it wrote is refused. */
    ReadPage(argv[2], &width, &length, &again);
    /* Without OPEN_CREATE a missing file is an error, and nothing is created. */
    strcpy(missing, argv[2]);
    strcat(missing, ".missing");
    ReadPage(missing, &width, &length, &again);
  }
  free(data.data);
  free(again.data);
  return status;
}
