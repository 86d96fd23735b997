#pragma once

#include "install/TarvexInstaller.h"

namespace downloader
{
/** Who an install is for: everyone on this computer (the privileged helper installs into the
    system's folders) or only the current user (installed into the user's own folders, without
    the helper). The setting "installFor" holds it; everyone is the default.
*/
enum class InstallFor
{
    everyone,
    onlyMe
};

/** What installs a checked package: the privileged helper for everyone, or the same check and
    the same payload rules run as the user for the user alone (UserInstaller). The install road
    (InstallJob) is one road for both: it obtains the installer the setting chooses, sends the
    staged package and waits for the result on the message thread.

    Used on the message thread; results reach their requester on the message thread.
*/
class PackageInstaller
{
public:
    virtual ~PackageInstaller() = default;

    using RequestId = TarvexInstaller::RequestId;

    /** Starts checking and installing the package of the catalogue's product `productId` (empty
        for a beta build); the result reaches `requester` alone (`installationFinished`). 0, and
        nothing started, when the installer cannot run. The helper keeps a receipt of what a named
        product's install put on the system; an install for the user alone keeps none.
    */
    virtual RequestId installPackage (const juce::File& package, TarvexInstaller::Listener& requester,
                                      const juce::String& productId) = 0;

    /** Withdraws a request: its result, when it comes, reaches nobody. Unknown ids are ignored. */
    virtual void forgetRequest (RequestId request) = 0;

    /** Keeps an installer alive for as long as a request needs it. */
    class Use
    {
    public:
        virtual ~Use() = default;
        virtual PackageInstaller& get() = 0;
    };

    /** The installer for `forWhom`, shared by every install that uses it at the same time. */
    static std::unique_ptr<Use> obtain (InstallFor forWhom);

    /** Whom installs are for, as the settings say; read when an install starts. */
    static void setInstallFor (InstallFor forWhom);
    static InstallFor getInstallFor();

    /** The folders an install for `forWhom` may write into (the plan's free-space volumes). */
    static juce::Array<juce::File> installFoldersFor (InstallFor forWhom);

    /** The settings' value and back: "everyone" or "onlyMe"; anything else reads as everyone. */
    static juce::String toSetting (InstallFor forWhom);
    static InstallFor fromSetting (const juce::var& value);
};
} // namespace downloader
