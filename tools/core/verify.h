// Proof that a page and what was made of it are sound: check decodes a page once with
// the one decode of the tool (libtiff's), and verification reads back what an output
// holds (the TIFF strip, the PDF image stream, the CALS data after its header, the
// PNG's pixels) and compares it, bit for bit after the fill-order change, with the
// page, which it decodes at the same time. Native build only.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "output_file.h"
#include "tool.h"

// The verdict of check on one input.
struct PageVerdict {
  // "sound", "damaged", "not-cmp" (the file is no .CMP page) or "unreadable" (its
  // bytes cannot be had)
  const char* status = "sound";
  uint32_t width = 0;
  uint32_t length = 0;
  uint32_t codedBytes = 0;
  std::string reason;            // where and how, for a page that is not sound
  int32_t code = 0;
};

// Decodes input's page and judges it.
PageVerdict CheckPage(const DriverEntries& driver, const std::string& input);

// Verifies the output written at file (not yet committed) as format against the
// pages of inputs, one page each in order, by the format's read-back; keepFillOrder as
// the output was written, for a format that keeps it.
// False with the failures (the output's or an input's) added.
bool VerifyOutput(const DriverEntries& driver, const OutputFormatRow& format, const OutputFile& file,
                  const std::vector<std::string>& inputs, bool keepFillOrder, std::vector<Failure>* failures);
// Reads the CALS header's density record back from file: it must be the record for
// dpi, or blank for 0. False with failure set otherwise.
bool VerifyCalsDensity(const OutputFile& file, uint32_t dpi, Failure* failure);
