// A PDF page: its size from the image and the resolution, and the page object that
// shows its image.
#include "pdf_writer.h"

namespace {

// PDF's page sides, in thousandths of a unit.
const uint64_t SMALLEST_SIDE = 3000;
const uint64_t LARGEST_SIDE = 14400000;

// pels at dpi in thousandths of a PDF unit of unit points, rounded to nearest.
uint64_t Side(uint32_t pels, uint32_t dpi, uint32_t unit) {
  const uint64_t per = static_cast<uint64_t>(dpi) * unit;
  return (static_cast<uint64_t>(pels) * 72000 + per / 2) / per;
}

std::string Decimal(uint64_t value) {
  std::string text;
  AppendPdfDecimal(&text, value);
  return text;
}

}  // namespace

std::string PdfMilli(uint64_t thousandths) {
  std::string text = Decimal(thousandths / 1000);
  uint32_t fraction = static_cast<uint32_t>(thousandths % 1000);
  if (fraction != 0) {
    text.push_back('.');
    for (uint32_t digit = 100; fraction != 0; digit /= 10) {
      text.push_back(static_cast<char>('0' + fraction / digit));
      fraction %= digit;
    }
  }
  return text;
}

bool MeasurePdfPage(uint32_t width, uint32_t length, uint32_t dpi, bool userUnit, PdfPageSize* size,
                    std::string* problem) {
  if (width == 0 || length == 0 || dpi == 0) {
    *problem = "the page has no size";
    return false;
  }
  uint32_t unit = 1;
  const uint32_t fewest = width < length ? width : length;
  const uint32_t most = width < length ? length : width;
  const uint64_t largest = Side(most, dpi, 1);
  // No --dpi makes sides further apart than 14400 to 3 fit.
  const bool apart = most > static_cast<uint64_t>(fewest) * (LARGEST_SIDE / SMALLEST_SIDE);
  if (largest > LARGEST_SIDE && !userUnit && !apart) {
    // At most / 200 dpi, rounded up, the longer side is 14400 units at most (72 / 200).
    *problem = "at --dpi " + Decimal(dpi) + " the page is " + PdfMilli(Side(width, dpi, 1)) + " x " +
               PdfMilli(Side(length, dpi, 1)) + " PDF units, larger than the 14400 a PDF/A-1 page's side may " +
               "have; give --dpi " + Decimal((most + 199) / 200) + " or higher";
    return false;
  }
  // A page too large for PDF units is measured in units of several points instead.
  if (largest > LARGEST_SIDE) unit = static_cast<uint32_t>((largest + LARGEST_SIDE - 1) / LARGEST_SIDE);
  size->wide = Side(width, dpi, unit);
  size->high = Side(length, dpi, unit);
  size->userUnit = unit > 1 ? unit : 0;
  const uint64_t smallest = size->wide < size->high ? size->wide : size->high;
  if (smallest >= SMALLEST_SIDE && (userUnit || unit == 1)) return true;
  if (apart) {
    *problem = "the page's sides (" + Decimal(width) + " x " + Decimal(length) +
               " pels) are further apart than the 3 to 14400 units a PDF page's sides may have, at any --dpi";
  } else {
    // At fewest * 24 dpi the shorter side is 3 units (72 / 24).
    *problem = "at --dpi " + Decimal(dpi) + " the page is " + PdfMilli(Side(width, dpi, 1)) + " x " +
               PdfMilli(Side(length, dpi, 1)) + " PDF units, smaller than the 3 a PDF page's side must have; " +
               "give --dpi " + Decimal(static_cast<uint64_t>(fewest) * 24) + " or lower";
  }
  return false;
}

bool WritePdfPage(PdfWriter* writer, const PdfPageSize& size, uint32_t image, const PdfPageExtras& extras) {
  const std::string wide = PdfMilli(size.wide);
  const std::string high = PdfMilli(size.high);
  // The image's unit square scaled to the whole page.
  const std::string drawing = "q " + wide + " 0 0 " + high + " 0 0 cm /Im0 Do Q\n" + extras.content;
  const uint32_t contents = writer->Reserve();
  if (!writer->WriteStream(contents, "", drawing.data(), drawing.size())) return false;

  std::string page = "<< /Type /Page /Parent " + Decimal(writer->NextPageParent()) + " 0 R /MediaBox [0 0 " + wide +
                     " " + high + "]";
  if (size.userUnit != 0) {
    page += " /UserUnit " + Decimal(size.userUnit);
    writer->NeedVersion(6);
  }
  page += "\n/Resources << /XObject << /Im0 " + Decimal(image) + " 0 R >>";
  if (!extras.resources.empty()) page += " " + extras.resources;
  page += " >> /Contents ";
  if (extras.streams.empty()) {
    page += Decimal(contents) + " 0 R >>";
  } else {
    page += "[" + Decimal(contents) + " 0 R";
    for (const uint32_t stream : extras.streams) page += " " + Decimal(stream) + " 0 R";
    page += "] >>";
  }
  const uint32_t number = writer->Reserve();
  if (!writer->WriteObject(number, page)) return false;
  writer->AddPage(number);
  return true;
}
