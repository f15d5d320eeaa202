// cmptool: a host for the .CMP driver. It loads the driver module, binds it through
// TevIFSetup and works only through the entry table, as an imaging toolkit would.
//
//   cmptool info FILE            the page's properties
//   cmptool to-tiff FILE OUT     the coded bytes wrapped, unchanged, in a Group 4 TIFF
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "viv_win.h"
#include "vivere.h"

namespace {

enum ExitCode { EXIT_OK = 0, EXIT_USAGE = 2, EXIT_DRIVER = 3, EXIT_DOCUMENT = 4, EXIT_OUTPUT = 5 };

struct Driver {
  HMODULE module = nullptr;
  VivProc table[CMP_ENTRY_COUNT] = {};
  template <typename Fn>
  Fn At(uint32_t slot) const {
    return reinterpret_cast<Fn>(table[slot]);
  }
};

std::string ModuleDirectory() {
  char path[MAX_PATH + 1] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  while (length > 0 && path[length - 1] != '/' && path[length - 1] != '\\') --length;
  return std::string(path, length);
}

bool LoadDriver(Driver* driver) {
#if defined(_WIN32)
  const std::string path = ModuleDirectory() + "VIVERE.dll";
#else
  const std::string path = ModuleDirectory() + "VIVERE.so";
#endif
  driver->module = LoadLibraryA(path.c_str());
  if (driver->module == nullptr) {
    fprintf(stderr, "cmptool: cannot load the driver %s (system error %u)\n", path.c_str(),
            static_cast<unsigned>(GetLastError()));
    return false;
  }
  auto setup = ProcAs<TevIFSetupFn>(GetProcAddress(driver->module, "TevIFSetup"));
  uint32_t word = 0;
  if (setup == nullptr || setup(&word, driver->table) != 0) {
    fprintf(stderr, "cmptool: %s has no usable TevIFSetup\n", path.c_str());
    return false;
  }
  return true;
}

void Explain(const char* what, int32_t code) {
  const VivErrorInfo* info = VivErrorLookup(code);
  if (info != nullptr) {
    fprintf(stderr, "cmptool: %s: %s (%s, %d)\n", what, info->text, info->name, code);
  } else {
    fprintf(stderr, "cmptool: %s: error %d\n", what, code);
  }
}

// An open document with its page, read from start to end.
struct Page {
  const Driver& driver;
  CmpDoc* doc = nullptr;
  CmpPage* page = nullptr;
  explicit Page(const Driver& d) : driver(d) {}
  ~Page() {
    if (doc != nullptr) driver.At<VivEreDocFn>(SLOT_FREE)(doc);
  }
  bool Open(const std::string& name) {
    int32_t code = driver.At<VivEreNewFn>(SLOT_NEW)(&doc);
    if (code != 0) {
      Explain("cannot create a document", code);
      return false;
    }
    TagList tags = driver.At<VivEreTagsFn>(SLOT_DOC_TAGS)(doc);
    TagSetData(TagListFind(tags, TAG_FILE_NAME), 0, TYPE_ASCII, 0, name.c_str());
    TagSetValue(TagListFind(tags, TAG_OPEN_MODE), 0);  // read only, never create
    code = driver.At<VivEreDocFn>(SLOT_DOC_OPEN)(doc);
    if (code != 0) {
      Explain(name.c_str(), code);
      return false;
    }
    code = driver.At<VivErePageOpenFn>(SLOT_PAGE_OPEN)(doc, &page, 1, 0);
    if (code != 0) {
      Explain(name.c_str(), code);
      return false;
    }
    return true;
  }
  uint32_t Tag(uint32_t number) const {
    uint32_t value = 0;
    TagGetValue(TagListFind(driver.At<VivEreTagsFn>(SLOT_PAGE_TAGS)(page), number), &value);
    return value;
  }
  bool ReadAll(std::vector<uint8_t>* data) {
    auto read = driver.At<VivErePageReadFn>(SLOT_PAGE_READ);
    uint8_t block[65536];
    for (;;) {
      const int32_t got = read(page, block, sizeof block);
      if (got < 0) {
        const int32_t code = driver.At<VivEreDocFn>(SLOT_ERROR)(doc);
        if (code == ERR_END_OF_DATA) return true;
        Explain("reading the page", code);
        return false;
      }
      data->insert(data->end(), block, block + got);
      if (static_cast<uint32_t>(got) < sizeof block) return true;
    }
  }
};

int Info(const Driver& driver, const std::string& name) {
  Page page(driver);
  std::vector<uint8_t> data;
  if (!page.Open(name) || !page.ReadAll(&data)) return EXIT_DOCUMENT;
  printf("file: %s\n", name.c_str());
  printf("width: %u\n", page.Tag(TAG_IMAGE_WIDTH));
  printf("length: %u\n", page.Tag(TAG_IMAGE_LENGTH));
  printf("compression: %u (CCITT Group 4)\n", page.Tag(TAG_COMPRESSION));
  printf("fill order: %u\n", page.Tag(TAG_FILL_ORDER));
  printf("bits per sample: %u\n", page.Tag(TAG_BITS_PER_SAMPLE));
  printf("photometric: %u\n", page.Tag(TAG_PHOTOMETRIC));
  printf("coded bytes: %zu\n", data.size());
  return EXIT_OK;
}

void Put16(std::vector<uint8_t>* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// A little-endian TIFF of one strip holding the coded bytes as they are.
std::vector<uint8_t> WrapTiff(uint32_t width, uint32_t length, uint32_t fillOrder,
                              const std::vector<uint8_t>& data) {
  const struct {
    uint16_t tag;
    uint16_t type;
    uint32_t value;
  } entries[] = {
      {256, 4, width}, {257, 4, length},    {258, 3, 1},      {259, 3, 4},
      {262, 3, 0},     {266, 3, fillOrder}, {273, 4, 0},      {277, 3, 1},
      {278, 4, length}, {279, 4, static_cast<uint32_t>(data.size())},
  };
  const uint32_t count = sizeof entries / sizeof entries[0];
  const uint32_t dataOffset = 8 + 2 + 12 * count + 4;
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  Put32(&out, 8);
  Put16(&out, count);
  for (const auto& entry : entries) {
    Put16(&out, entry.tag);
    Put16(&out, entry.type);
    Put32(&out, 1);
    const uint32_t value = entry.tag == 273 ? dataOffset : entry.value;
    if (entry.type == 3) {
      Put16(&out, value);
      Put16(&out, 0);
    } else {
      Put32(&out, value);
    }
  }
  Put32(&out, 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

int ToTiff(const Driver& driver, const std::string& name, const std::string& output) {
  Page page(driver);
  std::vector<uint8_t> data;
  if (!page.Open(name) || !page.ReadAll(&data)) return EXIT_DOCUMENT;
  const std::vector<uint8_t> tiff =
      WrapTiff(page.Tag(TAG_IMAGE_WIDTH), page.Tag(TAG_IMAGE_LENGTH), page.Tag(TAG_FILL_ORDER), data);
  FILE* out = fopen(output.c_str(), "wb");
  if (out == nullptr || fwrite(tiff.data(), 1, tiff.size(), out) != tiff.size()) {
    fprintf(stderr, "cmptool: cannot write %s\n", output.c_str());
    if (out != nullptr) fclose(out);
    return EXIT_OUTPUT;
  }
  if (fclose(out) != 0) {
    fprintf(stderr, "cmptool: cannot write %s\n", output.c_str());
    return EXIT_OUTPUT;
  }
  printf("wrote %s: %u x %u, %zu coded bytes\n", output.c_str(), page.Tag(TAG_IMAGE_WIDTH),
         page.Tag(TAG_IMAGE_LENGTH), data.size());
  return EXIT_OK;
}

int Usage(FILE* to, int code) {
  fprintf(to,
          "usage: cmptool info FILE          print the page's properties\n"
          "       cmptool to-tiff FILE OUT   wrap the coded bytes, unchanged, in a Group 4 TIFF\n"
          "FILE is a path, a file:// name or a mem:// name.\n");
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0))
    return Usage(stdout, EXIT_OK);
  const bool info = argc == 3 && strcmp(argv[1], "info") == 0;
  const bool toTiff = argc == 4 && strcmp(argv[1], "to-tiff") == 0;
  if (!info && !toTiff) return Usage(stderr, EXIT_USAGE);
  Driver driver;
  if (!LoadDriver(&driver)) return EXIT_DRIVER;
  return info ? Info(driver, argv[2]) : ToTiff(driver, argv[2], argv[3]);
}
