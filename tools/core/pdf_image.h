// The bridge of a page source into the PDF writer.
#pragma once

#include <stdint.h>

#include "pdf_writer.h"
#include "tool.h"

// The page's coded Group 4 bytes (most significant bit first) as a CCITTFaxDecode
// image XObject, copied from source in blocks; *image is its object number. A read
// failure or a page that gives other than its codedBytes fails with failure set.
bool WritePdfImage(PdfWriter* writer, PageSource* source, uint32_t* image, Failure* failure);
