// The PDF writer module: libqpdf makes the document, one page per image; each image's
// bytes come through the host's calls when qpdf writes the file.
#include <string.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf_module.h"
#include "viv_api.h"
#include "viv_errors.h"

namespace {

// A page's reading failed; its code is kept for the host.
struct PageFailed : std::runtime_error {
  explicit PageFailed(int32_t failedCode) : std::runtime_error("page"), code(failedCode) {}
  int32_t code;
};

// Gives qpdf a page's coded bytes while it writes the file.
class PageData : public QPDFObjectHandle::StreamDataProvider {
 public:
  PageData(const PdfPageCalls* calls, uint32_t index) : calls_(calls), index_(index) {}

  void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override {
    int32_t result = calls_->open(calls_->context, index_);
    uint8_t block[65536];
    while (result == 0) {
      uint32_t got = 0;
      result = calls_->next(calls_->context, index_, block, sizeof block, &got);
      if (result != 0 || got == 0) break;
      pipeline->write(block, got);
    }
    calls_->close(calls_->context, index_);
    if (result != 0) throw PageFailed(result);
    pipeline->finish();
  }

 private:
  const PdfPageCalls* calls_;
  uint32_t index_;
};

QPDFObjectHandle Number(double value) { return QPDFObjectHandle::newReal(value, 3); }

// A page of the image's size at dpi, showing the image across all of it.
QPDFObjectHandle MakePage(QPDF& pdf, const std::shared_ptr<PageData>& data, uint32_t width, uint32_t length,
                          uint32_t dpi) {
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
  QPDFObjectHandle dict = image.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(length));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
  QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
  parms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
  parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(width));
  parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(length));
  image.replaceStreamData(data, QPDFObjectHandle::newName("/CCITTFaxDecode"), parms);
  // The bytes go out as they come: qpdf would otherwise read them all once in an
  // attempt to filter them, find it cannot, and read them all again.
  image.setFilterOnWrite(false);

  const double pointsWide = width * 72.0 / dpi;
  const double pointsHigh = length * 72.0 / dpi;
  const std::string drawing = "q " + Number(pointsWide).unparse() + " 0 0 " + Number(pointsHigh).unparse() +
                              " 0 0 cm /Im0 Do Q\n";
  QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, drawing);

  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Im0", image);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                   QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                   Number(pointsWide), Number(pointsHigh)}));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", contents);
  return pdf.makeIndirectObject(page);
}

// libqpdf keeps state shared between its documents that it does not guard (the
// thread sanitizer sees one job read what another job's writer made), so the PDFs of
// several jobs are made one at a time.
std::mutex WriterTurn;

void Tell(char* text, uint32_t capacity, const std::string& message) {
  if (capacity == 0) return;
  const size_t n = message.size() < capacity - 1 ? message.size() : capacity - 1;
  memcpy(text, message.data(), n);
  text[n] = 0;
}

}  // namespace

extern "C" VIV_EXPORT int32_t CmptoolWritePdf(FILE* stream, const uint32_t* sizes, uint32_t count, uint32_t dpi,
                                              const PdfPageCalls* calls, char* text, uint32_t capacity) {
  Tell(text, capacity, "");
  std::lock_guard<std::mutex> turn(WriterTurn);
  try {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper pages(pdf);
    for (uint32_t i = 0; i < count; ++i) {
      auto data = std::make_shared<PageData>(calls, i);
      pages.addPage(QPDFPageObjectHelper(MakePage(pdf, data, sizes[2 * i], sizes[2 * i + 1], dpi)), false);
    }
    QPDFWriter writer(pdf, "output", stream, false);
    writer.setDeterministicID(true);
    writer.write();
    return 0;
  } catch (const PageFailed& failed) {
    return failed.code;
  } catch (const std::exception& error) {
    Tell(text, capacity, std::string("cannot write the PDF: ") + error.what());
    return ERR_WRITE;
  }
}
