/* A host of the VIVERE driver written in C (C99 and later): binds the driver, reads
 * the page of a .CMP file through the driver's own I/O table, and names the error of a
 * file that is missing.
 *
 *   c_host INPUT.cmp
 *
 * It compiles against the public headers alone (<vivere/...>) and links the host's tag and localization
 * libraries. */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200112L /* readlink, in strict C */
#endif
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <vivere/loclib.h>
#include <vivere/vivere.h>

static VivProc Entries[CMP_ENTRY_COUNT];

/* The driver's full path into path: VIVERE_DRIVER when the build names it (a host
 * built against an installed tree), else the file beside the program. Loaded by its
 * full path, no search of other folders can bring in another file of its name. */
static int DriverPath(char* path, size_t size) {
#if defined(VIVERE_DRIVER)
  if (strlen(VIVERE_DRIVER) >= size) return 0;
  strcpy(path, VIVERE_DRIVER);
  return 1;
#else
#if defined(_WIN32)
  const char* name = "VIVERE.dll";
  const DWORD length = GetModuleFileNameA(NULL, path, (DWORD)size);
  const long got = length < size ? (long)length : -1;
#else
  const char* name = "VIVERE.so";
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

static int BindDriver(void) {
  TevIFSetupFn setup = NULL;
  uint32_t word = 0;
  char driver[4096];
  if (!DriverPath(driver, sizeof driver)) return 0;
  {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(driver);
    FARPROC found = module != NULL ? GetProcAddress(module, "TevIFSetup") : NULL;
#else
    void* module = dlopen(driver, RTLD_NOW);
    void* found = module != NULL ? dlsym(module, "TevIFSetup") : NULL;
#endif
    /* ISO C has no cast between object and function pointers: copy the bits. */
    memcpy(&setup, &found, sizeof setup);
  }
  return setup != NULL && setup(&word, Entries) == 0 && word == CMP_SETUP_WORD;
}

static int32_t Report(const char* name, int32_t code) {
  const VivErrorInfo* info = VivErrorLookup(code);
  printf("%s: %s (%d)\n", name, info != NULL ? info->name : "?", (int)code);
  return code;
}

/* Opens the document on path for reading and its one page. */
static int32_t OpenPage(const char* path, CmpDoc** doc, CmpPage** page) {
  int32_t result = ((VivEreNewFn)Entries[SLOT_NEW])(doc);
  TagList tags;
  if (result != 0) return result;
  tags = ((VivEreTagsFn)Entries[SLOT_DOC_TAGS])(*doc);
  TagSetData(TagListFind(tags, TAG_FILE_NAME), 0, TYPE_ASCII, 0, path);
  TagSetValue(TagListFind(tags, TAG_OPEN_MODE), 0);
  result = ((VivEreDocFn)Entries[SLOT_DOC_OPEN])(*doc);
  if (result == 0) result = ((VivErePageOpenFn)Entries[SLOT_PAGE_OPEN])(*doc, page, 1, 0);
  return result;
}

static int32_t ReadPage(const char* path) {
  CmpDoc* doc = NULL;
  CmpPage* page = NULL;
  uint32_t width = 0, length = 0, total = 0;
  uint8_t block[4096];
  int32_t result = OpenPage(path, &doc, &page);
  if (result == 0) {
    TagList tags = ((VivEreTagsFn)Entries[SLOT_PAGE_TAGS])(page);
    TagGetValue(TagListFind(tags, TAG_IMAGE_WIDTH), &width);
    TagGetValue(TagListFind(tags, TAG_IMAGE_LENGTH), &length);
    for (;;) {
      const int32_t got = ((VivErePageReadFn)Entries[SLOT_PAGE_READ])(page, block, sizeof block);
      if (got < 0) {
        const int32_t code = ((VivEreDocFn)Entries[SLOT_ERROR])(doc);
        if (code != ERR_END_OF_DATA) result = code;
        break;
      }
      total += (uint32_t)got;
      if ((uint32_t)got < sizeof block) break;
    }
  }
  if (result == 0) printf("read: %u x %u pels, %u coded bytes\n", width, length, total);
  if (doc != NULL) ((VivEreDocFn)Entries[SLOT_FREE])(doc);
  return result;
}

int main(int argc, char** argv) {
  char name[256];
  char missing[4096];
  int32_t result;
  if (argc != 2 || strlen(argv[1]) + 9 > sizeof missing) {
    fprintf(stderr, "usage: c_host INPUT.cmp\n");
    return 2;
  }
  if (!BindDriver()) {
    fprintf(stderr, "c_host: the driver cannot be loaded and bound\n");
    return 1;
  }
  /* The name and its zero: the length the localization library gives, plus one. */
  if (LocTextLength("DEVAZIZ Files (*.CMP)") + 1 > sizeof name) return 1;
  ((VivEreGetNameFn)Entries[SLOT_GET_NAME])(name);
  printf("format: %s, I/O table version %u\n", name, (unsigned)IOFNS_VERSION);
  result = ReadPage(argv[1]);
  if (result != 0) return Report(argv[1], result) != 0;
  strcpy(missing, argv[1]);
  strcat(missing, ".missing");
  Report("missing", ReadPage(missing));
  return 0;
}
