/*
 * Checks that PkgValidator decides on a package from the text of a signature report and logs the
 * fields it read. A table of report texts runs as one parameterized test. report() assembles a
 * two-certificate chain in the layout the validator parses, with the leaf's name, status and
 * expiry as parameters. Each ReportCase pairs such a text with the verdict it must get and the log
 * lines that must or must not appear. A second test gives the validator a utility path that does
 * not exist and expects a refusal with one logged failure line.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "PkgValidator.h"

using tarvexhelper::PkgValidator;

namespace
{
// The leaf fingerprint as the report prints it: two indented rows of sixteen byte values.
// fingerprintLogged holds the same values on one line, with the rows joined by a single space,
// which is the form the validator must log.
const char* const fingerprintLines = "           8E E6 F3 05 8A 91 0C 7B 21 44 D5 6E 0F 1A 2B 3C\n"
                                     "           4D 5E 6F 70 81 92 A3 B4 C5 D6 E7 F8 09 1A 2B 3C\n";
const char* const fingerprintLogged = "SHA256 Fingerprint: 8E E6 F3 05 8A 91 0C 7B 21 44 D5 6E 0F 1A 2B 3C "
                                      "4D 5E 6F 70 81 92 A3 B4 C5 D6 E7 F8 09 1A 2B 3C";

// Only the leaf's name, status and expiry vary. The intermediate CA entry, with its expiry and
// fingerprint, is fixed and follows a separator of 72 dashes, so its 2035 expiry must never be the
// one logged.
std::string report (const std::string& leafName,
                    const std::string& status = "signed by a developer certificate trusted by this system",
                    const std::string& expires = "2031-01-01 12:00:00 +0000")
{
    return "Package \"package-0123.pkg\":\n   Status: " + status +
           "\n   Notarization: not supported on this platform\n"
           "   Certificate Chain:\n    1. " +
           leafName + "\n       Expires: " + expires + "\n       SHA256 Fingerprint:\n" + fingerprintLines + "       " +
           std::string (72, '-') +
           "\n    2. Tarvex Development Intermediate CA\n"
           "       Expires: 2035-01-01 12:00:00 +0000\n       SHA256 Fingerprint:\n"
           "           00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\n"
           "           00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\n";
}

// One row of the table: the report text given to evaluateReport, the verdict it must return, and
// whole log lines that are checked by exact equality, in any order.
struct ReportCase
{
    const char* name;
    std::string text;
    bool accepted;
    std::vector<std::string> logged;    ///< lines that must be in the log
    std::vector<std::string> notLogged; ///< lines that must not

    // Lets gtest show a failing case by its name instead of dumping the struct's bytes.
    friend void PrintTo (const ReportCase& c, std::ostream* os) { *os << c.name; }
};

const std::string tarvex = "Developer ID Installer: Tarvex Software Ltd (AB12CD34EF)";

// Only the exact leaf names in the first cases are accepted, with or without a team id in
// parentheses. A prefix, a suffix, trailing text, an empty team id or a change of case is refused,
// and status and expiry never change the verdict. Time zones are converted to UTC: 14:00 at +0200
// is 12:00, so the log shows 12:00:00 +0000.
std::vector<ReportCase> reportCases()
{
    // The leaf is the first Developer ID line. Expiry and fingerprint lines before it are not
    // logged. Reading stops at the first dashed separator, so an accepted name listed third is
    // ignored. A name inside the package file name does not count, and the tabs and spaces around
    // a line are trimmed.
    return {
        { "AcceptedNameWithTeamId",
          report (tarvex),
          true,
          { "Package signature status: signed by a developer certificate trusted by this system",
            "Notarization: not supported on this platform", "Developer ID: Tarvex Software Ltd (AB12CD34EF)",
            "Expiration Date: 2031-01-01 12:00:00 +0000", fingerprintLogged },
          {} },
        { "SecondCompanyWithoutTeamId",
          report ("Developer ID Installer: Orrin Sound Works LLC"),
          true,
          { "Developer ID: Orrin Sound Works LLC" },
          {} },
        { "ExpiredAndNotNotarizedStillAccepted",
          report (tarvex, "signed by a certificate that has since expired", "2001-01-01 00:00:00 +0000"),
          true,
          { "Expiration Date: 2001-01-01 00:00:00 +0000" },
          {} },
        { "ExpiryInAnotherZoneIsLoggedInUtc",
          report (tarvex, "x", "2031-01-01 14:00:00 +0200"),
          true,
          { "Expiration Date: 2031-01-01 12:00:00 +0000" },
          {} },
        { "UnparsableExpiryLoggedAsNone", report (tarvex, "x", "tomorrow"), true, { "Expiration Date: (null)" }, {} },
        { "OtherCompanyRefusedWhateverTheStatus",
          report ("Developer ID Installer: Some Other Company Inc (ZZ99ZZ99ZZ)"),
          false,
          { "Developer ID: Some Other Company Inc (ZZ99ZZ99ZZ)" },
          {} },
        { "NameThatStartsWithAnAcceptedOne",
          report ("Developer ID Installer: Tarvex Software Ltd Imitations (AB12CD34EF)"),
          false,
          {},
          {} },
        { "NameThatEndsWithAnAcceptedOne",
          report ("Developer ID Installer: Not Tarvex Software Ltd (AB12CD34EF)"),
          false,
          {},
          {} },
        { "TextAfterTheTeamId",
          report ("Developer ID Installer: Tarvex Software Ltd (AB12CD34EF) and friends"),
          false,
          {},
          {} },
        { "EmptyTeamId", report ("Developer ID Installer: Tarvex Software Ltd ()"), false, {}, {} },
        { "UpperCaseVariant", report ("Developer ID Installer: TARVEX SOFTWARE LTD (AB12CD34EF)"), false, {}, {} },
        { "LowerCaseVariant", report ("Developer ID Installer: tarvex software ltd (AB12CD34EF)"), false, {}, {} },
        { "NoDeveloperIdLine",
          "Package \"x.pkg\":\n   Status: no signature\n",
          false,
          { "Package signature status: no signature" },
          {} },
        { "EmptyReport", "", false, {}, {} },
        { "LinesBeforeDeveloperIdHaveNoEffect",
          "   Expires: 1999-01-01 00:00:00 +0000\n   SHA256 Fingerprint:\n           FF FF\n   --------------\n" +
              report (tarvex),
          true,
          { "Expiration Date: 2031-01-01 12:00:00 +0000", fingerprintLogged },
          { "Expiration Date: 1999-01-01 00:00:00 +0000" } },
        { "ReportWithoutSeparator",
          "   Status: ok\n    1. " + tarvex +
              "\n       Expires: 2031-01-01 12:00:00 +0000\n       SHA256 Fingerprint:\n" + fingerprintLines,
          true,
          { "Developer ID: Tarvex Software Ltd (AB12CD34EF)" },
          {} },
        { "ReadingStopsAtTheFirstSeparator",
          report ("Developer ID Installer: Some Other Company Inc (ZZ99ZZ99ZZ)") + "       " + std::string (72, '-') +
              "\n    3. " + tarvex + "\n",
          false,
          {},
          { "Developer ID: Tarvex Software Ltd (AB12CD34EF)" } },
        { "FileNameThatLooksLikeADeveloperId",
          "Package \"Developer ID Installer: Tarvex Software Ltd (AB12CD34EF).pkg\":\n   Status: no signature\n",
          false,
          {},
          {} },
        { "TabsAndSpacesAreTrimmed", "\t 1. " + tarvex + " \t\n", true, {}, {} },
    };
}
} // namespace

// Empty fixture, needed only so that TEST_P can take one ReportCase per instance.
class PkgValidatorReportTest : public ::testing::TestWithParam<ReportCase>
{
};

TEST_P (PkgValidatorReportTest, DecidesOnTheLeafsDeveloperNameAndLogsWhatItRead)
{
    std::vector<std::string> log;
    // The utility path is never run here, because evaluateReport works on text already in hand.
    // The lambda collects each line the validator logs.
    const PkgValidator validator ("/nonexistent/pkgutil", [&log] (const std::string& line) { log.push_back (line); });

    EXPECT_EQ (validator.evaluateReport (GetParam().text), GetParam().accepted);

    // Each expected line must equal some logged line exactly; containing it as a substring is not
    // enough.
    for (const auto& line : GetParam().logged)
        EXPECT_NE (std::find (log.begin(), log.end(), line), log.end()) << "missing log line: " << line;

    for (const auto& line : GetParam().notLogged)
        EXPECT_EQ (std::find (log.begin(), log.end(), line), log.end()) << "unexpected log line: " << line;
}

// Each case's name becomes its test's name, so names must stay unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P (Reports, PkgValidatorReportTest, ::testing::ValuesIn (reportCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (PkgValidatorTest, AMissingUtilityRefusesEveryPackage)
{
    std::vector<std::string> log;
    // A path that cannot exist, so starting the utility fails.
    const PkgValidator validator ("/nonexistent/tarvex-pkgutil",
                                  [&log] (const std::string& line) { log.push_back (line); });

    EXPECT_FALSE (validator.checkFingerprint ("/any.pkg"));
    // Exactly one log line is allowed, and it must carry the failure text.
    ASSERT_EQ (log.size(), 1u);
    EXPECT_NE (log[0].find ("Package signature check failed"), std::string::npos);
}
