// A .CMP page's coded bytes read through the driver in blocks, in the bit order the
// output wants; and the choice between a .CMP page and an image file. An input the
// tool opened itself reaches the driver through a descriptor lent to it.
#include <stdio.h>
#include <string.h>

#include "bit_order.h"
#include "client/document.h"
#include "descriptor_io.h"
#include "descriptors.h"
#include "fs.h"
#include "hashing_io.h"
#include "job.h"
#include "system.h"
#include "tool.h"
#include "viv_errors.h"

namespace {

// The longest name the driver's FileName tag takes.
enum : size_t { DRIVER_NAME_MAX = 260 };

// True when name holds a backslash that is a byte of a file's name, not a separator.
bool HoldsNameBackslash(const std::string& name) {
  return strchr(PATH_SEPARATORS, '\\') == nullptr && name.find('\\') != std::string::npos;
}

class CmpPageSource : public PageSource {
 public:
  CmpPageSource(const DriverEntries& driver, const std::string& input)
      : driver_(driver), document_(driver), input_(input) {}

  ~CmpPageSource() override {
    document_.Close();
    loan_.reset();
    if (fd_ >= 0) close(fd_);
  }

  bool Open(bool keepFillOrder, Failure* failure) {
    std::string name;
    JobRecord* job = ActiveJob();
    bool lent = true;
    if (job != nullptr && !job->lentName.empty() && job->lentFor == input_) {
      name = job->lentName;
    } else if (!LocalPath(input_).empty() && (HoldsNameBackslash(input_) || input_.size() > DRIVER_NAME_MAX)) {
      // The driver takes no name past its bound, and a backslash for a separator, as
      // Win32 does; natively a backslash is a byte of the name. Such a file is opened
      // as named, and lent.
      if (!OpenNamed(LocalPath(input_), failure)) return false;
      name = loan_->Name();
    } else {
      lent = false;
      if (!DriverName(input_, &name, failure)) return false;
    }
    if (lent) {
      document_.UseIO(HashedInputIO(DescriptorIOTable()));
    } else if (job != nullptr && job->wantHashes) {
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

  // path opened as named (links followed), never blocking on a FIFO, and lent.
  bool OpenNamed(const std::string& path, Failure* failure) {
    fd_ = OpenNamedFile(path, input_, failure);
    if (fd_ < 0) return false;
    loan_ = std::make_unique<DescriptorLoan>(fd_);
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
  int fd_ = -1;                          // the input, when opened here
  std::unique_ptr<DescriptorLoan> loan_;  // fd_ lent to the driver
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
  // A walked input is a .CMP page, lent to the driver: never opened again by its name.
  JobRecord* job = ActiveJob();
  if (job != nullptr && !job->lentName.empty() && job->lentFor == input)
    return OpenCmpPage(driver, input, false, failure);
  std::unique_ptr<PageSource> image = OpenImagePage(input, failure);
  if (image != nullptr || failure->code != 0) return image;
  return OpenCmpPage(driver, input, false, failure);
}
