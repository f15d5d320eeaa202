// The driver's entry table as a host holds it: the 23 slots TevIFSetup fills, each
// called through its own type. Header-only, so that a program that links the driver's
// code in (the fuzz targets) binds it the same way as one that loads the module.
#pragma once

#include <stdint.h>

#include "vivere.h"

struct DriverEntries {
  VivProc table[CMP_ENTRY_COUNT] = {};
  uint32_t word = 0;  // what TevIFSetup stored at its first argument

  template <typename Fn>
  Fn Entry(uint32_t slot) const {
    return reinterpret_cast<Fn>(table[slot]);
  }

  int32_t New(CmpDoc** doc) const { return Entry<VivEreNewFn>(SLOT_NEW)(doc); }
  int32_t New2(CmpDoc** doc, TagList tags) const { return Entry<VivEreNew2Fn>(SLOT_NEW2)(doc, tags); }
  int32_t Free(CmpDoc* doc) const { return Entry<VivEreDocFn>(SLOT_FREE)(doc); }
  int32_t Error(CmpDoc* doc) const { return Entry<VivEreDocFn>(SLOT_ERROR)(doc); }
  int32_t Open(CmpDoc* doc) const { return Entry<VivEreDocFn>(SLOT_DOC_OPEN)(doc); }
  int32_t Close(CmpDoc* doc) const { return Entry<VivEreDocFn>(SLOT_DOC_CLOSE)(doc); }
  TagList Tags(void* object) const { return Entry<VivEreTagsFn>(SLOT_DOC_TAGS)(object); }
  TagList PageTags(void* object) const { return Entry<VivEreTagsFn>(SLOT_PAGE_TAGS)(object); }
  int32_t PageCount(CmpDoc* doc) const { return Entry<VivEreDocFn>(SLOT_DOC_PAGE_COUNT)(doc); }
  int32_t PageCheck(CmpDoc* doc, int32_t n, uint32_t* out) const {
    return Entry<VivEreDocPageCheckFn>(SLOT_DOC_PAGE_CHECK)(doc, n, out);
  }
  int32_t PageMove(CmpDoc* doc, uint32_t a, uint32_t b, uint32_t c) const {
    return Entry<VivEreDocPageMoveFn>(SLOT_DOC_PAGE_MOVE)(doc, a, b, c);
  }
  int32_t PageDelete(CmpDoc* doc, uint32_t a, uint32_t b) const {
    return Entry<VivEreDocPageDeleteFn>(SLOT_DOC_PAGE_DELETE)(doc, a, b);
  }
  int32_t SetIO(CmpDoc* doc, const IOFns* fns) const {
    return Entry<VivEreSetIOFnsFn>(SLOT_SET_IOFNS)(doc, fns);
  }
  int32_t GetIO(CmpDoc* doc, IOFns* fns) const { return Entry<VivEreIOFnsFn>(SLOT_GET_IOFNS)(doc, fns); }
  int32_t PageOpen(CmpDoc* doc, CmpPage** page, int32_t n, uint32_t flags) const {
    return Entry<VivErePageOpenFn>(SLOT_PAGE_OPEN)(doc, page, n, flags);
  }
  int32_t PageReset(CmpPage* page) const { return Entry<VivErePageFn>(SLOT_PAGE_RESET)(page); }
  int32_t PageClose(CmpPage* page) const { return Entry<VivErePageFn>(SLOT_PAGE_CLOSE)(page); }
  int32_t PageRead(CmpPage* page, void* buffer, uint32_t count) const {
    return Entry<VivErePageReadFn>(SLOT_PAGE_READ)(page, buffer, count);
  }
  int32_t PageWrite(CmpPage* page, const void* buffer, uint32_t count) const {
    return Entry<VivErePageWriteFn>(SLOT_PAGE_WRITE)(page, buffer, count);
  }
  int32_t PageGetData(CmpPage* page, Tag tag, uint32_t first, uint32_t type, uint32_t count,
                      void* buffer) const {
    return Entry<VivErePageGetDataFn>(SLOT_PAGE_GET_DATA)(page, tag, first, type, count, buffer);
  }
  int32_t GetName(char* name) const { return Entry<VivEreGetNameFn>(SLOT_GET_NAME)(name); }
  int32_t GetFormatCount(uint32_t first, uint32_t second, uint16_t* count) const {
    return Entry<VivEreGetFormatCountFn>(SLOT_GET_FORMAT_COUNT)(first, second, count);
  }
  int32_t GetFormatName(uint32_t first, uint32_t second, uint32_t third, char* name,
                        uint32_t* value) const {
    return Entry<VivEreGetFormatNameFn>(SLOT_GET_FORMAT_NAME)(first, second, third, name, value);
  }
};

// Fills entries through setup. 0, or TevIFSetup's own failure code, or ERR_INVALID_ARG
// when setup is missing or leaves a slot empty.
inline int32_t BindDriver(TevIFSetupFn setup, DriverEntries* entries) {
  if (setup == nullptr) return ERR_INVALID_ARG;
  const int32_t result = setup(&entries->word, entries->table);
  if (result != 0) return result;
  for (VivProc slot : entries->table)
    if (slot == nullptr) return ERR_INVALID_ARG;
  return 0;
}
