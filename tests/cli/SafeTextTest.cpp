// Stored file names come from whoever made the picture: every line meant for
// people shows their control characters escaped, and --json carries the bytes
// exactly.

#include <nlohmann/json.hpp>

#include "CliTest.h"
#include "support/EmbedRecord.h"

namespace {

constexpr char kPassword[] = "correct horse";

class SafeText : public CCliTest {
protected:
    // A picture whose record stores the message under strStoredName, which
    // no file system needs to allow.
    std::string CarrierStoring(const std::string& strStoredName) {
        const std::string strPath = MakeJpeg("carrier.jpg");
        // The record has version 1, for which retrieve writes its old-format note to standard
        // error; the checks below therefore compare standard output alone. The message is 12 bytes
        // with its newline.
        EmbedRecordDirectly(strPath, BuildTestRecord(1, kPassword, strStoredName, "the message\n"));
        return strPath;
    }
};

TEST_F(SafeText, StoredNamesAreEscapedForPeopleAndExactInJson) {
    // Some literals are split because a hex escape takes in every hex digit after it: "\x9b1"
    // would be read as one escape. The C1 control is two bytes in UTF-8 and is shown as two
    // escapes, \xc2\x9b.
    const struct {
        const char* pszName;
        std::string strStored;
        std::string strShown;
        // Whether the stored bytes are valid UTF-8, which decides if the report can carry them as
        // a JSON string.
        bool bUtf8;
    } cases[] = {
        {"escape sequence and newline", "a\x1b[2J\x1b]0;pwned\x07\nb.txt",
         "a\\x1b[2J\\x1b]0;pwned\\x07\\nb.txt", true},
        {"tab and return", "x\ty\rz.txt", "x\\ty\\rz.txt", true},
        {"C1 control and DEL",
         "c\xc2\x9b"
         "1m\x7f.txt",
         "c\\xc2\\x9b1m\\x7f.txt", true},
        {"Latin-1 byte, not UTF-8", "caf\xe9.txt", "caf\\xe9.txt", false},
        {"plain UTF-8 stays",
         "Gr\xc3\xbc\xc3\x9f"
         "e.txt",
         "Gr\xc3\xbc\xc3\x9f"
         "e.txt",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strCarrier = CarrierStoring(c.strStored);

        const std::vector<std::string> name = {"retrieve", strCarrier, "--name"};
        SProcessResult result = Run(name, kPassword);
        EXPECT_SUCCESS(name, result);
        EXPECT_EQ(result.m_strOut, c.strShown + "\n");

        const std::vector<std::string> write = {"retrieve", strCarrier, "-o", Path("m.txt")};
        result = Run(write, kPassword);
        EXPECT_SUCCESS(write, result);
        EXPECT_EQ(result.m_strOut,
                  "Retrieved \"" + c.strShown + "\" (12 bytes), written to " + Path("m.txt") + "\n");

        const std::vector<std::string> json = {"retrieve", strCarrier, "--name", "--json"};
        result = Run(json, kPassword);
        EXPECT_SUCCESS(json, result);
        const nlohmann::json report = nlohmann::json::parse(result.m_strOut);
        std::string strHex;
        // The cast comes before the shift because char may be signed, and a byte such as 0xe9
        // would then give a negative index. As 233 it gives 14 and 9, so "e9".
        for (const char ch : c.strStored) {
            static const char kDigits[] = "0123456789abcdef";
            strHex += kDigits[static_cast<uint8_t>(ch) >> 4];
            strHex += kDigits[static_cast<uint8_t>(ch) & 15];
        }
        EXPECT_EQ(report.at("name_hex"), strHex);
        // The hex form is there for any name, the plain one only for valid UTF-8, so a reader of
        // the report must not count on "name".
        EXPECT_EQ(report.contains("name"), c.bUtf8);
        if (c.bUtf8) {
            EXPECT_EQ(report.at("name"), c.strStored);
        }
    }
}

}  // namespace
