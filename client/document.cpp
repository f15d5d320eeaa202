// The document wrapper: every step through the entry table, every exit closing what
// the steps opened. The driver's handle registry and the host's tag library are safe
// to use from several threads, so documents on different threads call them at once;
// one document is used by one thread at a time.
#include "client/document.h"

int32_t DriverDocument::Open(const char* name, uint32_t openMode, uint32_t pageFlags) {
  Close();
  int32_t result = entries_.New(&doc_);
  if (result != 0) {
    doc_ = nullptr;
    return result;
  }
  if (haveIO_) entries_.SetIO(doc_, &io_);
  const TagList tags = entries_.Tags(doc_);
  result = TagSetData(TagListFind(tags, TAG_FILE_NAME), 0, TYPE_ASCII, 0, name);
  if (result == 0) result = TagSetValue(TagListFind(tags, TAG_OPEN_MODE), openMode);
  if (result == 0) result = entries_.Open(doc_);
  if (result == 0) result = entries_.PageOpen(doc_, &page_, 1, pageFlags);
  if (result != 0) {
    page_ = nullptr;
    Close();
  }
  return result;
}

int32_t DriverDocument::OpenRead(const char* name) { return Open(name, 0, 0); }

int32_t DriverDocument::OpenWrite(const char* name) {
  return Open(name, OPEN_CREATE | OPEN_NO_EXISTING, 1);
}

int32_t DriverDocument::Read(void* buffer, uint32_t count, uint32_t* got) {
  *got = 0;
  const int32_t result = entries_.PageRead(page_, buffer, count);
  if (result >= 0) {
    *got = static_cast<uint32_t>(result);
    return 0;
  }
  const int32_t code = entries_.Error(doc_);
  return code == ERR_END_OF_DATA ? 0 : code;
}

int32_t DriverDocument::Write(const void* bytes, uint32_t count) {
  const int32_t result = entries_.PageWrite(page_, bytes, count);
  if (result == static_cast<int32_t>(count)) return 0;
  const int32_t code = entries_.Error(doc_);
  return code != 0 ? code : ERR_WRITE;
}

uint32_t DriverDocument::PageValue(uint32_t number, uint32_t fallback) const {
  uint32_t value = fallback;
  if (page_ == nullptr) return fallback;
  const Tag tag = TagListFind(entries_.PageTags(page_), number);
  if (tag == 0 || TagGetValue(tag, &value) != 0) return fallback;
  return value;
}

int32_t DriverDocument::SetPageValue(uint32_t number, uint32_t type, uint32_t value) {
  const TagList tags = entries_.PageTags(page_);
  Tag tag = TagListFind(tags, number);
  if (tag == 0) {
    tag = TagCreate(number, type, 0);
    if (tag == 0) return ERR_NO_MEMORY;
    const int32_t added = TagListAdd(tags, tag);
    if (added != 0) return added;  // the list did not take it; the library keeps no tag
  }
  return TagSetValue(tag, value);
}

uint32_t DriverDocument::CodedSize() const {
  if (doc_ == nullptr) return 0;
  const int32_t fileSize = VivEreDocFileSize(doc_);
  if (fileSize < static_cast<int32_t>(CMP_HEADER_SIZE)) return 0;
  return static_cast<uint32_t>(fileSize) - CMP_HEADER_SIZE;
}

void DriverDocument::Close() {
  if (page_ != nullptr) entries_.PageClose(page_);
  page_ = nullptr;
  if (doc_ != nullptr) entries_.Free(doc_);
  doc_ = nullptr;
}
