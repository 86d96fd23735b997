#pragma once

#include <memory>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HelperProcess.h"
#include "TempFolder.h"
#include "TestPackage.h"
#include "TestPki.h"

namespace tarvextest
{

/** A system root in a temporary folder with the real package tools installed as the blessing
    installs them, a trust file for the suite's signing set, and the real helper running in it.
*/
class HelperTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { signing = new SigningSet(); }
    static void TearDownTestSuite()
    {
        delete signing;
        signing = nullptr;
    }

    void SetUp() override
    {
        // Other users (nobody) must reach the socket and their folders inside the root.
        ::chmod (temp.path().c_str(), 0755);
        writeFile (root + "/etc/tarvex/installer-trust.pem", TestPki::toPem ({ signing->root }));
        installTool ("tarvex-pkgutil", readFile (TARVEX_PKGUTIL));
        installTool ("tarvex-installer", readFile (TARVEX_INSTALLER));
        writeFile (packages + "/.keep", "");
        writeFile (outside + "/.keep", "");
        prepare();
        helper = std::make_unique<HelperProcess> (root, helperOptions());
    }

    void TearDown() override { helper.reset(); }

    /** Called before the helper starts. */
    virtual void prepare() {}
    virtual HelperProcess::Options helperOptions() { return {}; }

    void installTool (const std::string& name, const std::string& content) const
    {
        writeFile (toolFolder() + "/" + name, content, 0755);
    }

    std::string toolFolder() const { return root + "/usr/local/libexec/tarvex"; }
    std::string packageFolder() const { return root + "/var/lib/com.tarvex.tarvexhelper"; }

    std::unique_ptr<HelperClient> connect() const { return std::make_unique<HelperClient> (helper->socketPath()); }

    /** One request on a fresh connection; the reply string, or "" if none came. */
    std::string ask (const nlohmann::json& request) const
    {
        auto reply = connect()->request (request);
        return reply.is_object() && reply.contains ("reply") && reply["reply"].is_string()
                   ? reply["reply"].get<std::string>()
                   : std::string();
    }

    std::string install (const std::string& packagePath) const
    {
        return ask ({ { "id", 1 }, { "method", "install" }, { "path", packagePath } });
    }

    std::string writePackage (const std::string& name, const std::string& content) const
    {
        writeFile (packages + "/" + name, content);
        return packages + "/" + name;
    }

    std::string goodPackage (const std::string& name, const std::vector<TarEntry>& entries) const
    {
        return writePackage (
            name, TestPackage::makeSigned (TestPackage::makeTar (entries), signing->leaf, { signing->intermediate }));
    }

    static bool isRoot() { return ::geteuid() == 0; }

    static inline SigningSet* signing = nullptr;
    TempFolder temp;
    const std::string root = temp / "root";
    const std::string packages = temp / "packages";
    const std::string outside = temp / "outside";
    std::unique_ptr<HelperProcess> helper;
};

} // namespace tarvextest
