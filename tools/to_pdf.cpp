// to-pdf: one PDF page per input, each page's Group 4 data embedded unchanged but for
// the bit order (the CCITTFax filter reads most-significant bit first) as an image
// with the CCITTFaxDecode filter, K -1 and the page's columns and rows. libqpdf makes
// the PDF; the coded bytes reach it through a stream data provider that reads the
// page again, block by block, when the file is written.
#include <stdexcept>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "output_file.h"
#include "viv_errors.h"

namespace {

// Gives qpdf a page's coded bytes while it writes the file.
class PageData : public QPDFObjectHandle::StreamDataProvider {
 public:
  PageData(const DriverEntries& driver, const std::string& input, uint32_t width, uint32_t length)
      : driver_(driver), input_(input), width_(width), length_(length) {}

  void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override {
    std::unique_ptr<PageSource> source = OpenCmpPage(driver_, input_, false, &failure);
    if (source == nullptr) throw std::runtime_error("page");
    if (source->width != width_ || source->length != length_) {
      Fail(&failure, input_, ERR_BAD_FORMAT, "the page changed while the PDF was written");
      throw std::runtime_error("page");
    }
    uint8_t block[BLOCK_SIZE];
    for (;;) {
      uint32_t got = 0;
      if (!source->Next(block, sizeof block, &got, &failure)) throw std::runtime_error("page");
      if (got == 0) break;
      pipeline->write(block, got);
    }
    pipeline->finish();
  }

  Failure failure;

 private:
  const DriverEntries& driver_;
  std::string input_;
  uint32_t width_;
  uint32_t length_;
};

QPDFObjectHandle Number(double value) { return QPDFObjectHandle::newReal(value, 3); }

// A page of the page's size at dpi, showing the image across all of it.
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

}  // namespace

bool WritePdf(const DriverEntries& driver, const std::vector<std::string>& inputs,
              const std::string& output, const OutputOptions& options, std::vector<Failure>* failures) {
  try {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper pages(pdf);
    std::vector<std::shared_ptr<PageData>> data;
    for (const std::string& input : inputs) {
      // Each input is opened once here for its size; its bytes are read when written.
      Failure failure;
      std::unique_ptr<PageSource> source = OpenCmpPage(driver, input, false, &failure);
      if (source == nullptr) {
        failures->push_back(failure);
        continue;
      }
      data.push_back(std::make_shared<PageData>(driver, input, source->width, source->length));
      pages.addPage(QPDFPageObjectHelper(MakePage(pdf, data.back(), source->width, source->length, options.dpi)),
                    false);
    }
    if (data.empty()) return false;

    OutputFile file(output);
    Failure failure;
    if (!file.Create(&failure)) {
      failures->push_back(failure);
      return false;
    }
    try {
      QPDFWriter writer(pdf, output.c_str(), file.Stream(), false);
      writer.setDeterministicID(true);
      writer.write();
    } catch (const std::exception& error) {
      for (const auto& page : data) {
        if (page->failure.code != 0) {
          failures->push_back(page->failure);
          return false;
        }
      }
      failures->push_back({output, std::string("cannot write the PDF: ") + error.what(), ERR_WRITE});
      return false;
    }
    if (!file.Commit(&failure)) {
      failures->push_back(failure);
      return false;
    }
    return true;
  } catch (const std::exception& error) {
    failures->push_back({output, std::string("cannot make the PDF: ") + error.what(), ERR_NO_MEMORY});
    return false;
  }
}
