#pragma once

#include <cstdint>
#include <string>

// Names stored in a record come from whoever made the picture. Printed raw,
// a name could move the cursor, rewrite the terminal's title or fake further
// lines of output; these turn such bytes into text that says what they are.

// The text with every control character escaped: \n, \r, \t and \\ by name,
// the other C0 controls, DEL, the C1 controls (U+0080 to U+009F, which some
// terminals obey) and every byte that is not part of valid UTF-8 as \xHH.
// Everything else stays as it is.
std::string EscapeForTerminal(const std::string& strText);

bool IsValidUtf8(const std::string& strText);

// Two lower-case hex digits per byte.
std::string HexOf(const std::string& strBytes);

// "1,234,567": a count as the reports print it.
std::string WithThousands(uint64_t nValue);
