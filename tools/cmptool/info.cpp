// info: a page's properties as the driver's tags give them, as text or as one JSON
// object per input.
#include <stdio.h>

#include <nlohmann/json.hpp>

#include "client/document.h"
#include "commands.h"

namespace {

// Prints input's properties; false with failure set when it cannot be read.
bool PrintInfo(const DriverEntries& driver, const std::string& input, bool json, Failure* failure) {
  std::string name;
  if (!DriverName(input, &name, failure)) return false;
  DriverDocument document(driver);
  const int32_t result = document.OpenRead(name.c_str());
  if (result != 0) return FailOpen(failure, input, result);
  // The coded bytes are counted as they are read: what a reader of the page gets.
  uint64_t coded = 0;
  static thread_local uint8_t block[BLOCK_SIZE];
  for (;;) {
    uint32_t got = 0;
    const int32_t read = document.Read(block, sizeof block, &got);
    if (read != 0) return Fail(failure, input, read);
    if (got == 0) break;
    coded += got;
  }
  const uint32_t width = document.PageValue(TAG_IMAGE_WIDTH);
  const uint32_t length = document.PageValue(TAG_IMAGE_LENGTH);
  const uint32_t compression = document.PageValue(TAG_COMPRESSION);
  const uint32_t fillOrder = document.PageValue(TAG_FILL_ORDER);
  const uint32_t bits = document.PageValue(TAG_BITS_PER_SAMPLE);
  const uint32_t samples = document.PageValue(TAG_SAMPLES_PER_PIXEL);
  const uint32_t photometric = document.PageValue(TAG_PHOTOMETRIC);
  const std::string shown = Redacted(input, json ? NAME_STORED : NAME_PRINTED);
  if (json) {
    nlohmann::ordered_json object = {
        {"file", shown},          {"width", width},     {"length", length},
        {"compression", compression}, {"fillOrder", fillOrder}, {"bitsPerSample", bits},
        {"samplesPerPixel", samples}, {"photometric", photometric}, {"codedBytes", coded},
    };
    // A name that is not UTF-8 is written with its bad bytes replaced (U+FFFD), and
    // says so, since JSON holds only Unicode text.
    if (!IsUtf8(shown)) object["fileNameNotUtf8"] = true;
    printf("%s\n", object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    printf("file: %s\n", shown.c_str());
    printf("width: %u\n", width);
    printf("length: %u\n", length);
    printf("compression: %u%s\n", compression, compression == 4 ? " (CCITT Group 4)" : "");
    printf("fill order: %u\n", fillOrder);
    printf("bits per sample: %u\n", bits);
    printf("samples per pixel: %u\n", samples);
    printf("photometric: %u%s\n", photometric, photometric == 0 ? " (min-is-white)" : "");
    printf("coded bytes: %llu\n", static_cast<unsigned long long>(coded));
    printf("resolution: none held by a .CMP page; outputs take --dpi (300 unless given)\n");
  }
  // Each input's lines reach the file or pipe before the next input is read.
  fflush(stdout);
  return true;
}

}  // namespace

Command InfoCommand() {
  return {"info", "print each page's properties as the driver's tags give them",
          [](CLI::App* command, std::string* usage) -> CommandRun {
            *usage = "cmptool info [--json] IN...";
            auto files = std::make_shared<std::vector<std::string>>();
            auto json = std::make_shared<bool>(false);
            command->add_option("IN", *files, "the pages")->required()->type_name("");
            command->add_flag("--json", *json, "one JSON object per input (JSON Lines)");
            return [files, json] {
              const DriverEntries* driver = Driver();
              if (driver == nullptr) return static_cast<int>(EXIT_FAILED);
              bool allRead = true;
              for (const std::string& input : *files) {
                Failure failure;
                if (!PrintInfo(*driver, input, *json, &failure)) {
                  fflush(stdout);
                  Report(failure);
                  allRead = false;
                }
              }
              return static_cast<int>(allRead ? EXIT_OK : EXIT_FAILED);
            };
          }};
}
