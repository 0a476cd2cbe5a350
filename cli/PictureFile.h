#pragma once

#include <string>

// What the commands need to know of a picture file before the engine reads it.

// By its first bytes, as the engine decides; a missing file fails here with
// the engine's own text.
bool IsJpegFile(const std::string& strPath);

// Whether Qt's image plug-ins read the file as a picture (of any format).
bool IsPictureFile(const std::string& strPath);

// Encodes the picture at strImage as a JPEG at strOutput and returns
// strOutput. A file that is no picture fails with the engine's "not
// supported" text and what to do; a failure to write, with the image pass's
// text.
std::string ReencodeAsJpeg(const std::string& strImage, const std::string& strOutput, int nQuality);
