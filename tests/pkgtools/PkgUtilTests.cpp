/*
 * Runs the package-check tool and the installer as child processes against packages built in
 * memory and checks their exit status, output and effect on a target folder. A good package must
 * give a fixed report that lists the whole signing chain. Each row of the refusal table must give
 * only a status line, exit 1, and leave a seeded target folder as it was, also when a payload
 * digest is passed. Further tests cover the --payload-sha256 option, leaf names of other companies
 * or with control characters, missing files, usage errors that exit 2, and finding the trust file
 * from the tools' installed location. Each test gets its own temporary folder and trust file from
 * the fixture, while one signing set serves the whole suite.
 */
#include <sstream>

#include "PkgToolsFixture.h"

using namespace tarvextest;

namespace
{
// getline drops each newline and gives no empty element after a final one, so "a\nb\n" becomes
// {"a", "b"}; this lets the whole report be compared line by line.
std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> all;
    std::istringstream in (text);

    for (std::string line; std::getline (in, line);)
        all.push_back (line);

    return all;
}

/** The fingerprint lines of the report for a certificate: 16 pairs a line. */
std::vector<std::string> fingerprintLines (const Identity& id)
{
    const auto all = TestPki::fingerprint (id); // 32 pairs, 95 characters
    // Each half is 16 pairs joined by 15 one-character separators, 47 characters; index 47 holds
    // the separator between the halves and is dropped, and each half is indented by eleven spaces.
    return { "           " + all.substr (0, 47), "           " + all.substr (48) };
}
} // namespace

using PkgUtilTest = PkgToolsTest;

TEST_F (PkgUtilTest, TrustedPackageReportHasPkgutilLayoutWithWholeChain)
{
    const auto package = writeGoodPackage ("Good Plug-in.pkg", TestPackage::makeTar (pluginEntries()));
    const auto result = pkgutil (package);

    ASSERT_EQ (result.exitStatus, 0) << result.err;

    std::vector<std::string> expected {
        "Package \"Good Plug-in.pkg\":",
        "   Status: signed by a developer certificate trusted by this system",
        "   Notarization: not supported on this platform",
        "   Certificate Chain:",
    };

    // The report lists leaf, intermediate and root in this order, numbered from 1, so the leaf
    // must be the first entry.
    const std::vector<std::pair<const Identity*, std::string>> chain {
        { &signing->leaf, installerName ("Tarvex Software Ltd") },
        { &signing->intermediate, "Tarvex Test Intermediate CA" },
        { &signing->root, "Tarvex Test Root CA" },
    };

    for (std::size_t i = 0; i < chain.size(); ++i)
    {
        // A dashed rule goes between entries only, never before the first one.
        if (i > 0)
            expected.push_back ("       " + std::string (72, '-'));

        expected.push_back ("    " + std::to_string (i + 1) + ". " + chain[i].second);
        std::tm tm {};
        // The expected expiry comes from the certificate's own notAfter, read as UTC, which is why
        // the format writes a fixed "+0000" offset.
        ASN1_TIME_to_tm (X509_get0_notAfter (chain[i].first->certificate.get()), &tm);
        char date[64];
        std::strftime (date, sizeof (date), "%Y-%m-%d %H:%M:%S +0000", &tm);
        expected.push_back ("       Expires: " + std::string (date));
        expected.push_back ("       SHA256 Fingerprint:");

        for (const auto& l : fingerprintLines (*chain[i].first))
            expected.push_back (l);
    }

    // Comparing the whole vector also catches extra or missing lines at the end, not only wrong
    // ones.
    EXPECT_EQ (lines (result.out), expected);
}

// One refusal case: its test name, the exact status the check must print, and a function that
// builds the package bytes from the suite's signing set. PrintTo makes gtest show the name rather
// than the raw fields.
struct RefusedPackage
{
    const char* name;
    const char* expectedStatus;
    std::string (*make) (const SigningSet&);

    friend void PrintTo (const RefusedPackage& p, std::ostream* os) { *os << p.name; }
};

static const std::string payload = TestPackage::makeTar (pluginEntries());

// The "no signature" rows break the package structure itself, while the "signature invalid" rows
// keep a well-formed trailer but fail verification.
static const RefusedPackage refusedPackages[] = {
    { "PlainTarWithoutTrailer", "no signature", [] (const SigningSet&) { return payload; } },
    { "EmptyFile", "no signature", [] (const SigningSet&) { return std::string(); } },
    { "WrongMagic", "no signature",
      [] (const SigningSet& s)
      {
          auto p = TestPackage::makeSigned (payload, s.leaf, { s.intermediate });
          // The trailer is the last 16 bytes, an 8-byte magic followed by an 8-byte length, so
          // this overwrites the first character of the magic.
          p[p.size() - 16] = 'X';
          return p;
      } },
    { "SignatureLengthBeyondFile", "no signature",
      [] (const SigningSet&) { return payload + TestPackage::trailer (payload.size() + 100); } },
    { "ZeroSignatureLength", "no signature", [] (const SigningSet&) { return payload + TestPackage::trailer (0); } },
    { "TruncatedPackage", "no signature",
      [] (const SigningSet& s)
      {
          const auto p = TestPackage::makeSigned (payload, s.leaf, { s.intermediate });
          // Cutting 100 bytes from the end removes the whole trailer and part of the signature, so
          // the last 16 bytes are no longer a trailer.
          return p.substr (0, p.size() - 100);
      } },
    { "TamperedPayload", "signature invalid",
      [] (const SigningSet& s)
      {
          auto p = TestPackage::makeSigned (payload, s.leaf, { s.intermediate });
          // Byte 600 lies inside the tar payload, which starts with 512-byte headers; flipping its
          // lowest bit leaves the structure intact but changes the signed content.
          p[600] ^= 1;
          return p;
      } },
    { "PayloadCutShortBeforeSignature", "signature invalid",
      [] (const SigningSet& s)
      {
          const auto sig = TestPki::sign (payload, s.leaf, { s.intermediate });
          // The signature covers the whole payload, but the package carries the payload without
          // its last 512 bytes, so the trailer still parses while the content no longer matches.
          return TestPackage::assemble (payload.substr (0, payload.size() - 512), sig);
      } },
    { "GarbageSignature", "signature invalid",
      [] (const SigningSet&) { return TestPackage::assemble (payload, std::string (300, '\x30')); } },
    { "SelfSignedLeaf", "signature invalid",
      [] (const SigningSet&)
      {
          // The subject name is the accepted one, but there is no chain, so the leaf does not lead
          // to the trusted root.
          const auto self = TestPki::makeSelfSignedLeaf (installerName ("Tarvex Software Ltd"));
          return TestPackage::makeSigned (payload, self, {});
      } },
    { "SignedByUntrustedAuthority", "signature invalid",
      [] (const SigningSet&)
      {
          // A new signing set has its own root, which is not in the trust file written by SetUp.
          const SigningSet other;
          return TestPackage::makeSigned (payload, other.leaf, { other.intermediate });
      } },
    { "ExpiredLeaf", "signature invalid",
      [] (const SigningSet& s)
      {
          // The name and the issuing intermediate match the accepted leaf and only the validity
          // pair differs, so the refusal can come only from the dates.
          const auto expired = s.leafFor (installerName ("Tarvex Software Ltd"), { -30, -1 });
          return TestPackage::makeSigned (payload, expired, { s.intermediate });
      } },
    { "LeafNotYetValid", "signature invalid",
      [] (const SigningSet& s)
      {
          const auto future = s.leafFor (installerName ("Tarvex Software Ltd"), { 2, 30 });
          return TestPackage::makeSigned (payload, future, { s.intermediate });
      } },
    { "ExpiredIntermediate", "signature invalid",
      [] (const SigningSet& s)
      {
          // The intermediate is issued by the trusted root, and only its validity pair differs;
          // the leaf issued below it uses the default validity.
          const auto oldIntermediate = TestPki::issue (s.root, "Old Intermediate", true, { -30, -1 });
          const auto leaf = TestPki::issue (oldIntermediate, installerName ("Tarvex Software Ltd"), false);
          return TestPackage::makeSigned (payload, leaf, { oldIntermediate });
      } },
    { "IntermediateMissingFromSignature", "signature invalid",
      [] (const SigningSet& s) { return TestPackage::makeSigned (payload, s.leaf, {}); } },
    { "SignatureWithEmbeddedContent", "signature invalid",
      [] (const SigningSet& s)
      { return TestPackage::assemble (payload, TestPki::sign (payload, s.leaf, { s.intermediate }, true)); } },
    { "SignatureOverOtherData", "signature invalid",
      [] (const SigningSet& s)
      {
          // The signature is made over a different tar, with a plug-in named "Other", so it is
          // well-formed but covers other bytes than the package carries.
          return TestPackage::assemble (
              payload, TestPki::sign (TestPackage::makeTar (pluginEntries ("Other")), s.leaf, { s.intermediate }));
      } },
};

// Combines the fixture's temporary folder and trust file with one row of the refusal table as the
// parameter.
class PkgUtilRefusalTest : public PkgToolsTest, public ::testing::WithParamInterface<RefusedPackage>
{
};

TEST_P (PkgUtilRefusalTest, PrintsStatusWithoutChainAndFails)
{
    const auto path = temp / "refused.pkg";
    // The builder gets the suite's shared set, so rows that reuse the accepted intermediate chain
    // up to the root in the trust file.
    writeFile (path, GetParam().make (*signing));

    const auto result = pkgutil (path);

    EXPECT_EQ (result.exitStatus, 1);
    // Exact equality means the status line must be the last line, with nothing after it.
    EXPECT_EQ (result.out, "Package \"refused.pkg\":\n   Status: " + std::string (GetParam().expectedStatus) + "\n");
    EXPECT_EQ (result.out.find ("Certificate Chain"), std::string::npos);
}

TEST_P (PkgUtilRefusalTest, InstallerRefusesAndWritesNothing)
{
    const auto path = temp / "refused.pkg";
    writeFile (path, GetParam().make (*signing));
    const auto target = temp / "target";
    // The seeded file makes the snapshot non-empty, so any write, removal or mode change in the
    // target shows in the comparison.
    writeFile (target + "/keep", "existing");
    const auto before = describeTree (target);

    const auto result = installer (target, path);

    EXPECT_NE (result.exitStatus, 0);
    // A refusal must also explain itself on standard error, not just exit with a non-zero status.
    EXPECT_NE (result.err, "");
    EXPECT_EQ (describeTree (target), before);
}

TEST_P (PkgUtilRefusalTest, IsRefusedAlsoWhenGivenThePayloadsDigest)
{
    // The helper's one pass: the digest stands for reading the payload, never for the signature.
    const auto path = temp / "refused.pkg";
    const auto package = GetParam().make (*signing);
    writeFile (path, package);
    // split applies no checks: for rows without a usable trailer it returns the whole file as the
    // payload, so the digest then covers every byte.
    const auto digest = TestPackage::sha256Hex (TestPackage::split (package).first);
    const auto target = temp / "target";
    writeFile (target + "/keep", "existing");
    const auto before = describeTree (target);

    // Both tools get the same digest of the bytes they would read; the refusal must not depend on
    // whether the payload is read or its digest is passed.
    const auto checked =
        runProcess ({ TARVEX_PKGUTIL, "--check-signature", path, "--trust", trustFile(), "--payload-sha256", digest });
    const auto installed = runProcess (
        { TARVEX_INSTALLER, "-target", target, "-pkg", path, "--trust", trustFile(), "--payload-sha256", digest });

    EXPECT_EQ (checked.exitStatus, 1);
    EXPECT_EQ (checked.out.find ("Certificate Chain"), std::string::npos);
    EXPECT_NE (installed.exitStatus, 0);
    EXPECT_EQ (describeTree (target), before);
}

// The name generator turns each row's name into the test name suffix, for example ".../EmptyFile",
// so every row name must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Packages, PkgUtilRefusalTest, ::testing::ValuesIn (refusedPackages),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (PkgUtilTest, PayloadDigestReplacesReadingThePayloadAndMustMatchTheSignedOne)
{
    const auto tar = TestPackage::makeTar (pluginEntries());
    const auto package = writeGoodPackage ("good.pkg", tar);
    const auto digest = TestPackage::sha256Hex (tar);
    auto wrong = digest;
    // Only the first hex digit changes, so the value stays 64 valid digits and tests a mismatch
    // rather than the format.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    const auto target = temp / "target";
    // The empty file gives the one-line snapshot ".keep file 644 0" that the refused install must
    // leave as it is.
    writeFile (target + "/.keep", "");

    const auto withDigest = [&] (const std::string& hex)
    {
        return runProcess (
            { TARVEX_PKGUTIL, "--check-signature", package, "--trust", trustFile(), "--payload-sha256", hex });
    };

    const auto checked = withDigest (digest);
    EXPECT_EQ (checked.exitStatus, 0) << checked.err;
    // With the matching digest the report must be byte for byte the one a full read produces.
    EXPECT_EQ (checked.out, pkgutil (package).out) << "the same report as a check that reads the payload";

    const auto mismatch = withDigest (wrong);
    EXPECT_EQ (mismatch.exitStatus, 1);
    // A well-formed digest that does not match is a failed signature, which exits 1.
    EXPECT_EQ (mismatch.out, "Package \"good.pkg\":\n   Status: signature invalid\n");

    for (const auto* malformed : { "abc", "", "zz" })
        EXPECT_EQ (withDigest (malformed).exitStatus, 2) << malformed;

    const auto refused = runProcess (
        { TARVEX_INSTALLER, "-target", target, "-pkg", package, "--trust", trustFile(), "--payload-sha256", wrong });
    EXPECT_NE (refused.exitStatus, 0);
    EXPECT_EQ (describeTree (target), ".keep file 644 0\n");

    const auto installed = runProcess (
        { TARVEX_INSTALLER, "-target", target, "-pkg", package, "--trust", trustFile(), "--payload-sha256", digest });
    ASSERT_EQ (installed.exitStatus, 0) << installed.err;
    // The same installer call with the right digest must succeed and unpack the payload's files.
    EXPECT_EQ (readFile (target + "/usr/local/lib/vst3/Foo.vst3/Contents/Info.plist"), "<plist>Foo</plist>");
}

TEST_F (PkgUtilTest, ForeignCompanyVerifiesHereTheCompanyIsTheHelpersDecision)
{
    // This leaf has another company's name but is issued by the trusted intermediate, so only the
    // name differs from the accepted leaf.
    const auto foreign = signing->leafFor (installerName ("Some Other Company Inc"));
    const auto path = temp / "foreign.pkg";
    writeFile (path, TestPackage::makeSigned (payload, foreign, { signing->intermediate }));

    const auto result = pkgutil (path);

    // The check passes: the test expects the signing company to be judged by the helper and not by
    // this tool.
    EXPECT_EQ (result.exitStatus, 0);
    EXPECT_NE (result.out.find ("    1. " + installerName ("Some Other Company Inc") + "\n"), std::string::npos);
}

TEST_F (PkgUtilTest, ControlCharactersInNamesCannotAddReportLines)
{
    // The embedded newline would otherwise print a second line that looks like a real chain entry.
    const auto tricky = signing->leafFor ("Evil\nDeveloper ID Installer: Tarvex Software Ltd");
    const auto path = temp / "tricky.pkg";
    writeFile (path, TestPackage::makeSigned (payload, tricky, { signing->intermediate }));

    const auto result = pkgutil (path);

    ASSERT_EQ (result.exitStatus, 0);
    // The newline must appear as "?", keeping the whole name on the single numbered line.
    EXPECT_NE (result.out.find ("    1. Evil?Developer ID Installer: Tarvex Software Ltd\n"), std::string::npos)
        << result.out;
}

TEST_F (PkgUtilTest, MissingPackageAndMissingTrustFileFail)
{
    // A missing package is a failed check with exit 1, not a usage error with exit 2.
    EXPECT_EQ (pkgutil (temp / "absent.pkg").exitStatus, 1);

    const auto package = writeGoodPackage ("good.pkg", payload);
    // A trust file that does not exist must also fail with exit 1 and print no chain.
    const auto result = runProcess ({ TARVEX_PKGUTIL, "--check-signature", package, "--trust", temp / "no-trust.pem" });
    EXPECT_EQ (result.exitStatus, 1);
    EXPECT_EQ (result.out.find ("Certificate Chain"), std::string::npos);
}

TEST_F (PkgUtilTest, UsageErrorsExitWithTwo)
{
    // In turn: no arguments, an option without its value, an unknown option, the installer without
    // -target, and -pkg without its value.
    EXPECT_EQ (runProcess ({ TARVEX_PKGUTIL }).exitStatus, 2);
    EXPECT_EQ (runProcess ({ TARVEX_PKGUTIL, "--check-signature" }).exitStatus, 2);
    EXPECT_EQ (runProcess ({ TARVEX_PKGUTIL, "--frobnicate", "x" }).exitStatus, 2);
    EXPECT_EQ (runProcess ({ TARVEX_INSTALLER, "-pkg", "x" }).exitStatus, 2);
    EXPECT_EQ (runProcess ({ TARVEX_INSTALLER, "-target", "/", "-pkg" }).exitStatus, 2);
}

TEST_F (PkgUtilTest, ToolsFindTheTrustFileFourLevelsAboveTheirFolder)
{
    // The installed layout: ROOT/usr/local/libexec/tarvex/<tool> and ROOT/etc/tarvex/installer-trust.pem.
    const auto root = temp / "system";
    const auto tools = root + "/usr/local/libexec/tarvex";
    // Copies of the built tools placed in the installed layout, kept executable with mode 0755.
    writeFile (tools + "/tarvex-pkgutil", readFile (TARVEX_PKGUTIL), 0755);
    writeFile (tools + "/tarvex-installer", readFile (TARVEX_INSTALLER), 0755);
    const auto package = writeGoodPackage ("good.pkg", payload);

    // Without --trust the tool looks for the trust file from its own location, and none exists
    // under ROOT yet.
    EXPECT_EQ (runProcess ({ tools + "/tarvex-pkgutil", "--check-signature", package }).exitStatus, 1)
        << "no trust file yet";

    // Four levels above usr/local/libexec/tarvex is ROOT, so the file lands where the tools look
    // for it.
    writeFile (root + "/etc/tarvex/installer-trust.pem", TestPki::toPem ({ signing->root }));
    EXPECT_EQ (runProcess ({ tools + "/tarvex-pkgutil", "--check-signature", package }).exitStatus, 0);

    const auto target = temp / "target";
    writeFile (target + "/.keep", "");
    // The installer finds the same trust file, again without --trust.
    const auto installed = runProcess ({ tools + "/tarvex-installer", "-target", target, "-pkg", package });
    EXPECT_EQ (installed.exitStatus, 0) << installed.err;

    // --trust replaces the found file.
    const SigningSet other;
    writeFile (temp / "other-trust.pem", TestPki::toPem ({ other.root }));
    // The package's root is not in the given file, so exit 1 shows that --trust replaced the found
    // file.
    EXPECT_EQ (
        runProcess ({ tools + "/tarvex-pkgutil", "--check-signature", package, "--trust", temp / "other-trust.pem" })
            .exitStatus,
        1);
}
