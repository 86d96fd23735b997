/*
 * Installs an item by asking the subclass for a plan, then handing it to the attached work, which
 * must be set first.
 */
#include "catalogue/Item.h"

namespace downloader
{
juce::Result Item::planInstall (InstallPlan&)
{
    return juce::Result::fail ("Nothing to install for " + getName());
}

juce::Result Item::install()
{
    InstallPlan plan;

    if (auto planned = planInstall (plan); planned.failed())
        return planned;

    if (work == nullptr)
        return juce::Result::fail ("No install road for " + plan.productName);

    return work->start (plan);
}

void Item::cancelDownload()
{
    if (work != nullptr)
        work->cancel();
}
} // namespace downloader
