// The driver object: creation on its own or a host's tag list, release, last error,
// tag list access and the I/O table.
#include <string.h>

#include "driver/cmp_internal.h"
#include "fileio/fileio.h"
#include "viv_win.h"

// Document tags VivEreNew builds, in order of creation.
static const struct {
  uint32_t number;
  uint32_t type;
} DocTagTable[] = {
    {TAG_FILE_NAME, TYPE_ASCII},     {TAG_FILE_FORMAT, TYPE_LONG}, {TAG_IO_SIGNATURE, TYPE_LONG},
    {TAG_BASE_URL, TYPE_LONG},       {TAG_OPEN_MODE, TYPE_LONG},   {TAG_BYTE_ORDER, TYPE_SHORT},
};

// Their values, set after the build in this order.
static const struct {
  uint32_t number;
  uint32_t value;
} DocTagValues[] = {
    {TAG_FILE_FORMAT, CMP_FORMAT},
    {TAG_IO_SIGNATURE, CMP_IO_SIGNATURE},
    {TAG_BASE_URL, 0},
    {TAG_OPEN_MODE, CMP_DEFAULT_OPEN_MODE},
    {TAG_BYTE_ORDER, CMP_BYTE_ORDER},
};

// A null object where an entry expects one is refused with ERR_INVALID_ARG before
// anything is touched; releasing a null object does nothing.

int32_t VIV_API VivEreNew(CmpDoc** doc) {
  if (doc == nullptr) return ERR_INVALID_ARG;
  TagList list = 0;
  int32_t result = TagListCreate(&list);
  if (result != 0) return result;
  // The first failing add ends the build; what was made goes with the list.
  for (size_t i = 0; result == 0 && i < sizeof DocTagTable / sizeof DocTagTable[0]; ++i)
    result = TagListAdd(list, TagCreate(DocTagTable[i].number, DocTagTable[i].type, 0));
  if (result == 0) {
    for (const auto& row : DocTagValues) TagSetValue(TagListFind(list, row.number), row.value);
    result = VivEreNew2(doc, list);
  }
  if (result != 0) {
    TagListFree(list);
    return result;
  }
  (*doc)->ownsTags = 1;
  return 0;
}

int32_t VIV_API VivEreNew2(CmpDoc** doc, TagList tags) {
  if (doc == nullptr) return ERR_INVALID_ARG;
  CmpDoc* object = static_cast<CmpDoc*>(LocalAlloc(LPTR, sizeof(CmpDoc)));
  if (object == nullptr) return ERR_NO_MEMORY;
  object->fileHandle = -1;
  object->position = 0;
  object->lastError = 0;
  object->pages.next = &object->pages;
  object->pages.prev = &object->pages;
  object->tags = tags;
  object->ownsTags = 0;
  FileDefaultIOFns(&object->io);
  *doc = object;
  return 0;
}

int32_t VIV_API DovEriVree(CmpDoc* doc) {
  if (doc == nullptr) return 0;
  VivEreDocClose(doc);
  if (doc->ownsTags && doc->tags != 0) TagListFree(doc->tags);
  LocalFree(doc);
  return 0;
}

int32_t VIV_API VivEreError(CmpDoc* doc) { return doc != nullptr ? doc->lastError : ERR_INVALID_ARG; }

// Documents and pages keep their tag list at the same offset, so one function serves
// both export names.
TagList VIV_API VivEreDocTags(void* object) {
  if (object == nullptr) return 0;
  TagList tags;
  memcpy(&tags, static_cast<const uint8_t*>(object) + CMP_TAGS_OFFSET, sizeof tags);
  return tags;
}

#if !defined(_WIN32)
VIV_EXTERN_C VIV_EXPORT TagList VIV_API VivErePageTags(void* object)
    __attribute__((alias("VivEreDocTags")));
#endif

// The table is taken as it stands: version, spare slots and empty slots alike. An
// operation the table lacks fails where the driver would call it, with
// ERR_NO_MODULE_OP recorded, so a table that only reads or only writes serves the
// documents it is meant for.
int32_t VIV_API VivEreSetIOFns(CmpDoc* doc, const IOFns* fns) {
  if (doc == nullptr || fns == nullptr) return ERR_INVALID_ARG;
  memcpy(&doc->io, fns, sizeof doc->io);
  return 0;
}

int32_t VIV_API VivEreGetIOFns(CmpDoc* doc, IOFns* fns) {
  if (doc == nullptr || fns == nullptr) return ERR_INVALID_ARG;
  memcpy(fns, &doc->io, sizeof doc->io);
  return 0;
}
