// The binding entry: the table of 23 entry points a host calls the driver through.
#include "driver/cmp_internal.h"

template <typename Fn>
static VivProc Slot(Fn fn) {
  return reinterpret_cast<VivProc>(fn);
}

int32_t VIV_API TevIFSetup(uint32_t* out, VivProc* table) {
  if (out == nullptr || table == nullptr) return ERR_INVALID_ARG;
  // Built here, not as a module-wide table: the module runs no initialisers at load.
  const struct {
    uint32_t slot;
    VivProc entry;
  } rows[] = {
      {SLOT_NEW, Slot(VivEreNew)},
      {SLOT_NEW2, Slot(VivEreNew2)},
      {SLOT_FREE, Slot(DovEriVree)},
      {SLOT_ERROR, Slot(VivEreError)},
      {SLOT_DOC_OPEN, Slot(VivEreDocOpen)},
      {SLOT_DOC_CLOSE, Slot(VivEreDocClose)},
      {SLOT_DOC_TAGS, Slot(VivEreDocTags)},
      {SLOT_DOC_PAGE_COUNT, Slot(VivEreDocPageCount)},
      {SLOT_DOC_PAGE_CHECK, Slot(VivEreDocPageCheck)},
      {SLOT_DOC_PAGE_MOVE, Slot(VivEreDocPageMove)},
      {SLOT_DOC_PAGE_DELETE, Slot(VivEreDocPageDelete)},
      {SLOT_PAGE_OPEN, Slot(VivErePageOpen)},
      {SLOT_PAGE_RESET, Slot(VivErePageReset)},
      {SLOT_PAGE_CLOSE, Slot(VivErePageClose)},
      {SLOT_PAGE_TAGS, Slot(VivEreDocTags)},  // one function for documents and pages
      {SLOT_PAGE_READ, Slot(VivErePageRead)},
      {SLOT_PAGE_WRITE, Slot(VivErePageWrite)},
      {SLOT_PAGE_GET_DATA, Slot(VivErePageGetData)},
      {SLOT_GET_NAME, Slot(VivEreGetName)},
      {SLOT_SET_IOFNS, Slot(VivEreSetIOFns)},
      {SLOT_GET_IOFNS, Slot(VivEreGetIOFns)},
      {SLOT_GET_FORMAT_COUNT, Slot(VivEreGetFormatCount)},
      {SLOT_GET_FORMAT_NAME, Slot(VivEreGetFormatName)},
  };
  static_assert(sizeof rows / sizeof rows[0] == CMP_ENTRY_COUNT, "a row for every slot");
  static_assert(SLOT_GET_FORMAT_NAME == CMP_ENTRY_COUNT - 1, "the slots number the table");
  for (const auto& row : rows) table[row.slot] = row.entry;
  *out = CMP_SETUP_WORD;
  return 0;
}
