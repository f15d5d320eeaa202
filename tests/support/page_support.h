// Helpers of the page tests: a document opened on a file through the entry table,
// the page read to its end, and the counts of live objects a leak would raise.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "standins/taglib/tag_errors.h"
#include "standins/taglib/taglib_test.h"
#include "support/driver_host.h"
#include "support/faults.h"

namespace page_test {

inline int32_t PageGetData(CmpPage* page, Tag tag, uint32_t first, uint32_t type, uint32_t count,
                           void* buffer) {
  return Driver().Entry<VivErePageGetDataFn>(SLOT_PAGE_GET_DATA)(page, tag, first, type, count,
                                                                  buffer);
}

// A new driver object whose FileName names path; not opened yet.
inline DocHandle NewDoc(const std::string& path) {
  DocHandle doc;
  EXPECT_EQ(Driver().New(doc.Out()), 0);
  if (doc != nullptr) SetTagText(Driver().Tags(doc), TAG_FILE_NAME, path);
  return doc;
}

// Everything a leak would leave behind: tag lists, tags and the driver's memory blocks.
struct LiveCounts {
  uint32_t lists = 0;
  uint32_t tags = 0;
  int32_t blocks = 0;
  bool operator==(const LiveCounts& other) const {
    return lists == other.lists && tags == other.tags && blocks == other.blocks;
  }
};

inline LiveCounts Live() {
  LiveCounts counts;
  TagTestLiveCounts(&counts.lists, &counts.tags);
  counts.blocks = FaultLiveBlocks();
  return counts;
}

inline std::ostream& operator<<(std::ostream& out, const LiveCounts& counts) {
  return out << counts.lists << " lists, " << counts.tags << " tags, " << counts.blocks << " blocks";
}

// Reads the page to its end in requests of step bytes. Returns what came, stopping at
// the first result that is not a full request; *last receives that result.
inline std::vector<uint8_t> ReadAll(CmpPage* page, uint32_t step, int32_t* last) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> chunk(step);
  for (;;) {
    const int32_t got = Driver().PageRead(page, chunk.data(), step);
    *last = got;
    if (got < 0) return out;
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    if (static_cast<uint32_t>(got) != step) return out;
  }
}

// Data bytes of a .cmp image: everything after its 16-byte header.
inline std::vector<uint8_t> DataOf(const std::vector<uint8_t>& image) {
  return std::vector<uint8_t>(image.begin() + CMP_HEADER_SIZE, image.end());
}

// Bytes that look like nothing in particular and differ from block to block.
inline std::vector<uint8_t> Pattern(size_t count) { return NoiseBytes(count, 2463534242u); }

// A tag of a page's set: its number, its value, and the page field that keeps it.
struct PageTag {
  uint32_t number;
  uint32_t value;
  Tag CmpPage::*kept;
};

// Checks that the page's tag list holds each tag with its value, and that the page's
// field keeps the tag the list finds (the one made last, where a number was made twice).
inline void ExpectPageTags(CmpPage* page, std::initializer_list<PageTag> tags) {
  const TagList list = Driver().Tags(page);
  for (const PageTag& tag : tags) {
    EXPECT_EQ(TagValue(list, tag.number), tag.value) << "tag " << tag.number;
    EXPECT_EQ(page->*tag.kept, TagListFind(list, tag.number)) << "tag kept, " << tag.number;
  }
}

}  // namespace page_test
