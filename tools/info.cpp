// info: a page's properties as the driver's tags give them, as text or as one JSON
// object per input.
#include <stdio.h>

#include <nlohmann/json.hpp>

#include "client/document.h"
#include "info.h"

// Turns input into a name the driver can open, reads the whole page through a DriverDocument to
// count its coded bytes, then fetches the tag values and prints them as text or as one JSON line.
// Printing starts only after the last read has succeeded, so an input that fails midway puts
// nothing on standard output and is reported through failure alone.
bool PrintInfo(const DriverEntries& driver, const std::string& input, bool json, Failure* failure) {
  std::string name;
  if (!DriverName(input, &name, failure)) return false;
  DriverDocument document(driver);
  const int32_t result = document.OpenRead(name.c_str());
  if (result != 0) return Fail(failure, input, result);
  // The coded bytes are counted as they are read: what a reader of the page gets.
  uint64_t coded = 0;
  // One block per thread keeps the buffer off the stack and lets jobs run side by side; its
  // contents are never looked at, only the counts.
  static thread_local uint8_t block[BLOCK_SIZE];
  for (;;) {
    uint32_t got = 0;
    const int32_t read = document.Read(block, sizeof block, &got);
    if (read != 0) return Fail(failure, input, read);
    // A read that succeeds with no bytes marks the end of the data; errors have already returned
    // above.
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
  if (json) {
    // The ordered type keeps the keys in the order written here, where plain nlohmann::json would
    // sort them by name.
    const nlohmann::ordered_json object = {
        {"file", input},          {"width", width},     {"length", length},
        {"compression", compression}, {"fillOrder", fillOrder}, {"bitsPerSample", bits},
        {"samplesPerPixel", samples}, {"photometric", photometric}, {"codedBytes", coded},
    };
    printf("%s\n", object.dump().c_str());
  } else {
    printf("file: %s\n", input.c_str());
    printf("width: %u\n", width);
    printf("length: %u\n", length);
    printf("compression: %u%s\n", compression, compression == 4 ? " (CCITT Group 4)" : "");
    printf("fill order: %u\n", fillOrder);
    printf("bits per sample: %u\n", bits);
    printf("samples per pixel: %u\n", samples);
    printf("photometric: %u%s\n", photometric, photometric == 0 ? " (min-is-white)" : "");
    // uint64_t is unsigned long on some platforms, so the cast makes the argument match %llu.
    printf("coded bytes: %llu\n", static_cast<unsigned long long>(coded));
  }
  return true;
}
