#include "Report.h"

void CReport::Say(const std::string& strLine) const {
    if (m_options.m_bQuiet || m_options.m_bJson) return;
    std::fprintf(m_pLines, "%s\n", strLine.c_str());
}

void CReport::Detail(const std::string& strLine) const {
    if (m_options.m_bVerbose) Say(strLine);
}

// Names and paths are bytes, not always UTF-8; a stray byte becomes U+FFFD
// rather than failing a run that has already succeeded.
void CReport::Finish() const {
    if (!m_options.m_bJson) return;
    std::fprintf(stdout, "%s\n",
                 m_figures.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}
