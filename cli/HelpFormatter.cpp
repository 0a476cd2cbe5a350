/*
 * Lays out the help and usage texts in place of CLI11's own layout. The make_ methods are called
 * by the library while it builds a help page; options and subcommands go through Entry, which
 * aligns and wraps them in two columns. UsageLine serves both the help page and the short usage
 * CCommandLine prints, so the two agree.
 */
#include "HelpFormatter.h"

#include <sstream>

namespace {

// A left column and its description: beside it when the column has room,
// else on the lines below.
std::string Entry(const std::string& strLeft, const std::string& strDescription) {
    const size_t nColumn = CHelpFormatter::kColumn;
    std::string strOut = "  " + strLeft;
    if (strDescription.empty()) return strOut + "\n";
    // At least two spaces must separate the columns: with the indent counted, a left text of
    // nColumn - 2 characters stays beside its description, one of nColumn - 1 does not. This also
    // keeps the subtraction below from wrapping around.
    if (strOut.size() + 1 >= nColumn) {
        strOut += "\n" + std::string(nColumn, ' ');
    } else {
        strOut += std::string(nColumn - strOut.size(), ' ');
    }
    return strOut + WrapText(strDescription, CHelpFormatter::kWidth - nColumn, nColumn) + "\n";
}

}  // namespace

// The first line gets no indent, since the caller has already placed it, and nWidth does not count
// the indent. Line breaks and runs of spaces in strText become single spaces.
std::string WrapText(const std::string& strText, size_t nWidth, size_t nIndent) {
    std::string strOut;
    size_t nLineLength = 0;
    std::istringstream words(strText);
    std::string strWord;
    while (words >> strWord) {
        // With a width of 10, "aaaa bbbb cc" breaks before cc, as 9 + 1 + 2 is 12. A word longer
        // than the width stays whole on its own line.
        if (nLineLength > 0 && nLineLength + 1 + strWord.size() > nWidth) {
            strOut += "\n" + std::string(nIndent, ' ');
            nLineLength = 0;
        } else if (nLineLength > 0) {
            strOut += ' ';
            ++nLineLength;
        }
        strOut += strWord;
        nLineLength += strWord.size();
    }
    return strOut;
}

CHelpFormatter::CHelpFormatter() {
    column_width(kColumn);
    label("Positionals", "Arguments");
    label("SUBCOMMAND", "COMMAND");
}

std::string CHelpFormatter::make_option(const CLI::Option* pOption, bool bPositional) const {
    return Entry(make_option_name(pOption, bPositional) + make_option_opts(pOption),
                 make_option_desc(pOption));
}

// The type name alone: a validator appends its own description after a
// colon ("Q:INT in [0 - 100]"), which the option's description says better.
std::string CHelpFormatter::make_option_opts(const CLI::Option* pOption) const {
    // Flags take no value, so they show no type.
    if (pOption->get_type_size() == 0 || pOption->get_positional()) return "";
    const std::string strType = pOption->get_type_name();
    return strType.empty() ? "" : " " + strType.substr(0, strType.find(':'));
}

std::string CHelpFormatter::make_subcommand(const CLI::App* pCommand) const {
    return Entry(pCommand->get_name(), pCommand->get_description());
}

std::string CHelpFormatter::UsageLine(const CLI::App& app, const std::string& strName) const {
    std::string strLine = strName;
    if (!app.get_options([](const CLI::Option* pOption) { return pOption->nonpositional(); }).empty())
        strLine += " [OPTIONS]";
    for (const CLI::Option* pOption :
         app.get_options([](const CLI::Option* p) { return p->get_positional(); }))
        strLine += " " + make_option_usage(pOption);
    for (const CLI::Option* pOption :
         app.get_options([](const CLI::Option* p) { return p->nonpositional() && p->get_required(); })) {
        const std::vector<std::string>& shortNames = pOption->get_snames();
        // A nonpositional option has a short or a long name, so front() has an element in either
        // case.
        const std::string strFlag =
            shortNames.empty() ? "--" + pOption->get_lnames().front() : "-" + shortNames.front();
        strLine += " " + strFlag + make_option_opts(pOption);
    }
    // The empty filter asks for the registered subcommands; the call without an argument would
    // give only the parsed ones.
    if (!app.get_subcommands({}).empty()) strLine += " " + get_label("SUBCOMMAND");
    return strLine;
}

std::string CHelpFormatter::make_usage(const CLI::App* pApp, std::string strName) const {
    return "Usage: " + UsageLine(*pApp, strName) + "\n";
}

std::string CHelpFormatter::make_description(const CLI::App* pApp) const {
    const std::string strDescription = pApp->get_description();
    return strDescription.empty() ? "" : WrapText(strDescription, kWidth, 0) + "\n\n";
}
