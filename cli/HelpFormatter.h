#pragma once

#include <CLI/CLI.hpp>
#include <string>

// Help screens that fit 80 columns: long descriptions wrap under their own
// column, the parser's internal notes (which options exclude which, validator
// ranges, REQUIRED) stay out, and a usage line names the required options.
// Everything shown comes from the options as registered, so an option added
// to a command appears in its help without further work.
class CHelpFormatter : public CLI::Formatter {
public:
    static constexpr size_t kWidth = 80;
    static constexpr size_t kColumn = 26;

    CHelpFormatter();

    std::string make_option(const CLI::Option* pOption, bool bPositional) const override;
    std::string make_option_opts(const CLI::Option* pOption) const override;
    std::string make_subcommand(const CLI::App* pCommand) const override;
    std::string make_usage(const CLI::App* pApp, std::string strName) const override;
    std::string make_description(const CLI::App* pApp) const override;

    // "murvane-cli hide [OPTIONS] IMAGE -o OUTPUT", without "Usage: ".
    std::string UsageLine(const CLI::App& app, const std::string& strName) const;
};

// strText broken into lines of at most nWidth columns at spaces; each
// line after the first indented by nIndent.
std::string WrapText(const std::string& strText, size_t nWidth, size_t nIndent);
