// The driver as a host binds it: the entry table, the driver object and its document
// tags, the I/O table it starts with.
#include <gtest/gtest.h>

#include "standins/taglib/taglib_test.h"
#include "support/driver_host.h"
#include "support/faults.h"

namespace {

// Export name of every slot, in slot order.
const char* const SLOT_NAMES[CMP_ENTRY_COUNT] = {
    "VivEreNew",          "VivEreNew2",           "DovEriVree",          "VivEreError",
    "VivEreDocOpen",      "VivEreDocClose",       "VivEreDocTags",       "VivEreDocPageCount",
    "VivEreDocPageCheck", "VivEreDocPageMove",    "VivEreDocPageDelete", "VivErePageOpen",
    "VivErePageReset",    "VivErePageClose",      "VivErePageTags",      "VivErePageRead",
    "VivErePageWrite",    "VivErePageGetData",    "VivEreGetName",       "VivEreSetIOFns",
    "VivEreGetIOFns",     "VivEreGetFormatCount", "VivEreGetFormatName",
};

// Compares addresses instead of calling anything, so two entries swapped in the table fail here
// even if both functions work. The name list and the table share one index, which makes slot order
// part of the contract with the host.
TEST(EntryTable, EverySlotIsItsNamedExport) {
  const DriverHost& host = Driver();
  EXPECT_EQ(host.word, static_cast<uint32_t>(CMP_SETUP_WORD));
  for (uint32_t slot = 0; slot < CMP_ENTRY_COUNT; ++slot) {
    FARPROC exported = GetProcAddress(host.module, SLOT_NAMES[slot]);
    // Stops the test on a missing export, so the comparison below has a real address to work with.
    ASSERT_NE(exported, nullptr) << SLOT_NAMES[slot];
    EXPECT_EQ(reinterpret_cast<void*>(host.table[slot]), reinterpret_cast<void*>(exported))
        << "slot " << slot << " " << SLOT_NAMES[slot];
  }
  // Documents and pages share one tags function, which is why the host can pass either kind of
  // object to it.
  EXPECT_EQ(host.table[SLOT_DOC_TAGS], host.table[SLOT_PAGE_TAGS]);
  EXPECT_NE(GetProcAddress(host.module, "TevIFSetup"), nullptr);
}

TEST(EntryTable, SetupFillsExactly23Slots) {
  // One element more than setup may fill. The last one keeps its marker value, so a write past
  // slot 22 shows up below.
  VivProc table[CMP_ENTRY_COUNT + 1];
  for (auto& slot : table) slot = reinterpret_cast<VivProc>(static_cast<uintptr_t>(0x5A5A5A5A));
  uint32_t word = 0;
  auto setup = ProcAs<TevIFSetupFn>(GetProcAddress(Driver().module, "TevIFSetup"));
  ASSERT_EQ(setup(&word, table), 0);
  // Written as a number, not as CMP_SETUP_WORD, so that a changed constant cannot pass unnoticed.
  EXPECT_EQ(word, 188u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(table[CMP_ENTRY_COUNT]), static_cast<uintptr_t>(0x5A5A5A5A));
  EXPECT_EQ(setup(nullptr, table), ERR_INVALID_ARG);
  EXPECT_EQ(setup(&word, nullptr), ERR_INVALID_ARG);
}

TEST(DriverObject, NewBuildsTheDocumentTags) {
  const DriverHost& host = Driver();
  DocHandle doc;
  ASSERT_EQ(host.New(doc.Out()), 0);
  ASSERT_NE(doc, nullptr);
  TagList tags = host.Tags(doc);
  ASSERT_NE(tags, 0u);
  // The file name tag is left out here because it holds text, not a number; the order table below
  // covers it.
  const struct {
    uint32_t number;
    uint32_t value;
  } expected[] = {
      {TAG_FILE_FORMAT, 0xd0000}, {TAG_IO_SIGNATURE, 0x54455656}, {TAG_BASE_URL, 0},
      {TAG_OPEN_MODE, 0x10002},   {TAG_BYTE_ORDER, 0x4949},
  };
  for (const auto& row : expected) EXPECT_EQ(TagValue(tags, row.number), row.value) << row.number;
  // Made in this order, with these types, all with flag 0.
  const uint32_t order[][2] = {{TAG_FILE_NAME, TYPE_ASCII},   {TAG_FILE_FORMAT, TYPE_LONG},
                               {TAG_IO_SIGNATURE, TYPE_LONG}, {TAG_BASE_URL, TYPE_LONG},
                               {TAG_OPEN_MODE, TYPE_LONG},    {TAG_BYTE_ORDER, TYPE_SHORT}};
  // Room for two more tags than expected, so that a seventh would change the count instead of
  // being cut off.
  Tag made[8] = {};
  ASSERT_EQ(TagTestListTags(tags, made, 8), 6u);
  for (int i = 0; i < 6; ++i) {
    // Flags starts at 99 because the expected value is 0: a describe call that left it unset would
    // otherwise pass.
    uint32_t number = 0, type = 0, flags = 99;
    ASSERT_EQ(TagTestDescribe(made[i], &number, &type, &flags), 0);
    EXPECT_EQ(number, order[i][0]) << "tag " << i;
    EXPECT_EQ(type, order[i][1]) << "tag " << i;
    EXPECT_EQ(flags, 0u) << "tag " << i;
  }
  EXPECT_EQ(host.Error(doc), 0);
  EXPECT_EQ(host.PageCount(doc), 1) << "a new object counts one page: its new-file flag is 0";
  EXPECT_EQ(doc.Free(), 0);
}

// Ownership follows who made the list: New2 adopts the caller's handle itself, not a copy, and
// freeing the document must leave that list to the caller.
TEST(DriverObject, New2UsesTheHostListAndLeavesItAlive) {
  const DriverHost& host = Driver();
  TagList list = 0;
  ASSERT_EQ(TagListCreate(&list), 0);
  Tag marker = TagCreate(1234, TYPE_LONG, 0);
  ASSERT_EQ(TagListAdd(list, marker), 0);
  TagSetValue(marker, 77);
  DocHandle doc;
  ASSERT_EQ(host.New2(doc.Out(), list), 0);
  EXPECT_EQ(host.Tags(doc), list);
  EXPECT_EQ(doc.Free(), 0);
  // Reading 77 back through the list after the free shows that both the list and the marker tag
  // survived.
  EXPECT_EQ(TagValue(list, 1234), 77u) << "the host's list outlives the object";
  TagListFree(list);
}

TEST(DriverObject, StartsWithTheFileAccessLayersTable) {
  const DriverHost& host = Driver();
  DocHandle doc;
  ASSERT_EQ(host.New(doc.Out()), 0);
  IOFns fns;
  // Filled with junk so that the zero checks on reserved and the spare slots pass only if GetIO
  // wrote those fields.
  memset(&fns, 0xCC, sizeof fns);
  ASSERT_EQ(host.GetIO(doc, &fns), 0);
  EXPECT_EQ(fns.version, 3);
  EXPECT_EQ(fns.reserved, 0);
  const void* ops[] = {reinterpret_cast<void*>(fns.Create), reinterpret_cast<void*>(fns.Delete),
                       reinterpret_cast<void*>(fns.Open),   reinterpret_cast<void*>(fns.Close),
                       reinterpret_cast<void*>(fns.Write),  reinterpret_cast<void*>(fns.Read),
                       reinterpret_cast<void*>(fns.Seek)};
  for (const void* op : ops) EXPECT_NE(op, nullptr);
  for (void* spare : fns.spare) EXPECT_EQ(spare, nullptr);
  // They behave as the file access layer's operations.
  EXPECT_EQ(fns.Close(0), 0);
  TempDir dir;
  // The two operations report the same missing file differently: Open gives its general failure
  // code, Delete names the cause.
  EXPECT_EQ(fns.Open(dir.Path("missing.cmp").c_str(), 0, 0, nullptr, 0), ERR_OPEN);
  EXPECT_EQ(fns.Delete(dir.Path("missing.cmp").c_str(), 0), ERR_NOT_FOUND);
  EXPECT_EQ(doc.Free(), 0);
}

TEST(DriverObject, SetIOFnsCopiesTheTableAsItIs) {
  const DriverHost& host = Driver();
  DocHandle doc;
  ASSERT_EQ(host.New(doc.Out()), 0);
  IOFns odd{};
  // Starts from the driver's own table, so the fields not altered below still hold working
  // operations.
  ASSERT_EQ(host.GetIO(doc, &odd), 0);
  odd.version = 2;  // no version check: the table is taken as it stands
  odd.reserved = 0xBEEF;
  odd.Delete = nullptr;  // never called by the driver
  odd.spare[0] = &odd;
  ASSERT_EQ(host.SetIO(doc, &odd), 0);
  IOFns back;
  ASSERT_EQ(host.GetIO(doc, &back), 0);
  // Compares whole structures, so the odd version, the reserved value and the spare pointer must
  // all come back unchanged.
  EXPECT_EQ(memcmp(&odd, &back, sizeof odd), 0);
  EXPECT_EQ(doc.Free(), 0) << "a never-opened document closes nothing";
}

// Fails each tag library call that New makes, one per run, and checks that every partial
// construction is undone.
TEST(DriverObject, NewReleasesEverythingWhenTheTagLibraryFails) {
  const DriverHost& host = Driver();
  const uint32_t ordinals[] = {TAG_ORD_LIST_CREATE, TAG_ORD_CREATE, TAG_ORD_LIST_ADD};
  for (uint32_t ordinal : ordinals) {
    // Has no upper bound: nth grows until New makes fewer calls than that. If New adds six tags,
    // runs 1 to 6 fail at the matching add, and run 7 succeeds and ends the loop.
    for (uint32_t nth = 1;; ++nth) {
      uint32_t lists0 = 0, tags0 = 0;
      TagTestReset();
      TagTestLiveCounts(&lists0, &tags0);
      TagTestFailCall(ordinal, nth, -7777);
      // A recognisable non-null value that is never dereferenced. It shows that a failed New
      // leaves the caller's pointer alone, not even setting it to null.
      CmpDoc* doc = reinterpret_cast<CmpDoc*>(static_cast<uintptr_t>(0x1234));
      const int32_t result = host.New(&doc);
      // Must be read before the reset below, which starts the counting afresh.
      const bool fired = TagTestCallCount(ordinal) >= nth;
      TagTestReset();
      if (!fired) {
        ASSERT_EQ(result, 0);
        // The run that succeeds owns a real document, which has to be freed before moving on to
        // the next ordinal.
        host.Free(doc);
        break;
      }
      // A failed TagCreate gives tag 0, which TagListAdd refuses with its own code.
      if (ordinal == TAG_ORD_CREATE) {
        EXPECT_NE(result, 0) << "nth " << nth;
      } else {
        // List creation and adding pass the library's own code through to the host unchanged.
        EXPECT_EQ(result, -7777) << "ordinal " << ordinal << " nth " << nth;
      }
      EXPECT_EQ(doc, reinterpret_cast<CmpDoc*>(static_cast<uintptr_t>(0x1234))) << "nothing stored";
      uint32_t lists = 0, tags = 0;
      TagTestLiveCounts(&lists, &tags);
      // Compared with the counts taken before the call, not with zero, so objects alive elsewhere
      // do not matter.
      EXPECT_EQ(lists, lists0) << "ordinal " << ordinal << " nth " << nth;
      EXPECT_EQ(tags, tags0) << "ordinal " << ordinal << " nth " << nth;
    }
  }
}

TEST(DriverObject, NoMemoryForTheObject) {
  const DriverHost& host = Driver();
  FaultReset();
  uint32_t lists0 = 0, tags0 = 0;
  TagTestLiveCounts(&lists0, &tags0);
  const int32_t live0 = FaultLiveBlocks();
  // Armed after the baselines are taken, so the first allocation to fail is one made inside New.
  FaultFailAllocation(1);
  CmpDoc* doc = nullptr;
  EXPECT_EQ(host.New(&doc), ERR_NO_MEMORY);
  EXPECT_EQ(doc, nullptr);
  FaultReset();
  uint32_t lists = 0, tags = 0;
  TagTestLiveCounts(&lists, &tags);
  EXPECT_EQ(lists, lists0);
  EXPECT_EQ(tags, tags0);
  // Heap blocks are counted apart from lists and tags, so a leak on either side is caught.
  EXPECT_EQ(FaultLiveBlocks(), live0);
}

TEST(DriverObject, NullObjectsAreRefused) {
  const DriverHost& host = Driver();
  EXPECT_EQ(host.New(nullptr), ERR_INVALID_ARG);
  EXPECT_EQ(host.New2(nullptr, 0), ERR_INVALID_ARG);
  // Freeing null succeeds as a no-op, while the calls that need an object refuse it.
  EXPECT_EQ(host.Free(nullptr), 0);
  EXPECT_EQ(host.Error(nullptr), ERR_INVALID_ARG);
  // Tags returns a list handle, not a status, so 0 is its only way to say there is none.
  EXPECT_EQ(host.Tags(nullptr), 0u);
  // A valid table, so the refusals below can only come from the null document.
  IOFns fns{};
  EXPECT_EQ(host.SetIO(nullptr, &fns), ERR_INVALID_ARG);
  EXPECT_EQ(host.GetIO(nullptr, &fns), ERR_INVALID_ARG);
}

}  // namespace
