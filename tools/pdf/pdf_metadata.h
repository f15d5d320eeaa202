// What a document says of itself, as the writer's header puts it: the /Info dictionary
// and the XMP packet, which say the same.
#pragma once

#include <string>

#include "pdf_writer.h"

std::string InfoDictionary(const PdfMetadata& metadata);
std::string XmpPacket(const PdfMetadata& metadata);
