#pragma once

// How many whole decodes of a JPEG file this process has started: the
// carrier's load of a picture, or the written-file check reading a new one
// back. Each is one call of libjpeg's jpeg_read_coefficients, which this
// file's companion stands in for and passes on; the dynamic linker lets a
// program do so because libjpeg is a shared library. Linking anything from
// here puts the stand-in into the program.
int DecoderStarts();
