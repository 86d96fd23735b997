/*
 * Tests the package builder through the fixture helpers and stock tools. PkgBuildTest writes the
 * signer's certificate, key and chain files, and its pkgbuild helper runs the builder on them. The
 * tests round-trip a built package through the installer, build, check and install names that are
 * not ASCII under an emptied environment, and verify a built package with stock openssl and tar.
 * They also accept a package made with stock tar and openssl from the development certificates,
 * and make sure failed builds leave neither the package nor its .partial file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "PkgToolsFixture.h"

using namespace tarvextest;

class PkgBuildTest : public PkgToolsTest
{
protected:
    // Writes the leaf certificate, its key, and the intermediate as the chain. Tests that need a
    // different key overwrite key.pem after this call.
    void writeSignerFiles (const Identity& leaf)
    {
        writeFile (temp / "signer/cert.pem", TestPki::toPem ({ leaf }));
        writeFile (temp / "signer/key.pem", TestPki::keyToPem (leaf));
        writeFile (temp / "signer/chain.pem", TestPki::toPem ({ signing->intermediate }));
    }

    // Adds --chain only when withChain is set; every call shown here keeps the default.
    ProcessResult pkgbuild (const std::string& root, const std::string& out, bool withChain = true)
    {
        std::vector<std::string> args {
            TARVEX_PKGBUILD,         "--root", root, "--cert", temp / "signer/cert.pem", "--key",
            temp / "signer/key.pem", "--out",  out
        };

        if (withChain)
        {
            args.push_back ("--chain");
            args.push_back (temp / "signer/chain.pem");
        }

        return runProcess (args);
    }
};

// A symlink, a hard link and a 0755 binary go through build and install. Afterwards the link must
// still be a link, the mode must be kept, and both hard-linked names must share one inode.
TEST_F (PkgBuildTest, BuiltPackageRoundTripsThroughInstallerWithLinksAndModes)
{
    const auto root = temp / "root";
    const auto bundle = root + "/usr/local/lib/vst3/Foo.vst3/Contents";
    writeFile (bundle + "/Info.plist", "<plist/>");
    writeFile (bundle + "/x86_64-linux/Foo.so", "binary", 0755);
    ASSERT_EQ (::symlink ("x86_64-linux", (bundle + "/Current").c_str()), 0);
    ASSERT_EQ (::link ((bundle + "/Info.plist").c_str(), (bundle + "/Info-copy.plist").c_str()), 0);
    writeSignerFiles (signing->leaf);

    const auto built = pkgbuild (root, temp / "Foo.pkg");
    ASSERT_EQ (built.exitStatus, 0) << built.err;
    // The builder's .partial file must be gone once the package is complete.
    EXPECT_FALSE (::access ((temp / "Foo.pkg.partial").c_str(), F_OK) == 0);

    const auto target = temp / "target";
    writeFile (target + "/.keep", "");
    const auto installed = installer (target, temp / "Foo.pkg");
    ASSERT_EQ (installed.exitStatus, 0) << installed.err;

    const auto placed = target + "/usr/local/lib/vst3/Foo.vst3/Contents";
    EXPECT_EQ (readFile (placed + "/Current/Foo.so"), "binary");

    struct stat info
    {
    }, copy {};
    ASSERT_EQ (::lstat ((placed + "/Current").c_str(), &info), 0);
    EXPECT_TRUE (S_ISLNK (info.st_mode));
    ASSERT_EQ (::stat ((placed + "/x86_64-linux/Foo.so").c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0755u);
    ASSERT_EQ (::stat ((placed + "/Info.plist").c_str(), &info), 0);
    ASSERT_EQ (::stat ((placed + "/Info-copy.plist").c_str(), &copy), 0);
    // Equal inodes mean Info-copy.plist was placed as a hard link and not as a second copy.
    EXPECT_EQ (info.st_ino, copy.st_ino);
}

TEST_F (PkgBuildTest, NamesThatAreNotAsciiSurviveBuildCheckAndInstallWhateverTheLocale)
{
    // Accents and umlauts, as product names have them; every tool runs with an empty environment,
    // as the helper starts them, and with an explicit 7-bit locale.
    const auto root = temp / "root";
    const std::string bundle = "usr/local/lib/vst3/Café Reverb.vst3/Contents/Info.plist";
    const std::string samples = "usr/local/share/Tarvex/Über Drums/Grüße.wav";
    writeFile (root + "/" + bundle, "<plist>Café</plist>");
    writeFile (root + "/" + samples, "RIFF");
    writeSignerFiles (signing->leaf);

    // The first run clears the environment entirely; the second also sets LANG and LC_ALL to C.
    for (const auto& environment : std::vector<std::vector<std::string>> {
             { "/usr/bin/env", "-i" }, { "/usr/bin/env", "-i", "LANG=C", "LC_ALL=C" } })
    {
        SCOPED_TRACE (environment.back());
        const auto package = temp / "Café Reverb.pkg";
        const auto target = temp / "target";
        (void) runProcess ({ "/bin/rm", "-rf", target, package });
        writeFile (target + "/.keep", "");

        // Puts env and its arguments in front, so each tool runs under that environment.
        const auto withEnvironment = [&environment] (std::vector<std::string> args)
        {
            args.insert (args.begin(), environment.begin(), environment.end());
            return runProcess (args);
        };

        const auto built =
            withEnvironment ({ TARVEX_PKGBUILD, "--root", root, "--cert", temp / "signer/cert.pem", "--key",
                               temp / "signer/key.pem", "--chain", temp / "signer/chain.pem", "--out", package });
        ASSERT_EQ (built.exitStatus, 0) << built.err;

        const auto checked = withEnvironment ({ TARVEX_PKGUTIL, "--check-signature", package, "--trust", trustFile() });
        EXPECT_EQ (checked.exitStatus, 0) << checked.err;
        // The package name must come back in pkgutil's output with its accent intact.
        EXPECT_NE (checked.out.find ("Package \"Café Reverb.pkg\":"), std::string::npos) << checked.out;

        const auto installed = withEnvironment ({ TARVEX_INSTALLER, "-target", target, "-pkg", package, "--trust",
                                                  trustFile(), "--vendor-folder", "Tarvex" });
        ASSERT_EQ (installed.exitStatus, 0) << installed.err;
        EXPECT_EQ (readFile (target + "/" + bundle), "<plist>Café</plist>");
        EXPECT_EQ (readFile (target + "/" + samples), "RIFF");
    }
}

TEST_F (PkgBuildTest, StockOpensslVerifiesBuiltPackageAndTarListsItsPayload)
{
    writeFile (temp / "root/usr/local/lib/vst3/Foo.vst3/Contents/Info.plist", "<plist/>");
    writeSignerFiles (signing->leaf);
    ASSERT_EQ (pkgbuild (temp / "root", temp / "Foo.pkg").exitStatus, 0);

    // TestPackage::split separates the package into payload bytes and a DER signature, so each can
    // be given to stock tools.
    const auto [payload, signature] = TestPackage::split (readFile (temp / "Foo.pkg"));
    writeFile (temp / "payload.tar", payload);
    writeFile (temp / "sig.der", signature);

    // -binary and -content check the signature as a detached one over the payload bytes exactly as
    // stored. -purpose any skips openssl's key-usage purpose check.
    const auto verified = runProcess ({ TARVEX_OPENSSL, "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                        temp / "sig.der", "-content", temp / "payload.tar", "-CAfile", trustFile(),
                                        "-purpose", "any", "-out", "/dev/null" });
    EXPECT_EQ (verified.exitStatus, 0) << verified.err;

    const auto listed = runProcess ({ TARVEX_TAR, "-tf", temp / "payload.tar" });
    EXPECT_NE (listed.out.find ("usr/local/lib/vst3/Foo.vst3/Contents/Info.plist"), std::string::npos);
    EXPECT_EQ (listed.out.find ("/usr"), std::string::npos) << "paths are relative";
}

// The payload is made with tar -czf of ".", so it is gzip-compressed and holds a "." entry for the
// root. It is signed by openssl with the script's installer certificate and chain, then checked
// and installed against the script's trust file.
TEST_F (PkgBuildTest, PackageMadeWithStockToolsAndDevCertificatesIsAcceptedAndInstalled)
{
    // The development signing set from the set-up script, and a package made with tar and openssl.
    const auto certs = temp / "certs";
    const auto made = runProcess ({ "/bin/bash", TARVEX_MAKE_DEV_CERTS, certs });
    ASSERT_EQ (made.exitStatus, 0) << made.err;

    writeFile (temp / "root/usr/local/lib/vst3/Foo.vst3/Contents/Info.plist", "<plist/>");
    ASSERT_EQ (runProcess ({ TARVEX_TAR, "-C", temp / "root", "-czf", temp / "payload.tgz", "." }).exitStatus, 0);
    const auto signedByOpenssl =
        runProcess ({ TARVEX_OPENSSL, "cms", "-sign", "-binary", "-in", temp / "payload.tgz", "-signer",
                      certs + "/installer.pem", "-inkey", certs + "/installer.key", "-certfile", certs + "/chain.pem",
                      "-outform", "DER", "-out", temp / "sig.der" });
    ASSERT_EQ (signedByOpenssl.exitStatus, 0) << signedByOpenssl.err;
    writeFile (temp / "Stock.pkg",
               TestPackage::assemble (readFile (temp / "payload.tgz"), readFile (temp / "sig.der")));

    const auto checked = runProcess (
        { TARVEX_PKGUTIL, "--check-signature", temp / "Stock.pkg", "--trust", certs + "/installer-trust.pem" });
    ASSERT_EQ (checked.exitStatus, 0) << checked.err;
    // Both lines come from pkgutil's listing of the signer's chain, numbered from the leaf.
    EXPECT_NE (checked.out.find ("    1. Developer ID Installer: Tarvex Software Ltd (AB12CD34EF)\n"),
               std::string::npos)
        << checked.out;
    EXPECT_NE (checked.out.find ("    3. Tarvex Development Root CA\n"), std::string::npos) << checked.out;

    const auto target = temp / "target";
    writeFile (target + "/.keep", "");
    const auto installed = runProcess (
        { TARVEX_INSTALLER, "-target", target, "-pkg", temp / "Stock.pkg", "--trust", certs + "/installer-trust.pem" });
    ASSERT_EQ (installed.exitStatus, 0) << installed.err;
    EXPECT_EQ (readFile (target + "/usr/local/lib/vst3/Foo.vst3/Contents/Info.plist"), "<plist/>");

    struct stat info
    {
    };
    ASSERT_EQ (::stat (target.c_str(), &info), 0);
    // The target was created by writeFile beforehand; its mode must still be 0755 after the
    // install.
    EXPECT_EQ (info.st_mode & 07777, 0755u) << "the payload's \".\" entry does not change the target folder";
}

// A key that does not match the certificate, and a root that does not exist, must each fail
// without leaving out.pkg or out.pkg.partial.
TEST_F (PkgBuildTest, FailuresLeaveNoOutput)
{
    writeFile (temp / "root/file", "x");
    writeSignerFiles (signing->leaf);
    // Overwrites the key written by writeSignerFiles with the intermediate's key.
    writeFile (temp / "signer/key.pem", TestPki::keyToPem (signing->intermediate)); // does not match the certificate

    const std::vector<std::pair<std::string, std::string>> cases {
        { "mismatched key", temp / "root" },
        { "missing root", temp / "no-root" },
    };

    for (const auto& [what, root] : cases)
    {
        const auto result = pkgbuild (root, temp / "out.pkg");
        EXPECT_NE (result.exitStatus, 0) << what;
        EXPECT_NE (::access ((temp / "out.pkg").c_str(), F_OK), 0) << what;
        EXPECT_NE (::access ((temp / "out.pkg.partial").c_str(), F_OK), 0) << what;
    }
}
