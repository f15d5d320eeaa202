// A document of the driver with its one page, as a host uses it: opened for reading
// or created for writing, its page's tags read and set, its coded bytes moved in
// blocks, and the page and document always closed when the object goes. Documents
// on several threads run at once; one document belongs to one thread at a time.
#pragma once

#include <stdint.h>

#include "client/driver_entries.h"

class DriverDocument {
 public:
  explicit DriverDocument(const DriverEntries& entries) : entries_(entries) {}
  ~DriverDocument() { Close(); }
  DriverDocument(const DriverDocument&) = delete;
  DriverDocument& operator=(const DriverDocument&) = delete;

  // The I/O table the next open puts on its document instead of the driver's own.
  void UseIO(const IOFns& fns) {
    io_ = fns;
    haveIO_ = true;
  }

  // Opens the existing document name (never creating one) and its page for reading.
  // 0 or the driver's code.
  int32_t OpenRead(const char* name);
  // Creates name (an existing file of that name is replaced) and opens its page for
  // writing. 0 or the driver's code.
  int32_t OpenWrite(const char* name);

  // Up to count coded bytes of the page into buffer; *got says how many, 0 once the
  // data has ended. 0 or the driver's code.
  int32_t Read(void* buffer, uint32_t count, uint32_t* got);
  // All count bytes to the page (the first write puts the header before them). 0 or
  // the driver's code.
  int32_t Write(const void* bytes, uint32_t count);

  // The value of the page's tag number, or fallback when the page has no such tag.
  uint32_t PageValue(uint32_t number, uint32_t fallback = 0) const;
  // Sets the value of the page's tag number, adding a tag of type when there is none.
  // 0 or the tag library's code.
  int32_t SetPageValue(uint32_t number, uint32_t type, uint32_t value);
  // Coded bytes of a page opened for reading: the file's size after its header.
  uint32_t CodedSize() const;

  // Closes the page and frees the document; safe to call again.
  void Close();

  CmpDoc* Doc() const { return doc_; }
  CmpPage* Page() const { return page_; }

 private:
  int32_t Open(const char* name, uint32_t openMode, uint32_t pageFlags);

  const DriverEntries& entries_;
  CmpDoc* doc_ = nullptr;
  CmpPage* page_ = nullptr;
  IOFns io_{};
  bool haveIO_ = false;
};
