// Writes the files of the Debian package that the application itself also writes, from the same
// code, so that the package installs exactly what the blessing and the start-up would:
// the helper's two systemd jobs and the desktop entry; and the postrm maintainer script from its
// template, with the install folders that purge removes (when empty) from platform::InstallLocations.
// Usage: tarvex-package-files OUTPUT_FOLDER LAUNCHER POSTRM_TEMPLATE

#include "platform/DesktopIntegration.h"
#include "platform/HelperBlessing.h"
#include "platform/InstallLocations.h"
#include "platform/Paths.h"

#include <cstdlib>
#include <iostream>

#include <sys/stat.h>

namespace
{
bool write (const juce::File& file, const juce::String& text, mode_t mode)
{
    if (!file.replaceWithText (text, false, false, "\n") || ::chmod (file.getFullPathName().toRawUTF8(), mode) != 0)
    {
        std::cerr << "tarvex-package-files: cannot write " << file.getFullPathName() << "\n";
        return false;
    }

    return true;
}

/** The postrm template with the plug-in folders for everyone in place of "@INSTALL_FOLDERS@": purge
    removes those the helper made while they are still empty (the Audio Units' too, which earlier
    versions made). The shared data folder is the system's and stays.
*/
juce::String postrmText (const juce::String& templateText)
{
    juce::StringArray folders;

    for (const auto& location : platform::InstallLocations::all)
        if (!location.vendorFoldersOnly)
            folders.add ("/" + juce::String (location.systemFolder.data(), location.systemFolder.size()));

    return templateText.replace ("@INSTALL_FOLDERS@", folders.joinIntoString (" "));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: tarvex-package-files OUTPUT_FOLDER LAUNCHER POSTRM_TEMPLATE\n";
        return 2;
    }

    // The package describes the real system, whatever the build's environment says.
    (void) ::unsetenv ("TARVEX_SYSTEM_ROOT");

    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const juce::File launcher (juce::String::fromUTF8 (argv[2]));
    const auto postrmTemplate =
        juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[3]));

    if (!output.createDirectory())
    {
        std::cerr << "tarvex-package-files: cannot create " << output.getFullPathName() << "\n";
        return 1;
    }

    using platform::HelperBlessing;
    using platform::Paths;

    const bool ok = write (output.getChildFile (Paths::helperJobFile().getFileName()),
                           HelperBlessing::jobFileText (Paths::installedHelper()), 0644) &&
                    write (output.getChildFile (Paths::helperSocketJobFile().getFileName()),
                           HelperBlessing::socketJobFileText (Paths::helperSocket()), 0644) &&
                    write (output.getChildFile ("tarvex-software-manager.desktop"),
                           platform::DesktopIntegration::desktopEntryText (launcher), 0644) &&
                    write (output.getChildFile ("postrm"), postrmText (postrmTemplate.loadFileAsString()), 0755);

    return ok ? 0 : 1;
}
