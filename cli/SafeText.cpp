/*
 * Turns untrusted bytes and counts into printable text. EscapeForTerminal and IsValidUtf8 both
 * walk a string through Utf8SequenceAt, which decodes one sequence and returns its length, or 0
 * where the bytes are invalid. The callers differ in what they do with 0: the first escapes one
 * byte and goes on, the second gives up.
 */
#include "SafeText.h"

#include <cstdint>

namespace {

// The length of the valid UTF-8 sequence at the start of the bytes, or 0.
// Overlong forms, surrogates and code points past U+10FFFF are invalid.
size_t Utf8SequenceAt(const std::string& strText, size_t nAt, uint32_t& nCodePoint) {
    const auto Byte = [&](size_t i) { return static_cast<uint8_t>(strText[nAt + i]); };
    // Reads without a bounds check, so nAt must lie inside the text; both callers' loops ensure
    // it.
    const uint8_t nFirst = Byte(0);
    size_t nLength = 0;
    uint32_t nMinimum = 0;
    if (nFirst < 0x80) {
        nCodePoint = nFirst;
        return 1;
    } else if ((nFirst & 0xE0) == 0xC0) {
        nLength = 2;
        nCodePoint = nFirst & 0x1F;
        nMinimum = 0x80;
    } else if ((nFirst & 0xF0) == 0xE0) {
        nLength = 3;
        nCodePoint = nFirst & 0x0F;
        nMinimum = 0x800;
    } else if ((nFirst & 0xF8) == 0xF0) {
        nLength = 4;
        nCodePoint = nFirst & 0x07;
        nMinimum = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is invalid.
    if (nAt + nLength > strText.size()) return 0;
    for (size_t i = 1; i < nLength; ++i) {
        if ((Byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        nCodePoint = (nCodePoint << 6) | (Byte(i) & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80.
    if (nCodePoint < nMinimum || nCodePoint > 0x10FFFF || (nCodePoint >= 0xD800 && nCodePoint <= 0xDFFF))
        return 0;
    return nLength;
}

void AppendHexByte(std::string& strOut, uint8_t nByte) {
    static const char kDigits[] = "0123456789abcdef";
    strOut += "\\x";
    strOut += kDigits[nByte >> 4];
    strOut += kDigits[nByte & 0x0F];
}

bool IsControl(uint32_t nCodePoint) {
    return nCodePoint < 0x20 || (nCodePoint >= 0x7F && nCodePoint <= 0x9F);
}

}  // namespace

std::string EscapeForTerminal(const std::string& strText) {
    std::string strOut;
    for (size_t i = 0; i < strText.size();) {
        uint32_t nCodePoint = 0;
        const size_t nLength = Utf8SequenceAt(strText, i, nCodePoint);
        if (nLength == 0) {
            // Only one byte is skipped, so a valid character right after a stray byte is still
            // recognised.
            AppendHexByte(strOut, static_cast<uint8_t>(strText[i++]));
            continue;
        }
        if (nCodePoint == '\n') {
            strOut += "\\n";
        } else if (nCodePoint == '\r') {
            strOut += "\\r";
        } else if (nCodePoint == '\t') {
            strOut += "\\t";
        } else if (nCodePoint == '\\') {
            // Doubled so that a literal \x1b in the text cannot be mistaken for an escaped byte.
            strOut += "\\\\";
        } else if (IsControl(nCodePoint)) {
            // Escaped byte by byte, not as a code point: U+0085 becomes \xc2\x85.
            for (size_t j = 0; j < nLength; ++j) AppendHexByte(strOut, static_cast<uint8_t>(strText[i + j]));
        } else {
            strOut.append(strText, i, nLength);
        }
        i += nLength;
    }
    return strOut;
}

bool IsValidUtf8(const std::string& strText) {
    for (size_t i = 0; i < strText.size();) {
        uint32_t nCodePoint = 0;
        const size_t nLength = Utf8SequenceAt(strText, i, nCodePoint);
        if (nLength == 0) return false;
        i += nLength;
    }
    return true;
}

std::string HexOf(const std::string& strBytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string strHex;
    for (const char c : strBytes) {
        // The cast matters where char is signed: a byte from 0x80 up would otherwise give a
        // negative index.
        strHex += kDigits[static_cast<uint8_t>(c) >> 4];
        strHex += kDigits[static_cast<uint8_t>(c) & 0x0F];
    }
    return strHex;
}

std::string WithThousands(uint64_t nValue) {
    const std::string strDigits = std::to_string(nValue);
    std::string strText;
    for (size_t i = 0; i < strDigits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: 1234567 gets one at i = 1
        // (six left) and i = 4 (three left).
        if (i > 0 && (strDigits.size() - i) % 3 == 0) strText += ',';
        strText += strDigits[i];
    }
    return strText;
}
