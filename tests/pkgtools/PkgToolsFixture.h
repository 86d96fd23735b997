#pragma once

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "TestPackage.h"
#include "TestPki.h"
#include "TestProcess.h"

namespace tarvextest
{

/** A temporary folder, a signing set made once for the suite, and its trust file. */
class PkgToolsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { signing = new SigningSet(); }
    static void TearDownTestSuite()
    {
        delete signing;
        signing = nullptr;
    }

    void SetUp() override { writeFile (trustFile(), TestPki::toPem ({ signing->root })); }

    std::string trustFile() const { return temp / "trust/installer-trust.pem"; }

    /** A package of the payload signed by the set's accepted leaf, written to name. */
    std::string writeGoodPackage (const std::string& name, const std::string& payload) const
    {
        const auto path = temp / name;
        writeFile (path, TestPackage::makeSigned (payload, signing->leaf, { signing->intermediate }));
        return path;
    }

    ProcessResult pkgutil (const std::string& package) const
    {
        return runProcess ({ TARVEX_PKGUTIL, "--check-signature", package, "--trust", trustFile() });
    }

    /** Runs the installer as the helper does for a package of the maker's: its vendor folder is "Tarvex". */
    ProcessResult installer (const std::string& target, const std::string& package,
                             const std::vector<std::string>& options = { "--vendor-folder", "Tarvex" }) const
    {
        std::vector<std::string> command {
            TARVEX_INSTALLER, "-target", target, "-pkg", package, "--trust", trustFile()
        };
        command.insert (command.end(), options.begin(), options.end());
        return runProcess (command);
    }

    static inline SigningSet* signing = nullptr;
    TempFolder temp;
};

/** A small payload in the place where plug-ins go. */
inline std::vector<TarEntry> pluginEntries (const std::string& name = "Foo")
{
    return {
        { "usr/local/lib/vst3/" + name + ".vst3", TarEntry::Type::folder, {}, 0755 },
        { "usr/local/lib/vst3/" + name + ".vst3/Contents/Info.plist", TarEntry::Type::file,
          "<plist>" + name + "</plist>", 0644 },
        { "usr/local/lib/vst3/" + name + ".vst3/Contents/x86_64-linux/" + name + ".so", TarEntry::Type::file, "binary",
          0755 },
    };
}

} // namespace tarvextest
