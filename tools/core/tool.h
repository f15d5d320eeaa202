// What the commands of cmptool share: how a failure is told, where a page's coded
// bytes come from, and the options that shape an output.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "basics.h"
#include "client/driver_entries.h"

class FolderHandle;

// Prints failure on standard error, passwords of URLs in it redacted.
void Report(const Failure& failure);
// Where a name is going: a terminal or a text file (printed), or a JSON field
// (stored), which escapes control characters itself.
enum NameUse { NAME_PRINTED, NAME_STORED };
// How the tool shows or stores any name it was given, or a text that holds names: the
// password of every URL in it as "***" (the user-information found as a URL parser
// finds it: after the scheme's "//", up to the last '@' before the first '/', '?' or
// '#'; the password after its first ':'), and, printed, every control character (C0,
// DEL, C1) escaped as \xNN or \u00NN, so that no name or server's reason can move a
// terminal's cursor or forge a line of output.
std::string Redacted(const std::string& text, NameUse use = NAME_PRINTED);
// Prints "cmptool: SUBJECT: note: TEXT" on standard error: something the user should
// know of a conversion that went through.
void Note(const std::string& subject, const std::string& text);
// True when text is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF): what a JSON line can hold as it stands.
bool IsUtf8(const std::string& text);
// The driver's meaning of code, or "error CODE" for a code not in its table.
std::string CodeText(int32_t code);

// A page's coded Group 4 bytes in the order an output wants them, block by block.
class PageSource {
 public:
  virtual ~PageSource() = default;
  // Up to capacity next coded bytes into buffer; *got is 0 once the data has ended.
  virtual bool Next(uint8_t* buffer, uint32_t capacity, uint32_t* got, Failure* failure) = 0;

  uint32_t width = 0;
  uint32_t length = 0;
  uint32_t orientation = 1;  // TIFF's Orientation code
  uint32_t codedBytes = 0;   // how many bytes Next gives in all
  uint32_t fillOrder = 1;    // of the bytes Next gives: 1 most significant bit first
};

// Moves source's codedBytes bytes to put in blocks, through block (BLOCK_SIZE bytes,
// the caller's). False with failure set when a read fails or the page gives other than
// codedBytes; false with failure->code 0 when put refuses.
bool CopyCodedBytes(PageSource* source, uint8_t* block, const std::function<bool(const uint8_t*, uint32_t)>& put,
                    Failure* failure);

// A .CMP page read through the driver, bytes most-significant-bit first, or as they
// stand (fill order 2) with keepFillOrder. Null with failure set when it cannot open.
std::unique_ptr<PageSource> OpenCmpPage(const DriverEntries& driver, const std::string& input,
                                        bool keepFillOrder, Failure* failure);

// A page for a CALS file: a .CMP page, or a bilevel TIFF or PNG, made
// Group 4 by libtiff when it is not already. Bytes most-significant-bit first.
std::unique_ptr<PageSource> OpenAnyPage(const DriverEntries& driver, const std::string& input,
                                        Failure* failure);
// The TIFF or PNG branch of OpenAnyPage; null without failure when input is neither.
std::unique_ptr<PageSource> OpenImagePage(const std::string& input, Failure* failure);

// The name the driver is given for a user's input: "-" becomes the mem:// name of
// standard input's bytes; everything else goes as it stands. False when standard
// input cannot be taken.
bool DriverName(const std::string& input, std::string* name, Failure* failure);
// Sets failure for input, whose open by the driver failed with code, and returns false.
// The message says why: for a local file the system's reason ("cannot open the input:
// No such file or directory", "Permission denied", "Is a directory"); for a URL the
// internet library's ("HTTP 404 Not Found", "connection refused") when it gives one;
// for a file the driver does not take as a page, NOT_A_CMP_PAGE before the driver's
// word.
bool FailOpen(Failure* failure, const std::string& input, int32_t code);
// How a message begins for a file that is not a .CMP page.
extern const char NOT_A_CMP_PAGE[];
// The local file an input names (a path or a file:// name), or "" for URLs and "-".
// A name that begins with "http:", "https:" or "ftp:" (any case) is a URL, as the
// driver takes it, however many slashes follow.
std::string LocalPath(const std::string& input);
// True when path names a regular file (links followed): what may be opened to look
// inside without blocking, as a FIFO with no writer would.
bool IsRegularFile(const std::string& path);

// Options of the output commands.
struct OutputOptions {
  uint32_t dpi = 300;
  bool keepFillOrder = false;
  bool keepHeader = false;  // CALS: the driver's header as it stands, without the density record
  bool verify = false;  // each page decoded and what was written read back and compared
  // PDF outputs: what the document says of itself (UTF-8; empty when not given).
  std::string title;
  std::string author;
  std::string subject;
  std::string keywords;
  bool pdfa = false;  // PDF outputs: PDF/A-1b
  // PDF outputs: an invisible text layer of what Tesseract recognises in languages,
  // and (to-pdf) that text in a file of its own.
  bool ocr = false;
  std::string languages = "eng";
  std::string sidecar;
  bool sidecars = false;  // convert: each PDF's text beside it, as STEM.txt
  uint32_t jobs = 1;  // to-pdf --ocr: pages recognised at once (0 taken as 1)
  // --ocr: the most pels a page is recognised at; a larger page is recognised scaled
  // down by a whole factor to fit (its words put back at the page's own pels).
  uint64_t ocrPixels = 64000000;
  // Outputs made durable before they stand at their names (convert unless --no-sync,
  // the other commands with --sync).
  bool sync = false;
  // convert: the open folder the output (and its text) is made in, by its last
  // component; null: the folder the output's name reaches.
  const FolderHandle* folder = nullptr;
};

// The CALS header's density record ("rdensty: NNNN"): where it stands in the header,
// and the highest resolution its four digits hold.
enum : uint32_t { CALS_RECORD_SIZE = 128, CALS_DENSITY_OFFSET = 9 * CALS_RECORD_SIZE, CALS_LARGEST_DPI = 9999 };
// The record for dpi (at most CALS_LARGEST_DPI; 0 for the driver's blank record), 128
// bytes into record.
void CalsDensityRecord(uint32_t dpi, char record[CALS_RECORD_SIZE]);

