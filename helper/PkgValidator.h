#pragma once

#include <functional>
#include <string>
#include <vector>

#include "HelperConfig.h"

namespace tarvexhelper
{

/** Decides whether a package comes from an accepted developer, by reading the signature
    report of the package utility ("tarvex-pkgutil --check-signature PACKAGE").

    The report is read line by line up to the separator after the leaf certificate; the
    status, notarization, expiry and fingerprint go to the log only. The package is accepted
    when the Developer ID Installer certificate names one of the accepted companies as its
    whole company name, alone or followed by " (" and the team identifier: a name that merely
    contains an accepted one is refused.

    Holds no state between calls; safe to use from several threads at once.
*/
class PkgValidator
{
public:
    using Log = std::function<void (const std::string&)>;

    /** Runs the utility at pkgutilPath; log receives the lines it writes (the system log by default).
        trustFile, when given, is passed to the utility in place of the one it finds itself.
    */
    explicit PkgValidator (std::string pkgutilPath, Log log = {}, std::string trustFile = {});

    /** Runs the utility on the package and reads its report. True to accept. payloadSha256, when
        given, is the payload's digest in hexadecimal, which the utility checks the signature
        against instead of reading the payload again. company, when given, receives the accepted
        company; developer the name the Developer ID Installer certificate carries ("Tarvex
        Software Ltd (TEAMID)").
    */
    bool checkFingerprint (const std::string& packagePath, const std::string& payloadSha256 = {},
                           const AcceptedCompany** company = nullptr, std::string* developer = nullptr) const;

    /** Reads a report as checkFingerprint does. True to accept. */
    bool evaluateReport (const std::string& report, const AcceptedCompany** company = nullptr,
                         std::string* developer = nullptr) const;

    /** True if the developer name is an accepted company, alone or with its team identifier. */
    static bool isAcceptedDeveloper (const std::string& developerName);

    /** The accepted company the developer name stands for (alone or with its team identifier), or
        nullptr.
    */
    static const AcceptedCompany* acceptedCompanyOf (const std::string& developerName);

    /** The accepted companies, in order: the maker's own and its partner's. */
    static const std::vector<std::string>& acceptedCompanies();

private:
    std::string pkgutil;
    Log log;
    std::string trust;
};

} // namespace tarvexhelper
