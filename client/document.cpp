// The document wrapper: every step through the entry table, every exit closing what
// the steps opened, every call of the driver and the tag library under one lock.
#include "client/document.h"

#include <mutex>

namespace {

// The driver's module-wide state and the host's tag library are not safe to use from
// several threads at once, so documents on different threads take turns per call.
std::mutex DriverCalls;

}  // namespace

int32_t DriverDocument::Open(const char* name, uint32_t openMode, uint32_t pageFlags) {
  std::lock_guard<std::mutex> hold(DriverCalls);
  Release();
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
    Release();
  }
  return result;
}

int32_t DriverDocument::OpenRead(const char* name) { return Open(name, 0, 0); }

int32_t DriverDocument::OpenWrite(const char* name) {
  return Open(name, OPEN_CREATE | OPEN_NO_EXISTING, 1);
}

int32_t DriverDocument::Read(void* buffer, uint32_t count, uint32_t* got) {
  std::lock_guard<std::mutex> hold(DriverCalls);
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
  std::lock_guard<std::mutex> hold(DriverCalls);
  const int32_t result = entries_.PageWrite(page_, bytes, count);
  if (result == static_cast<int32_t>(count)) return 0;
  const int32_t code = entries_.Error(doc_);
  return code != 0 ? code : ERR_WRITE;
}

uint32_t DriverDocument::PageValue(uint32_t number, uint32_t fallback) const {
  std::lock_guard<std::mutex> hold(DriverCalls);
  uint32_t value = fallback;
  if (page_ == nullptr) return fallback;
  const Tag tag = TagListFind(entries_.PageTags(page_), number);
  if (tag == 0 || TagGetValue(tag, &value) != 0) return fallback;
  return value;
}

int32_t DriverDocument::SetPageValue(uint32_t number, uint32_t type, uint32_t value) {
  std::lock_guard<std::mutex> hold(DriverCalls);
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
  std::lock_guard<std::mutex> hold(DriverCalls);
  if (doc_ == nullptr || doc_->fileSize < static_cast<int32_t>(CMP_HEADER_SIZE)) return 0;
  return static_cast<uint32_t>(doc_->fileSize) - CMP_HEADER_SIZE;
}

void DriverDocument::Close() {
  std::lock_guard<std::mutex> hold(DriverCalls);
  Release();
}

void DriverDocument::Release() {
  if (page_ != nullptr) entries_.PageClose(page_);
  page_ = nullptr;
  if (doc_ != nullptr) entries_.Free(doc_);
  doc_ = nullptr;
}
