/*
 * Works out where the web service and web site are from the argument source given at construction,
 * which is called anew for every lookup. When no override argument is present, the constants in
 * deployment are used. The base address always gains a trailing "/" so file names can be appended,
 * while the site loses its trailing ones so paths that begin with "/" can be.
 */
#include "core/DownloaderConfiguration.h"

#include "core/DeploymentSettings.h"

#include <juce_events/juce_events.h>

namespace downloader
{
juce::StringArray Configuration::processArguments()
{
    return juce::JUCEApplicationBase::getCommandLineParameterArray();
}

Configuration::Configuration (ArgumentSource source) : arguments (std::move (source)) {}

juce::String Configuration::firstArgumentAfter (const juce::String& prefix) const
{
    // The first match wins; a bare prefix gives an empty string, the same as no argument.
    for (auto& argument : arguments())
        if (argument.startsWith (prefix))
            return argument.substring (prefix.length());

    return {};
}

juce::String Configuration::getUrlFromCommandLine() const
{
    for (auto& argument : arguments())
    {
        if (argument.startsWith ("--url="))
        {
            // 6 is the length of "--url=".
            auto url = argument.substring (6);
            juce::Logger::writeToLog ("Found URL in command line: " + url);
            return url;
        }
    }

    return {};
}

juce::String Configuration::getBaseUrl() const
{
    auto url = getUrlFromCommandLine();

    // A bare "--url=" also falls back to the default.
    if (url.isEmpty())
        url = juce::String (deployment::vendorSite) + deployment::servicePath;

    if (!url.endsWith ("/"))
        url << "/";

    return url;
}

juce::URL Configuration::getBetaProductsUrl() const
{
    return juce::URL (getBaseUrl() + "get-beta-products.php");
}

juce::String Configuration::getSiteUrl() const
{
    auto site = firstArgumentAfter ("--site=");

    if (site.isEmpty())
        site = deployment::vendorSite;

    while (site.endsWith ("/"))
        site = site.dropLastCharacters (1);

    return site;
}
} // namespace downloader
