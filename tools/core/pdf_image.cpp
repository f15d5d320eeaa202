// A page's Group 4 bytes copied from its source in blocks into a PDF as a
// CCITTFaxDecode image XObject.
#include "pdf_image.h"

#include "viv_errors.h"

bool WritePdfImage(PdfWriter* writer, PageSource* source, uint32_t* image, Failure* failure) {
  failure->code = 0;
  uint8_t* block = writer->Block();
  if (block == nullptr) return Fail(failure, "", ERR_NO_MEMORY, "no memory for the page's blocks");
  const std::string width = std::to_string(source->width);
  const std::string length = std::to_string(source->length);
  // /BlackIs1 false: a 0 bit of the decoded image is black, as Group 4 codes ink.
  const std::string entries = "/Type /XObject /Subtype /Image /Width " + width + " /Height " + length +
                              " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode\n"
                              "/DecodeParms << /K -1 /Columns " + width + " /Rows " + length +
                              " /BlackIs1 false >>";
  *image = writer->Reserve();
  if (!writer->BeginStream(*image, entries, source->codedBytes)) return false;
  if (!CopyCodedBytes(source, block, [writer](const uint8_t* data, uint32_t size) {
        return writer->StreamBytes(data, size);
      }, failure))
    return false;
  return writer->EndStream();
}
