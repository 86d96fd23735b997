// The analytics choice file.
#include "fuzz/JuceFuzzSupport.h"
#include "ui/DownloaderPrivacyDialog.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialise();

    fuzzsupport::writeBytes (DownloaderPrivacyDialog::getChoiceFile(), data, size);
    const auto choice = DownloaderPrivacyDialog::getAnalyticsChoice();

    // A choice read back is the choice written.
    DownloaderPrivacyDialog::setAnalyticsChoice (choice);

    if (DownloaderPrivacyDialog::getAnalyticsChoice() != choice)
        std::abort();

    return 0;
}
