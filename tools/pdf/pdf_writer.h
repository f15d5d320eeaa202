// A streaming PDF writer: each object is written once, in order, its offset kept for
// the cross-reference table; stream bytes go straight to the file in blocks, their
// length said before the first byte. Nothing of a page is held once it is written,
// so a document of any number of pages of any size needs the offsets and no more.
//
// The document's shape: header, /Info and XMP metadata, then whatever objects the
// pages need (WritePdfImage, WritePdfPage, or any object a caller writes through
// Reserve and the object calls, such as a font for a text layer), then at Finish
// the page tree, the catalog, the cross-reference table and the trailer.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>


// The size of the blocks stream data moves in.
enum : size_t { PDF_BLOCK_SIZE = 65536 };

// What the PDF library says when it fails: the reason in words, and the C library's
// error number where a write failed (0 otherwise).
struct PdfFailure {
  std::string message;
  int error = 0;
};

// What a document says of itself, in /Info and in its XMP metadata alike.
struct PdfMetadata {
  std::string title;  // UTF-8; empty when not given
  std::string author;
  std::string subject;
  std::string keywords;
  int64_t created = 0;  // seconds since 1970-01-01 UTC: CreationDate and ModDate
  // PDF/A-1b (ISO 19005-1, level B): the XMP names the part and level, the catalog
  // has an OutputIntent with a grey ICC profile, and the file stays PDF 1.4.
  bool pdfa = false;
};

// The longest string PDF/A-1 lets a file hold, in bytes as the file writes it.
enum : size_t { PDFA_LONGEST_STRING = 65535 };

// The time a document is stamped with: SOURCE_DATE_EPOCH when it is set (so that the
// same inputs give the same bytes), else now. False when SOURCE_DATE_EPOCH is set to
// anything but a count of seconds (the reason in failure).
bool PdfStampTime(int64_t* seconds, PdfFailure* failure);

// A hash of what identifies a document (its inputs' names and sizes, its options and
// its date), for the trailer's /ID: cheap, and the same for the same inputs.
class PdfIdHash {
 public:
  void Add(const void* data, size_t size);
  void Add(const std::string& text);
  void Add(uint64_t value);
  // 16 bytes as 32 hexadecimal digits.
  std::string Hex() const;

 private:
  uint64_t lanes_[2] = {0xcbf29ce484222325u, 0x84222325cbf29ce4u};
};

class PdfWriter {
 public:
  // Writes to stream, which stays the caller's; the stream is expected to be at its
  // start, since offsets count from the first byte written here.
  explicit PdfWriter(FILE* stream);
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  // The header, then the /Info dictionary and the XMP metadata stream.
  bool Begin(const PdfMetadata& metadata);

  // A new object number, for an object to be written later (and referred to before).
  uint32_t Reserve();
  // The /Parent of the page to be added next: the page tree's root for the first
  // PAGES_PER_NODE pages, then a node of its own for each PAGES_PER_NODE more, under
  // the root after them, so that no /Kids array grows past what readers hold.
  uint32_t NextPageParent();

  // Object number (reserved, not yet written) starts here: "N 0 obj".
  bool BeginObject(uint32_t number);
  bool EndObject();
  // A whole object whose body is text ("<< ... >>", an array, a number).
  bool WriteObject(uint32_t number, const std::string& body);
  // A stream object: its dictionary's entries (without /Length) and its whole data.
  bool WriteStream(uint32_t number, const std::string& entries, const void* data, size_t size);
  // A stream whose data comes in blocks: length bytes in all, given to StreamBytes,
  // then EndStream, which fails unless exactly length bytes came.
  bool BeginStream(uint32_t number, const std::string& entries, uint64_t length);
  bool StreamBytes(const void* data, size_t size);
  bool EndStream();
  // Raw bytes into the object being written.
  bool Put(const void* data, size_t size);
  bool Put(const std::string& text) { return Put(text.data(), text.size()); }

  // Page object number, written with NextPageParent() as its /Parent, joins the page
  // tree after the pages added before it.
  void AddPage(uint32_t number) { pages_.push_back(number); }
  // The document needs PDF 1.minor at least (1.6 for /UserUnit); the catalog says so.
  void NeedVersion(uint32_t minor) {
    if (minor > minor_) minor_ = minor;
  }
  // What the trailer's /ID is made from; the writer adds the date and metadata itself.
  PdfIdHash& Id() { return id_; }

  // The page tree, the catalog, the cross-reference table and the trailer. The stream
  // still needs flushing by its owner.
  bool Finish();

  // A block buffer callers may use to move stream data (PDF_BLOCK_SIZE bytes).
  uint8_t* Block();
  // After a false return: the C library's error number of the failed write, or 0
  // when the failure was the caller's (an object out of turn, a stream's length).
  int Error() const { return error_; }

 private:
  enum : uint32_t { CATALOG = 1, PAGE_TREE = 2, INFO = 3, METADATA = 4, FIRST_FREE = 5 };
  // The OutputIntent's profile, written once with the metadata.
  bool WriteOutputIntentProfile();
  // Fewer kids to an array than the 8191 elements some readers take at most.
  enum : uint32_t { PAGES_PER_NODE = 1024 };
  bool Refuse();
  bool WritePageTree();

  FILE* stream_;
  uint64_t offset_ = 0;
  // By object number, 0 for not written yet; a deque grows in blocks, never copying
  // what it holds, so that a document of many pages needs its offsets and no more.
  std::deque<uint64_t> offsets_;
  std::deque<uint32_t> pages_;
  std::vector<uint32_t> nodes_;  // the page tree's nodes below the root
  uint32_t open_ = 0;  // the object being written, 0 none
  uint64_t streamLeft_ = 0;
  bool inStream_ = false;
  bool failed_ = false;
  int error_ = 0;
  uint32_t minor_ = 4;
  uint32_t outputProfile_ = 0;  // the OutputIntent's ICC profile; 0 for a plain PDF
  PdfIdHash id_;
  std::unique_ptr<uint8_t[]> block_;
};

// value's decimal digits after text.
void AppendPdfDecimal(std::string* text, uint64_t value);
// The text of a PDF number of thousandths (612000 is "612", 0.24 is "0.24").
std::string PdfMilli(uint64_t thousandths);
// A PDF text string for UTF-8 text: a literal for plain ASCII, else UTF-16BE in hex.
std::string PdfTextString(const std::string& utf8);

// A page's size in PDF units for an image of width x length pels at dpi: sides in
// thousandths of a unit, and the /UserUnit (0 for none) when a side would pass 14400
// (with userUnit false, as PDF/A-1 wants, such a page is refused instead).
struct PdfPageSize {
  uint64_t wide = 0;
  uint64_t high = 0;
  uint32_t userUnit = 0;
};
// False with problem set when no page of PDF's 3 to 14400 units can show the image
// at dpi (problem names the --dpi that would do, where one would).
bool MeasurePdfPage(uint32_t width, uint32_t length, uint32_t dpi, bool userUnit, PdfPageSize* size,
                    std::string* problem);

// The ICC profile of a PDF/A OutputIntent for 1-bit grey pages: a version 2 grey
// monitor profile (D50 white, a gamma 2.2 grey curve).
std::string GreyIccProfile();

// What a page carries beside its image: content operators drawn after the image (in
// the page's units, origin bottom left) and entries of its resource dictionary
// ("/Font << /F0 12 0 R >>"), whose objects the caller writes through the writer.
struct PdfPageExtras {
  std::string content;
  std::string resources;
  // Further content streams the caller wrote (a compressed text layer), drawn in turn
  // after content.
  std::vector<uint32_t> streams;
};

// A page of size showing image (width x length pels) across all of it, then extras.
bool WritePdfPage(PdfWriter* writer, const PdfPageSize& size, uint32_t image, const PdfPageExtras& extras);
