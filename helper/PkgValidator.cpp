/*
 * Runs the package utility's signature check and reads its text report line by line. Status and
 * notarization lines are logged from the start. Once a Developer ID Installer line is seen, the
 * expiry, the fingerprint (which may span several lines) and the closing separator are also
 * handled. The name from that line is then matched against the configured companies, either
 * exactly or as the company followed by an upper-case team identifier in parentheses, and that
 * match is the result.
 */
#include "PkgValidator.h"

#include <ctime>

#include "ChildProcess.h"
#include "SystemLog.h"

namespace tarvexhelper
{

namespace
{
    std::string trimmed (const std::string& line)
    {
        const auto first = line.find_first_not_of (" \t");

        if (first == std::string::npos)
            return {};

        const auto last = line.find_last_not_of (" \t");
        return line.substr (first, last - first + 1);
    }

    bool startsWith (const std::string& text, const std::string& prefix)
    {
        return text.compare (0, prefix.size(), prefix) == 0;
    }

    std::string after (const std::string& text, std::size_t count)
    {
        return count < text.size() ? text.substr (count) : std::string();
    }

    /** "2031-01-01 12:00:00 +0000" parsed and printed back in UTC, or "(null)". */
    std::string parseExpiry (const std::string& text)
    {
        std::tm tm {};
        const char* end = ::strptime (text.c_str(), "%Y-%m-%d %H:%M:%S %z", &tm);

        if (end == nullptr || *end != '\0')
            return "(null)";

        // strptime's %z stores the offset in tm_gmtoff, while timegm reads the fields as UTC, so
        // the offset is subtracted: "2031-01-01 12:00:00 +0200" gives 10:00:00 +0000; a parse
        // failure or trailing text gives "(null)".
        const long offset = tm.tm_gmtoff;
        const std::time_t utc = ::timegm (&tm) - offset;
        std::tm out {};
        ::gmtime_r (&utc, &out);

        char buffer[64];
        std::strftime (buffer, sizeof (buffer), "%Y-%m-%d %H:%M:%S +0000", &out);
        return buffer;
    }
} // namespace

PkgValidator::PkgValidator (std::string pkgutilPath, Log logFunction, std::string trustFile)
    : pkgutil (std::move (pkgutilPath)), log (std::move (logFunction)), trust (std::move (trustFile))
{
    // An empty log function falls back to the system log, so log can always be called.
    if (!log)
        log = SystemLog::write;
}

const std::vector<std::string>& PkgValidator::acceptedCompanies()
{
    // Built once, on the first call, from the configured companies in their order; C++11 makes
    // this static initialisation thread-safe.
    static const auto names = []
    {
        std::vector<std::string> list;

        for (const auto& company : HelperConfig::acceptedCompanies())
            list.push_back (company.name);

        return list;
    }();

    return names;
}

bool PkgValidator::isAcceptedDeveloper (const std::string& name)
{
    return acceptedCompanyOf (name) != nullptr;
}

const AcceptedCompany* PkgValidator::acceptedCompanyOf (const std::string& name)
{
    for (const auto& accepted : HelperConfig::acceptedCompanies())
    {
        const auto& company = accepted.name;

        if (name == company)
            return &accepted;

        const auto prefix = company + " (";

        // Needs at least one character between the prefix and the closing parenthesis: for company
        // "Example Ltd", "Example Ltd (AB12)" gives team "AB12" and matches, while "Example Ltd
        // ()" and "Example Ltd (ab12)" do not.
        if (name.size() > prefix.size() + 1 && startsWith (name, prefix) && name.back() == ')')
        {
            const auto team = name.substr (prefix.size(), name.size() - prefix.size() - 1);
            bool plain = true;

            for (char c : team)
                plain = plain && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));

            if (plain)
                return &accepted;
        }
    }

    return nullptr;
}

bool PkgValidator::evaluateReport (const std::string& report, const AcceptedCompany** company,
                                   std::string* developer) const
{
    static const std::string statusLabel = "Status: ";
    static const std::string notarizationLabel = "Notarization: ";
    static const std::string developerLabel = "Developer ID Installer: ";
    static const std::string expiresLabel = "Expires: ";
    static const std::string fingerprintLabel = "SHA256 Fingerprint:";
    static const std::string separator = "--------------";

    std::string developerName, fingerprint;
    bool collecting = false;
    std::size_t start = 0;

    // Using <= means the last line is read even without a trailing newline; at start == size an
    // empty line is read, and the loop ends with start past the size.
    while (start <= report.size())
    {
        auto end = report.find ('\n', start);

        if (end == std::string::npos)
            end = report.size();

        const auto t = trimmed (report.substr (start, end - start));
        start = end + 1;

        if (startsWith (t, statusLabel))
        {
            log ("Package signature status: " + after (t, statusLabel.size()));
        }
        else if (startsWith (t, notarizationLabel))
        {
            log ("Notarization: " + after (t, notarizationLabel.size()));
        }
        else if (t.find (developerLabel) != std::string::npos)
        {
            // The list number "1. " and the label.
            developerName = after (t, 27);
            // A later Developer ID Installer line replaces the name, so the last one seen before
            // the separator is the one matched.
            log ("Developer ID: " + developerName);
        }

        // Until a developer line has been seen nothing below runs, so an earlier expiry,
        // fingerprint or separator is ignored.
        if (developerName.empty())
            continue;

        if (startsWith (t, expiresLabel))
        {
            log ("Expiration Date: " + parseExpiry (after (t, expiresLabel.size())));
        }
        else if (startsWith (t, fingerprintLabel))
        {
            // The label line itself is skipped; each following trimmed line is appended with
            // single spaces until the separator.
            collecting = true;
            continue;
        }
        else if (startsWith (t, separator))
        {
            log ("SHA256 Fingerprint: " + fingerprint);
            break;
        }

        if (collecting)
            fingerprint += (fingerprint.empty() ? "" : " ") + t;
    }

    // The outputs are filled even when the name is not accepted: company then gets nullptr, and
    // developer gets whatever name was read, possibly empty.
    const auto* accepted = acceptedCompanyOf (developerName);

    if (company != nullptr)
        *company = accepted;

    if (developer != nullptr)
        *developer = developerName;

    return accepted != nullptr;
}

bool PkgValidator::checkFingerprint (const std::string& packagePath, const std::string& payloadSha256,
                                     const AcceptedCompany** company, std::string* developer) const
{
    std::vector<std::string> arguments { pkgutil, "--check-signature", packagePath };

    if (!payloadSha256.empty())
        arguments.insert (arguments.end(), { "--payload-sha256", payloadSha256 });

    if (!trust.empty())
        arguments.insert (arguments.end(), { "--trust", trust });

    // Only a failure to start the utility is handled here; otherwise its captured output is read
    // as the report.
    const auto outcome = ChildProcess::run (arguments, false);

    if (!outcome.started)
    {
        log ("Package signature check failed: " + outcome.error);
        return false;
    }

    return evaluateReport (outcome.output, company, developer);
}

} // namespace tarvexhelper
