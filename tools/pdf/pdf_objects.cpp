// The writer's objects, their offsets, the cross-reference table and the trailer.
#include <string.h>

#include <new>

#include "pdf_metadata.h"
#include "file_write.h"
#include "pdf_writer.h"

namespace {

// A reference "N 0 R".
void AppendReference(std::string* text, uint32_t number) {
  AppendPdfDecimal(text, number);
  text->append(" 0 R");
}

// One cross-reference entry: a ten-digit offset, generation 0, in use; 20 bytes.
void AppendXrefEntry(std::string* text, uint64_t offset) {
  // The digits are overwritten from the right, so offset 15 gives "0000000015 00000 n " and a line
  // feed. Readers find entries by multiplying by 20, so the width must hold; BeginObject refuses
  // offsets of more than ten digits.
  char entry[21] = "0000000000 00000 n \n";
  for (int i = 9; i >= 0; --i) {
    entry[i] = static_cast<char>('0' + offset % 10);
    offset /= 10;
  }
  text->append(entry, 20);
}

enum : uint64_t { LARGEST_OFFSET = 9999999999u };  // ten digits

}  // namespace

void AppendPdfDecimal(std::string* text, uint64_t value) {
  // Twenty digits hold the largest 64-bit value. They are produced lowest first and appended in
  // reverse; the do loop lets 0 give one digit.
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) text->push_back(digits[--n]);
}

// offsets_ is indexed by object number, and 0 means not yet written. Numbers below FIRST_FREE
// exist from the start, for objects such as the catalog and the page tree root.
PdfWriter::PdfWriter(FILE* stream) : stream_(stream), offsets_(FIRST_FREE, 0) {}

// Has to come before any object: the 15 header bytes also ensure that no object starts at offset
// 0, which would look unwritten.
bool PdfWriter::Begin(const PdfMetadata& metadata) {
  // The second line's bytes above 127 tell transfer programs the file is binary.
  if (!Put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 15)) return false;
  id_.Add(static_cast<uint64_t>(metadata.created));
  for (const std::string* text : {&metadata.title, &metadata.author, &metadata.subject, &metadata.keywords})
    id_.Add(*text);
  id_.Add(static_cast<uint64_t>(metadata.pdfa));
  const std::string xmp = XmpPacket(metadata);
  return WriteObject(INFO, InfoDictionary(metadata)) &&
         WriteStream(METADATA, "/Type /Metadata /Subtype /XML", xmp.data(), xmp.size()) &&
         (!metadata.pdfa || WriteOutputIntentProfile());
}

// Gives out a number so that others can refer to the object before it is written. Each one must be
// written before Finish, which otherwise refuses.
uint32_t PdfWriter::Reserve() {
  offsets_.push_back(0);
  return static_cast<uint32_t>(offsets_.size() - 1);
}

uint8_t* PdfWriter::Block() {
  // Allocated on first use and then shared by all callers; null when memory runs out.
  if (block_ == nullptr) block_.reset(new (std::nothrow) uint8_t[PDF_BLOCK_SIZE]);
  return block_.get();
}

bool PdfWriter::Refuse() {
  // Failure is permanent: Put and BeginObject refuse from here on, so callers may chain steps and
  // test the result once.
  failed_ = true;
  return false;
}

bool PdfWriter::Put(const void* data, size_t size) {
  if (failed_) return false;
  if (!WriteBytes(stream_, data, size, &error_)) return Refuse();
  // Counts the bytes written, and is where every object's offset comes from; bytes sent to the
  // stream by another way would shift the table.
  offset_ += size;
  return true;
}

bool PdfWriter::BeginObject(uint32_t number) {
  // One object at a time, with a reserved number that has not been used before.
  if (failed_ || open_ != 0 || number == 0 || number >= offsets_.size() || offsets_[number] != 0 ||
      offset_ > LARGEST_OFFSET)
    return Refuse();
  // Taken before the heading is written, since the table must point at the object's number.
  offsets_[number] = offset_;
  open_ = number;
  std::string head;
  AppendPdfDecimal(&head, number);
  head.append(" 0 obj\n");
  return Put(head);
}

bool PdfWriter::EndObject() {
  if (open_ == 0 || inStream_) return Refuse();
  open_ = 0;
  return Put("\nendobj\n", 8);
}

bool PdfWriter::WriteObject(uint32_t number, const std::string& body) {
  return BeginObject(number) && Put(body) && EndObject();
}

// The length is declared ahead of the data, so it must be known exactly; StreamBytes refuses to
// exceed it and EndStream refuses to fall short.
bool PdfWriter::BeginStream(uint32_t number, const std::string& entries, uint64_t length) {
  if (!BeginObject(number)) return false;
  std::string head = "<< ";
  head.append(entries);
  head.append(entries.empty() ? "/Length " : " /Length ");
  AppendPdfDecimal(&head, length);
  head.append(" >>\nstream\n");
  inStream_ = true;
  streamLeft_ = length;
  return Put(head);
}

bool PdfWriter::StreamBytes(const void* data, size_t size) {
  if (!inStream_ || size > streamLeft_) return Refuse();
  streamLeft_ -= size;
  return Put(data, size);
}

bool PdfWriter::EndStream() {
  if (!inStream_ || streamLeft_ != 0) return Refuse();
  // Cleared before EndObject, which refuses while a stream is open.
  inStream_ = false;
  return Put("\nendstream", 10) && EndObject();
}

bool PdfWriter::WriteStream(uint32_t number, const std::string& entries, const void* data, size_t size) {
  return BeginStream(number, entries, size) && StreamBytes(data, size) && EndStream();
}

uint32_t PdfWriter::NextPageParent() {
  // Counts the pages already added, so ask before adding the new one. Page PAGES_PER_NODE, counted
  // from 0, gives node 1 and reserves nodes_[0]; earlier pages hang from the root.
  const size_t node = pages_.size() / PAGES_PER_NODE;
  if (node == 0) return PAGE_TREE;
  if (node > nodes_.size()) nodes_.push_back(Reserve());
  return nodes_[node - 1];
}

bool PdfWriter::WritePageTree() {
  // The root holds the first pages, then one node for each further run of pages, so
  // that the pages stay in the order they were added.
  const size_t perNode = PAGES_PER_NODE;
  const size_t first = pages_.size() < perNode ? pages_.size() : perNode;
  auto kids = [this](std::string* text, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      text->append((i - from) % 8 == 0 ? "\n" : " ");
      AppendReference(text, pages_[i]);
    }
  };
  std::string root = "<< /Type /Pages /Count ";
  // Count is the number of pages beneath the root, not of its direct children.
  AppendPdfDecimal(&root, pages_.size());
  root.append(" /Kids [");
  kids(&root, 0, first);
  for (uint32_t node : nodes_) {
    root.append("\n");
    AppendReference(&root, node);
  }
  root.append("\n] >>");
  if (!WriteObject(PAGE_TREE, root)) return false;
  for (size_t index = 0; index < nodes_.size(); ++index) {
    // The root took the first run, so node 0 starts at page perNode; the last node may be shorter.
    const size_t from = (index + 1) * perNode;
    const size_t to = from + perNode < pages_.size() ? from + perNode : pages_.size();
    std::string node = "<< /Type /Pages /Parent ";
    AppendReference(&node, PAGE_TREE);
    node.append(" /Count ");
    AppendPdfDecimal(&node, to - from);
    node.append(" /Kids [");
    kids(&node, from, to);
    node.append("\n] >>");
    if (!WriteObject(nodes_[index], node)) return false;
  }
  return true;
}

// Writes the page tree and catalog, then the table and trailer. Call it last, with no object open.
bool PdfWriter::Finish() {
  if (failed_ || open_ != 0) return Refuse();
  std::string catalog = "<< /Type /Catalog /Pages ";
  AppendReference(&catalog, PAGE_TREE);
  catalog.append(" /Metadata ");
  AppendReference(&catalog, METADATA);
  if (outputProfile_ != 0) {
    // PDF/A-1 is PDF 1.4: nothing of a later version may have been asked for.
    if (minor_ > 4) return Refuse();
    catalog.append("\n/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (Grey)"
                   " /Info (Grey, gamma 2.2) /DestOutputProfile ");
    AppendReference(&catalog, outputProfile_);
    catalog.append(" >>]");
  }
  // The header said 1.4 before any page was known; a catalog's /Version raises it.
  if (minor_ > 4) {
    catalog.append(" /Version /1.");
    AppendPdfDecimal(&catalog, minor_);
  }
  catalog.append(" >>");
  if (!WritePageTree() || !WriteObject(CATALOG, catalog)) return false;
  // Runs after the tree and catalog are written, as their numbers are checked too.
  for (size_t number = 1; number < offsets_.size(); ++number)
    if (offsets_[number] == 0) return Refuse();  // reserved, never written

  const uint64_t xref = offset_;
  std::string table = "xref\n0 ";
  AppendPdfDecimal(&table, offsets_.size());
  // Entry 0 heads the list of free objects and is the reason the count includes one more than the
  // objects written.
  table.append("\n0000000000 65535 f \n");
  for (size_t number = 1; number < offsets_.size(); ++number) {
    AppendXrefEntry(&table, offsets_[number]);
    // Passes the table on in blocks, so that its text stays small in memory however many objects
    // there are.
    if (table.size() >= PDF_BLOCK_SIZE) {
      if (!Put(table)) return false;
      table.clear();
    }
  }
  // The trailer holds the identifier twice, as the permanent and the current one, which are equal
  // in a newly made file.
  const std::string id = "<" + id_.Hex() + ">";
  table.append("trailer\n<< /Size ");
  AppendPdfDecimal(&table, offsets_.size());
  table.append(" /Root ");
  AppendReference(&table, CATALOG);
  table.append(" /Info ");
  AppendReference(&table, INFO);
  table.append(" /ID [" + id + id + "] >>\nstartxref\n");
  AppendPdfDecimal(&table, xref);
  table.append("\n%%EOF\n");
  return Put(table);
}
