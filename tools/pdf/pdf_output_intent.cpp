// PDF/A's OutputIntent: the colour a PDF/A file's device-dependent colours mean, given
// as an embedded ICC profile. The pages are DeviceGray images, so a grey profile made
// here does: a version 2 profile (PDF/A-1 takes none newer), the same bytes every time.
#include "pdf_writer.h"

namespace {

void U8(std::string* out, uint32_t value) { out->push_back(static_cast<char>(value & 0xff)); }

void U16(std::string* out, uint32_t value) {
  U8(out, value >> 8);
  U8(out, value);
}

void U32(std::string* out, uint32_t value) {
  U16(out, value >> 16);
  U16(out, value & 0xffff);
}

void Signature(std::string* out, const char signature[5]) { out->append(signature, 4); }

// The CIE D50 white of the profile connection space, as s15Fixed16 numbers.
void D50(std::string* out) {
  U32(out, 0x0000F6D6);  // X 0.9642
  U32(out, 0x00010000);  // Y 1.0
  U32(out, 0x0000D32D);  // Z 0.8249
}

// textDescriptionType: the ASCII description and empty Unicode and ScriptCode parts.
std::string Description(const char* text) {
  std::string t;
  Signature(&t, "desc");
  U32(&t, 0);
  const std::string ascii(text);
  U32(&t, static_cast<uint32_t>(ascii.size() + 1));
  t.append(ascii);
  t.push_back('\0');
  U32(&t, 0);  // Unicode language
  U32(&t, 0);  // Unicode characters
  U16(&t, 0);  // ScriptCode code
  U8(&t, 0);   // ScriptCode characters
  t.append(67, '\0');
  return t;
}

std::string Text(const char* text) {
  std::string t;
  Signature(&t, "text");
  U32(&t, 0);
  t.append(text);
  t.push_back('\0');
  return t;
}

std::string WhitePoint() {
  std::string t;
  Signature(&t, "XYZ ");
  U32(&t, 0);
  D50(&t);
  return t;
}

std::string GreyCurve() {
  std::string t;
  Signature(&t, "curv");
  U32(&t, 0);
  U32(&t, 1);       // one entry: a gamma
  U16(&t, 0x0233);  // 2.2 as u8Fixed8
  return t;
}

}  // namespace

std::string GreyIccProfile() {
  const std::pair<const char*, std::string> tags[] = {{"desc", Description("cmptool grey, gamma 2.2")},
                                                      {"cprt", Text("No copyright, use freely")},
                                                      {"wtpt", WhitePoint()},
                                                      {"kTRC", GreyCurve()}};
  const uint32_t count = sizeof tags / sizeof tags[0];
  std::string table;
  std::string data;
  uint32_t offset = 128 + 4 + 12 * count;
  for (const auto& [signature, body] : tags) {
    Signature(&table, signature);
    U32(&table, offset + static_cast<uint32_t>(data.size()));
    U32(&table, static_cast<uint32_t>(body.size()));
    data += body;
    data.append((4 - data.size() % 4) % 4, '\0');  // each tag on a four-byte boundary
  }
  std::string profile;
  U32(&profile, offset + static_cast<uint32_t>(data.size()));
  U32(&profile, 0);           // preferred CMM: none
  U32(&profile, 0x02100000);  // version 2.1
  Signature(&profile, "mntr");
  Signature(&profile, "GRAY");
  Signature(&profile, "XYZ ");
  // Made 2027-01-01 00:00:00, so that every file holds the same bytes.
  for (uint32_t field : {2027u, 1u, 1u, 0u, 0u, 0u}) U16(&profile, field);
  Signature(&profile, "acsp");
  profile.append(24, '\0');  // platform, flags, manufacturer, model, attributes
  U32(&profile, 0);          // perceptual rendering
  D50(&profile);
  profile.append(48, '\0');  // creator and reserved
  U32(&profile, count);
  return profile + table + data;
}

bool PdfWriter::WriteOutputIntentProfile() {
  static const std::string profile = GreyIccProfile();
  outputProfile_ = Reserve();
  return WriteStream(outputProfile_, "/N 1", profile.data(), profile.size());
}
