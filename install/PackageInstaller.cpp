/*
 * Chooses the object that installs a staged package and keeps it alive. obtain returns a Use
 * wrapper holding a juce::SharedResourcePointer, so every wrapper alive at one time shares a
 * single TarvexInstaller or UserInstaller, made with the first wrapper and released with the last.
 * Whom installs are for is one process-wide atomic value, read and written through the static
 * accessors. The setting's text converts to and from it, and any text other than "onlyMe" reads as
 * everyone.
 */
#include "install/PackageInstaller.h"

#include "install/UserInstaller.h"
#include "platform/Paths.h"

#include <atomic>

namespace downloader
{
namespace
{
    // Starts as everyone, the default the setting documents; it is atomic, so a read when an
    // install starts always sees one whole value.
    std::atomic<InstallFor> installFor { InstallFor::everyone };

    /** The helper connection shared by the whole application, held for one request. */
    class SystemInstallerUse : public PackageInstaller::Use, private PackageInstaller
    {
    public:
        PackageInstaller& get() override { return *this; }

        RequestId installPackage (const juce::File& package, TarvexInstaller::Listener& requester,
                                  const juce::String& productId) override
        {
            return helper->installPackage (package, requester, productId);
        }

        void forgetRequest (RequestId request) override { helper->forgetRequest (request); }

    private:
        juce::SharedResourcePointer<TarvexInstaller> helper;
    };

    class UserInstallerUse : public PackageInstaller::Use
    {
    public:
        // Returns the shared UserInstaller itself, so the user installer's own installPackage and
        // forgetRequest are the ones used.
        PackageInstaller& get() override { return *installer; }

    private:
        juce::SharedResourcePointer<UserInstaller> installer;
    };
} // namespace

std::unique_ptr<PackageInstaller::Use> PackageInstaller::obtain (InstallFor forWhom)
{
    // Only onlyMe picks the user installer; everyone goes to the privileged helper.
    if (forWhom == InstallFor::onlyMe)
        return std::make_unique<UserInstallerUse>();

    return std::make_unique<SystemInstallerUse>();
}

void PackageInstaller::setInstallFor (InstallFor forWhom)
{
    installFor = forWhom;
}

InstallFor PackageInstaller::getInstallFor()
{
    return installFor;
}

juce::Array<juce::File> PackageInstaller::installFoldersFor (InstallFor forWhom)
{
    return forWhom == InstallFor::onlyMe ? platform::Paths::userInstallFolders() : platform::Paths::installFolders();
}

juce::String PackageInstaller::toSetting (InstallFor forWhom)
{
    return forWhom == InstallFor::onlyMe ? "onlyMe" : "everyone";
}

InstallFor PackageInstaller::fromSetting (const juce::var& value)
{
    return value.toString() == "onlyMe" ? InstallFor::onlyMe : InstallFor::everyone;
}
} // namespace downloader
