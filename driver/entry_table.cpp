// The binding entry: the table of 23 entry points a host calls the driver through.
#include "driver/cmp_internal.h"

template <typename Fn>
static VivProc Slot(Fn fn) {
  return reinterpret_cast<VivProc>(fn);
}

int32_t VIV_API TevIFSetup(uint32_t* out, VivProc* table) {
  if (out == nullptr || table == nullptr) return ERR_INVALID_ARG;
  table[SLOT_NEW] = Slot(VivEreNew);
  table[SLOT_NEW2] = Slot(VivEreNew2);
  table[SLOT_FREE] = Slot(DovEriVree);
  table[SLOT_ERROR] = Slot(VivEreError);
  table[SLOT_DOC_OPEN] = Slot(VivEreDocOpen);
  table[SLOT_DOC_CLOSE] = Slot(VivEreDocClose);
  table[SLOT_DOC_TAGS] = Slot(VivEreDocTags);
  table[SLOT_DOC_PAGE_COUNT] = Slot(VivEreDocPageCount);
  table[SLOT_DOC_PAGE_CHECK] = Slot(VivEreDocPageCheck);
  table[SLOT_DOC_PAGE_MOVE] = Slot(VivEreDocPageMove);
  table[SLOT_DOC_PAGE_DELETE] = Slot(VivEreDocPageDelete);
  table[SLOT_PAGE_OPEN] = Slot(VivErePageOpen);
  table[SLOT_PAGE_RESET] = Slot(VivErePageReset);
  table[SLOT_PAGE_CLOSE] = Slot(VivErePageClose);
  table[SLOT_PAGE_TAGS] = Slot(VivEreDocTags);  // one function for documents and pages
  table[SLOT_PAGE_READ] = Slot(VivErePageRead);
  table[SLOT_PAGE_WRITE] = Slot(VivErePageWrite);
  table[SLOT_PAGE_GET_DATA] = Slot(VivErePageGetData);
  table[SLOT_GET_NAME] = Slot(VivEreGetName);
  table[SLOT_SET_IOFNS] = Slot(VivEreSetIOFns);
  table[SLOT_GET_IOFNS] = Slot(VivEreGetIOFns);
  table[SLOT_GET_FORMAT_COUNT] = Slot(VivEreGetFormatCount);
  table[SLOT_GET_FORMAT_NAME] = Slot(VivEreGetFormatName);
  *out = CMP_SETUP_WORD;
  return 0;
}
