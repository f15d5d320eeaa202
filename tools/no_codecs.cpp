// The build without codec libraries (Win32): TIFF and PNG outputs and TIFF and PNG
// inputs are not here, and say so.
#include <string.h>

#include "ocr_pages.h"
#include "stdio_file.h"
#include "tool.h"
#include "verify.h"
#include "viv_errors.h"

namespace {

// Answers for the image, OCR and verification calls when the codec libraries are absent. The
// writers, OCR calls and checks refuse at once, ending their message with this shared text, and
// leave their inputs and outputs untouched. Only OpenImagePage looks at its input, so that other
// kinds of file are not refused as images.
const char NATIVE_ONLY[] = "needs the native build of cmptool (libtiff, libpng)";

bool IsImageFile(const std::string& input) {
  const std::string path = LocalPath(input);
  // An empty path (standard input or a URL) and anything but a regular file give a null handle, so
  // neither is opened here and the answer is false.
  const StdioFile file(path.empty() || !IsRegularFile(path) ? nullptr : fopen(path.c_str(), "rb"));
  if (file == nullptr) return false;
  uint8_t magic[4] = {};
  const size_t got = fread(magic, 1, sizeof magic, file.get());
  // TIFF's two byte orders and the first four bytes of PNG's signature. The TIFF marks contain a
  // zero byte, hence memcmp with a length; a file under four bytes matches none.
  return got == 4 && (memcmp(magic, "II*\0", 4) == 0 || memcmp(magic, "MM\0*", 4) == 0 ||
                      memcmp(magic, "\x89PNG", 4) == 0);
}

}  // namespace

// Null comes back either way: failure is filled for a TIFF or PNG and left alone for anything
// else, so a caller must look at failure to tell a refusal from "not an image".
std::unique_ptr<PageSource> OpenImagePage(const std::string& input, Failure* failure) {
  if (IsImageFile(input)) Fail(failure, input, ERR_BAD_FORMAT, std::string("a TIFF or PNG input ") + NATIVE_ONLY);
  return nullptr;
}

bool WriteTiff(const DriverEntries&, const std::vector<std::string>&, const std::string& output,
               const OutputOptions&, std::vector<Failure>* failures) {
  // One entry under the output's name, however many inputs were given; earlier failures in the
  // list stay.
  failures->push_back({output, std::string("TIFF output ") + NATIVE_ONLY, ERR_OPEN});
  return false;
}

bool WritePng(const DriverEntries&, const std::vector<std::string>&, const std::string& output, const OutputOptions&,
              std::vector<Failure>* failures) {
  failures->push_back({output, std::string("PNG output ") + NATIVE_ONLY, ERR_OPEN});
  return false;
}

bool PrepareOcr(const std::string&, Failure* failure, bool* usage) {
  *usage = true;
  return Fail(failure, "--ocr", ERR_OPEN, std::string("text recognition ") + NATIVE_ONLY);
}

std::unique_ptr<OcrDocument> MakeOcrDocument(const OutputOptions&, Failure* failure) {
  Fail(failure, "--ocr", ERR_OPEN, std::string("text recognition ") + NATIVE_ONLY);
  return nullptr;
}

bool HaveCodecs() { return false; }

// There is no Failure to fill, so the refusal travels in the verdict; "unreadable" here says
// nothing about the page, which is never opened.
PageVerdict CheckPage(const DriverEntries&, const std::string& input) {
  PageVerdict verdict;
  verdict.status = "unreadable";
  verdict.reason = std::string("check ") + NATIVE_ONLY;
  verdict.code = ERR_OPEN;
  (void)input;
  return verdict;
}

bool VerifyOutput(const DriverEntries&, OutputFormat, const OutputFile& file, const std::vector<std::string>&, bool,
                  std::vector<Failure>* failures) {
  failures->push_back({file.FinalPath(), std::string("--verify ") + NATIVE_ONLY, ERR_OPEN});
  return false;
}

bool VerifyCalsDensity(const OutputFile& file, uint32_t, Failure* failure) {
  return Fail(failure, file.FinalPath(), ERR_OPEN, std::string("--verify ") + NATIVE_ONLY);
}
