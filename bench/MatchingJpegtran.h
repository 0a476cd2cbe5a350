#pragma once

#include <string>
#include <vector>

// The jpegtran command that does what a hide does to the file's coding, and
// nothing more: `jpegtran -copy all` keeps every marker as the hide does;
// `-optimize` where the photo's Huffman tables are not libjpeg's standard ones
// (the hide then computes optimal tables), `-arithmetic` for an
// arithmetic-coded one instead, `-progressive` for a progressive photo (the
// hide keeps its scans) and `-restart` with the photo's interval. The output goes beside the input, as a
// hide's does. Empty when libjpeg cannot read the file's header.
std::vector<std::string> MatchingJpegtran(const std::string& strPhoto);
