// The document's header and what it says of itself: the /Info dictionary and an XMP
// metadata stream that say the same, their dates, and the trailer's /ID.
#include <stdlib.h>
#include <time.h>

#include "pdf_metadata.h"
#include "viv_version.h"

namespace {

// Turns a PdfMetadata into the two forms a PDF carries it in, a dictionary of PDF strings and an
// XML packet, and supplies the time stamp and the file identifier that go with them. Text for both
// forms passes through CodePoints first, so a malformed byte gives the same replacement in each.
// Dates go from seconds through CivilDate to DateText, which suits the range PdfStampTime yields:
// 0 to LATEST_STAMP. PdfIdHash stands apart from these: it gathers bytes over many Add calls in
// its two lanes, and Hex reads them out without changing them.
const char PRODUCER[] = "cmptool " VIV_VERSION_STRING;
const uint32_t REPLACEMENT = 0xFFFD;

// The latest stamp whose year has four digits (9999-12-31T23:59:59Z).
const int64_t LATEST_STAMP = 253402300799;

// The code points of UTF-8 text; a malformed sequence, and a control character that
// XML cannot carry, becomes U+FFFD, so that /Info and XMP hold the same text.
std::vector<uint32_t> CodePoints(const std::string& utf8) {
  std::vector<uint32_t> points;
  const size_t size = utf8.size();
  for (size_t i = 0; i < size;) {
    const uint8_t lead = static_cast<uint8_t>(utf8[i]);
    uint32_t extra = 0;
    uint32_t point = lead;
    // The smallest value a sequence of this length may encode; anything below it is an overlong
    // form, such as C1 81 for "A" or E0 80 80 for zero.
    uint32_t least = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, point = lead & 0x07u, least = 0x10000;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      extra = 2, point = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      extra = 1, point = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0x80) {
      // A stray continuation byte, C0, C1 or F5 and above: extra stays 0, so just this one byte is
      // consumed and replaced.
      point = REPLACEMENT;
    }
    size_t next = i + 1;
    for (uint32_t k = 0; k < extra; ++k, ++next) {
      // Past the end the byte reads as 0, which is no continuation byte, so a truncated sequence
      // takes the same way out as a broken one.
      const uint8_t byte = next < size ? static_cast<uint8_t>(utf8[next]) : 0;
      if ((byte & 0xC0u) != 0x80u) {
        point = REPLACEMENT;
        break;
      }
      // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC, the
      // euro sign.
      point = (point << 6) | (byte & 0x3Fu);
    }
    // Complete sequences can still be invalid: overlong, beyond U+10FFFF, or a surrogate half,
    // which UTF-8 may not encode.
    if (point != REPLACEMENT && extra > 0 &&
        (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)))
      point = REPLACEMENT;
    if ((point < 0x20 && point != '\t' && point != '\n' && point != '\r') || point == 0xFFFE || point == 0xFFFF)
      point = REPLACEMENT;
    points.push_back(point);
    i = next;  // a sequence cut short resumes at the byte that cut it
  }
  return points;
}

// The reverse of CodePoints for one point. It checks nothing and relies on CodePoints having
// removed surrogates and values above U+10FFFF.
void AppendUtf8(std::string* text, uint32_t point) {
  if (point < 0x80) {
    text->push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    text->push_back(static_cast<char>(0xC0 | (point >> 6)));
    text->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    text->push_back(static_cast<char>(0xE0 | (point >> 12)));
    text->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    text->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    text->push_back(static_cast<char>(0xF0 | (point >> 18)));
    text->push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    text->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    text->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

// Text as XML element content.
std::string XmlText(const std::string& utf8) {
  // Quotes stay as they are, since the result is placed between tags and not inside an attribute
  // value.
  std::string text;
  for (uint32_t point : CodePoints(utf8)) {
    switch (point) {
      case '&':
        text.append("&amp;");
        break;
      case '<':
        text.append("&lt;");
        break;
      case '>':
        text.append("&gt;");
        break;
      case '\r':
        text.append("&#13;");  // XML readers would otherwise make it a line feed
        break;
      default:
        AppendUtf8(&text, point);
    }
  }
  return text;
}

// Year, month and day of a count of days since 1970-01-01 (the proleptic Gregorian
// calendar, in 400-year eras).
void CivilDate(int64_t days, int64_t* year, uint32_t* month, uint32_t* day) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so it shifts
  // no other day of its year. 1970-01-01 becomes 719468, which is era 4, day 135080 of the era.
  days += 719468;
  // Division rounds toward zero, so a negative count is lowered first to get the era below.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const uint32_t dayOfEra = static_cast<uint32_t>(days - era * 146097);
  // Takes out the leap days before dividing by 365. For day 135080: (135080 - 92 + 3 - 0) / 365 =
  // 369.
  const uint32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Five months from March take 153 days (31+30+31+30+31), a pattern that repeats from August. Day
  // 306 gives 1532 / 153 = 10, which is January, and the year then goes up by one: 369 + 1600 + 1
  // = 1970.
  const uint32_t shifted = (5 * dayOfYear + 2) / 153;  // March is 0
  *day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  *month = shifted < 10 ? shifted + 3 : shifted - 9;
  *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

// Writes exactly width digits, padded with zeros; higher digits are dropped. Width may be at most
// 8, the size of the buffer.
void AppendDigits(std::string* text, int64_t value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  text->append(digits, static_cast<size_t>(width));
}

// The stamp as PDF ("D:20260101120000Z") or XMP ("2026-01-01T12:00:00Z") writes a date.
std::string DateText(int64_t seconds, bool xmp) {
  int64_t year = 0;
  uint32_t month = 0;
  uint32_t day = 0;
  CivilDate(seconds / 86400, &year, &month, &day);
  // Seconds into the day: 43200 gives hour 12, then 43200 / 60 % 60 = 0 minutes and 0 seconds.
  const int64_t second = seconds % 86400;
  std::string text = xmp ? "" : "D:";
  const char* date = xmp ? "-" : "";
  AppendDigits(&text, year, 4);
  text.append(date);
  AppendDigits(&text, month, 2);
  text.append(date);
  AppendDigits(&text, day, 2);
  if (xmp) text.push_back('T');
  AppendDigits(&text, second / 3600, 2);
  if (xmp) text.push_back(':');
  AppendDigits(&text, second / 60 % 60, 2);
  if (xmp) text.push_back(':');
  AppendDigits(&text, second % 60, 2);
  text.push_back('Z');
  return text;
}

}  // namespace

// Producer, creator and both dates are written for every document; the four descriptive entries
// appear only when they have text. XmpPacket leaves out the same empty ones, which keeps the two
// in agreement.
std::string InfoDictionary(const PdfMetadata& metadata) {
  const std::string date = PdfTextString(DateText(metadata.created, false));
  std::string info = "<< /Producer " + PdfTextString(PRODUCER) + " /Creator " + PdfTextString(PRODUCER) +
                     "\n/CreationDate " + date + " /ModDate " + date;
  const std::pair<const char*, const std::string*> given[] = {{"Title", &metadata.title},
                                                              {"Author", &metadata.author},
                                                              {"Subject", &metadata.subject},
                                                              {"Keywords", &metadata.keywords}};
  for (const auto& [key, value] : given)
    if (!value->empty()) info += std::string("\n/") + key + " " + PdfTextString(*value);
  return info + " >>";
}

std::string XmpPacket(const PdfMetadata& metadata) {
  const std::string date = DateText(metadata.created, true);
  // The three bytes in begin are the UTF-8 byte order mark, by which a reader knows the packet's
  // encoding.
  std::string xmp =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
      "   <dc:format>application/pdf</dc:format>\n";
  xmp += "   <pdf:Producer>" + XmlText(PRODUCER) + "</pdf:Producer>\n";
  xmp += "   <xmp:CreatorTool>" + XmlText(PRODUCER) + "</xmp:CreatorTool>\n";
  xmp += "   <xmp:CreateDate>" + date + "</xmp:CreateDate>\n";
  xmp += "   <xmp:ModifyDate>" + date + "</xmp:ModifyDate>\n";
  xmp += "   <xmp:MetadataDate>" + date + "</xmp:MetadataDate>\n";
  if (!metadata.title.empty())
    xmp += "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + XmlText(metadata.title) +
           "</rdf:li></rdf:Alt></dc:title>\n";
  if (!metadata.author.empty())
    xmp += "   <dc:creator><rdf:Seq><rdf:li>" + XmlText(metadata.author) + "</rdf:li></rdf:Seq></dc:creator>\n";
  if (!metadata.subject.empty())
    xmp += "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + XmlText(metadata.subject) +
           "</rdf:li></rdf:Alt></dc:description>\n";
  if (!metadata.keywords.empty()) xmp += "   <pdf:Keywords>" + XmlText(metadata.keywords) + "</pdf:Keywords>\n";
  xmp += "  </rdf:Description>\n";
  // Claims PDF/A-1 level B. The prefix is declared on a Description of its own, so other documents
  // carry no trace of it.
  if (metadata.pdfa)
    xmp +=
        "  <rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
        "   <pdfaid:part>1</pdfaid:part>\n"
        "   <pdfaid:conformance>B</pdfaid:conformance>\n"
        "  </rdf:Description>\n";
  // The "r" marks the packet as read-only: it has no padding for editing in place.
  xmp +=
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"r\"?>";
  return xmp;
}

namespace {

// One round of a 64-bit finaliser, so that every input bit reaches every output bit.
uint64_t Mix(uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdu;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53u;
  value ^= value >> 33;
  return value;
}

}  // namespace

// SOURCE_DATE_EPOCH, when set and not empty, replaces the clock, so that repeated runs can give
// identical files. On failure *seconds is left as it was.
bool PdfStampTime(int64_t* seconds, PdfFailure* failure) {
  const char* given = getenv("SOURCE_DATE_EPOCH");
  if (given == nullptr || given[0] == 0) {
    const time_t now = time(nullptr);
    *seconds = now < 0 ? 0 : static_cast<int64_t>(now);
    // A clock beyond the range is held to its ends, while a given value outside it is refused.
    if (*seconds > LATEST_STAMP) *seconds = LATEST_STAMP;
    return true;
  }
  int64_t value = 0;
  for (const char* digit = given; *digit != 0; ++digit) {
    // Testing value before it grows keeps the arithmetic from overflowing: it is at most
    // LATEST_STAMP when multiplied by ten, far inside 64 bits.
    if (*digit < '0' || *digit > '9' || value > LATEST_STAMP)
    {
      failure->message = "not a count of seconds since 1970";
      return false;
    }
    value = value * 10 + (*digit - '0');
  }
  // The last digit may have carried the value past the limit after the loop's own test.
  if (value > LATEST_STAMP) {
    failure->message = "later than the year 9999";
    return false;
  }
  *seconds = value;
  return true;
}

// Pure ASCII becomes a literal string in parentheses; one point outside it turns the whole text
// into hexadecimal UTF-16, big-endian. Empty text gives "()".
std::string PdfTextString(const std::string& utf8) {
  const std::vector<uint32_t> points = CodePoints(utf8);
  bool plain = true;
  for (uint32_t point : points) plain = plain && point < 0x80;
  std::string text;
  if (plain) {
    text.push_back('(');
    for (uint32_t point : points) {
      if (point == '(' || point == ')' || point == '\\') text.push_back('\\');
      // A raw carriage return in a literal string would be read back as a line feed, so line ends
      // are written as escapes.
      if (point == '\r') text.append("\\r");
      else if (point == '\n') text.append("\\n");
      else text.push_back(static_cast<char>(point));
    }
    text.push_back(')');
    return text;
  }
  static const char HEX[] = "0123456789ABCDEF";
  auto unit = [&](uint32_t value) {
    for (int shift = 12; shift >= 0; shift -= 4) text.push_back(HEX[(value >> shift) & 0xF]);
  };
  // The byte order mark FEFF tells readers that the string is UTF-16 and not PDFDocEncoding.
  text.append("<FEFF");
  for (uint32_t point : points) {
    if (point >= 0x10000) {
      // Splits the point into a surrogate pair of ten bits each: U+1F600 less 0x10000 is 0xF600,
      // giving D83D and DE00.
      unit(0xD800 + ((point - 0x10000) >> 10));
      unit(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      unit(point);
    }
  }
  text.push_back('>');
  return text;
}

void PdfIdHash::Add(const void* data, size_t size) {
  // Two FNV-1a lanes of different primes' starting points, each byte into both.
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The lanes carry over between calls, so data added in pieces hashes the same as in one call.
  for (size_t i = 0; i < size; ++i) {
    lanes_[0] = (lanes_[0] ^ bytes[i]) * 0x100000001b3u;
    lanes_[1] = (lanes_[1] ^ bytes[i]) * 0x100000001b3u + 1;
  }
}

void PdfIdHash::Add(const std::string& text) {
  Add(static_cast<uint64_t>(text.size()));  // so that "ab"+"c" differs from "a"+"bc"
  Add(text.data(), text.size());
}

void PdfIdHash::Add(uint64_t value) {
  uint8_t bytes[8];
  // Lowest byte first by shifting, so the result does not depend on the machine's byte order.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  Add(bytes, sizeof bytes);
}

std::string PdfIdHash::Hex() const {
  static const char HEX[] = "0123456789abcdef";
  // Both words draw on both lanes, combined differently, and come out as 32 hexadecimal digits,
  // the 16 bytes of an identifier.
  const uint64_t words[2] = {Mix(lanes_[0] ^ Mix(lanes_[1])), Mix(lanes_[1] ^ lanes_[0])};
  std::string text;
  for (uint64_t word : words)
    for (int shift = 60; shift >= 0; shift -= 4) text.push_back(HEX[(word >> shift) & 0xF]);
  return text;
}
