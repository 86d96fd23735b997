#include "app/CommonObjects.h"

namespace downloader
{
CommonObjects::CommonObjects (juce::File settingsFile) : settings (std::move (settingsFile))
{
}
} // namespace downloader
