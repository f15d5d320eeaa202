// A .CMP page's coded bytes read through the driver in blocks, in the bit order the
// output wants; and the choice between a .CMP page and an image file.
#include <stdio.h>
#include <string.h>

#include "bit_order.h"
#include "client/document.h"
#include "hashing_io.h"
#include "job.h"
#include "tool.h"
#include "viv_errors.h"

namespace {

// Streams a page's coded bytes to whatever writes the output. OpenCmpPage builds the source and
// opens it through the driver, which settles the size, the coded byte count and the fill order;
// Next then hands out blocks, bit-reversed where needed. CopyCodedBytes pulls blocks until an
// empty one and holds their total against codedBytes. OpenAnyPage tries the image reader first and
// falls back to the driver. Open has to succeed before Next is called.
class CmpPageSource : public PageSource {
 public:
  CmpPageSource(const DriverEntries& driver, const std::string& input)
      : driver_(driver), document_(driver), input_(input) {}

  bool Open(bool keepFillOrder, Failure* failure) {
    std::string name;
    if (!DriverName(input_, &name, failure)) return false;
    JobRecord* job = ActiveJob();
    // Set before OpenRead, so that the open's own reads already go through the hashing table.
    if (job != nullptr && job->wantHashes) {
      const IOFns* hashing = HashingInputIO(driver_);
      if (hashing != nullptr) document_.UseIO(*hashing);
    }
    const int32_t result = document_.OpenRead(name.c_str());
    if (result != 0) return FailOpen(failure, input_, result);
    width = document_.PageValue(TAG_IMAGE_WIDTH);
    length = document_.PageValue(TAG_IMAGE_LENGTH);
    codedBytes = document_.CodedSize();
    // The driver opens a file of a header alone; no reader can show such a page.
    if (codedBytes == 0) return Fail(failure, input_, ERR_BAD_FORMAT, "the page has no coded data");
    const uint32_t pageOrder = document_.PageValue(TAG_FILL_ORDER, 1);
    // A page of order 2 is reversed and told as 1; with keepFillOrder it goes out unchanged as 2.
    // A page without the tag counts as 1.
    reverse_ = !keepFillOrder && pageOrder == 2;
    fillOrder = reverse_ ? 1 : pageOrder;
    if (job != nullptr) {
      job->width = width;
      job->length = length;
      job->codedBytes = codedBytes;
      job->pageKnown = true;
    }
    return true;
  }

  bool Next(uint8_t* buffer, uint32_t capacity, uint32_t* got, Failure* failure) override {
    const int32_t result = document_.Read(buffer, capacity, got);
    if (result != 0) return Fail(failure, input_, result);
    if (reverse_) ReverseBits(buffer, *got);
    return true;
  }

 private:
  const DriverEntries& driver_;
  DriverDocument document_;
  std::string input_;
  bool reverse_ = false;
};

}  // namespace

bool CopyCodedBytes(PageSource* source, uint8_t* block, const std::function<bool(const uint8_t*, uint32_t)>& put,
                    Failure* failure) {
  failure->code = 0;
  uint64_t copied = 0;
  for (;;) {
    uint32_t got = 0;
    if (!source->Next(block, BLOCK_SIZE, &got, failure)) return false;
    if (got == 0) break;
    // Checked before put, so no byte beyond the count reaches the output: with 100 coded bytes and
    // 96 copied, a block of 8 fails.
    if (copied + got > source->codedBytes)
      return Fail(failure, "", ERR_BAD_FORMAT,
                  "the page gave more than its " + std::to_string(source->codedBytes) + " coded bytes");
    if (!put(block, got)) return false;
    copied += got;
  }
  if (copied != source->codedBytes)
    return Fail(failure, "", ERR_SHORT_READ, "the page ended after " + std::to_string(copied) + " of its " +
                                                 std::to_string(source->codedBytes) + " coded bytes");
  return true;
}

std::unique_ptr<PageSource> OpenCmpPage(const DriverEntries& driver, const std::string& input,
                                        bool keepFillOrder, Failure* failure) {
  auto source = std::make_unique<CmpPageSource>(driver, input);
  if (!source->Open(keepFillOrder, failure)) return nullptr;
  return source;
}

std::unique_ptr<PageSource> OpenAnyPage(const DriverEntries& driver, const std::string& input,
                                        Failure* failure) {
  failure->code = 0;
  std::unique_ptr<PageSource> image = OpenImagePage(input, failure);
  // Null with code 0 means "not an image", and only then is the driver tried; hence the code is
  // cleared first.
  if (image != nullptr || failure->code != 0) return image;
  return OpenCmpPage(driver, input, false, failure);
}
