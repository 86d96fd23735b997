/*
 * Shows the Install all or Update all plan as text built by describe, with Start and Cancel
 * buttons whose actions the caller supplies. The constructor writes the text once from the plan
 * and the list of agreements. Afterwards the plan is used only for the panel title and getPlan.
 * Start's enabled state, set once here, also decides whether Return acts and which button gets the
 * default focus.
 */
#include "ui/InstallAllPlanDialog.h"

#include "ui/DownloaderLookAndFeel.h"

using downloader::SectionPlan;

InstallAllPlanDialog::InstallAllPlanDialog (SectionPlan planToShow, juce::StringArray agreementsToAccept,
                                            std::function<void()> onStart, std::function<void()> onCancel)
    : plan (std::move (planToShow))
{
    DownloaderLookAndFeel::styleDialogContents (details, describe (plan, agreementsToAccept), startButton);
    addAndMakeVisible (details);

    // Start is set once, at construction, because the plan is const. An empty plan, or one that
    // reports being short of space, keeps Start off for the dialog's lifetime.
    startButton.setEnabled (!plan.entries.empty() && !plan.isShortOfSpace());
    startButton.onClick = std::move (onStart);
    cancelButton.onClick = std::move (onCancel);
    addAndMakeVisible (startButton);
    addAndMakeVisible (cancelButton);
}

juce::String InstallAllPlanDialog::describe (const SectionPlan& plan, const juce::StringArray& agreementsToAccept)
{
    juce::String text;
    // Sizes of zero or less are not formatted: an entry whose downloadBytes is 0 reads "size
    // unknown".
    const auto sizeOf = [] (juce::int64 bytes)
    { return bytes > 0 ? SectionPlan::formatBytes (bytes) : juce::String ("size unknown"); };

    if (plan.entries.empty())
    {
        // plan.updates switches every heading between wording for an update run and wording for
        // installing one section.
        text << (plan.updates ? "No product can be updated.\n" : "Nothing in this section needs installing.\n");
    }
    else
    {
        text << (plan.updates ? "To update, in this order:\n" : "To install, in this order:\n");

        // Each entry is one indented line: the name, the latest version, " demo" for demo items,
        // and the size (noted when a kept copy means no download), followed by the rule that chose
        // the entry.
        for (auto& entry : plan.entries)
            text << "  " << entry.item->getName() << " " << entry.item->getLatestVersion().toString()
                 << (entry.item->isDemo() ? " demo" : "") << " (" << sizeOf (entry.downloadBytes)
                 << (entry.cached ? ", kept from before: no download" : "") << "): " << entry.rule << "\n";
    }

    // The wording is picked by count: 1 gives "1 of them is", and 3 gives "3 of them are".
    if (plan.hiddenByFilter > 0)
        text << "\n"
             << (plan.hiddenByFilter == 1 ? juce::String ("1 of them is")
                                          : juce::String (plan.hiddenByFilter) + " of them are")
             << " hidden by the search or filter now; \"Install all\" installs the whole section.\n";

    if (!plan.skipped.empty())
    {
        text << "\nLeft as they are:\n";

        for (auto& skipped : plan.skipped)
            text << "  " << skipped.item->getName() << ": " << skipped.why << "\n";
    }

    // Download and space figures appear only when something would be installed. An empty plan
    // shows just its message, the filter note, the skipped list and the agreements.
    if (!plan.entries.empty())
    {
        text << "\nDownload: " << SectionPlan::formatBytes (plan.totalDownloadBytes()) << " in all, one at a time.\n";

        for (auto& space : plan.spaces)
        {
            text << "Free space where " << space.roles.joinIntoString (" and ") << " are ("
                 << space.folder.getFullPathName() << "): " << SectionPlan::formatBytes (space.freeBytes) << ", "
                 << SectionPlan::formatBytes (space.neededBytes) << " needed.\n";

            // A volume with a shortfall gets an extra line saying how much more space is needed.
            if (space.missingBytes() > 0)
                text << "Not enough space there: " << SectionPlan::formatBytes (space.missingBytes())
                     << " more is needed.\n";
        }
    }

    if (!agreementsToAccept.isEmpty())
        text << "\nYou will be asked once, for the whole run, to accept: " << agreementsToAccept.joinIntoString (", ")
             << ".\n";

    return text;
}

bool InstallAllPlanDialog::keyPressed (const juce::KeyPress& key)
{
    // Return starts (when it can), Escape cancels, wherever the focus is in the dialog.
    if (key.isKeyCode (juce::KeyPress::returnKey) && startButton.isEnabled())
    {
        startButton.triggerClick();
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        cancelButton.triggerClick();
        return true;
    }

    // Any other key, and Return while Start is disabled, is reported as unused.
    return false;
}

juce::Component* InstallAllPlanDialog::getDefaultControl()
{
    return startButton.isEnabled() ? &startButton : &cancelButton;
}

void InstallAllPlanDialog::paint (juce::Graphics& g)
{
    // Installs name the section in the title; updates use a fixed title.
    DownloaderLookAndFeel::drawDialogPanel (g, getLocalBounds(),
                                            plan.updates ? juce::String ("Update all") : "Install all: " + plan.section,
                                            { 15, 10, getWidth() - 30, 28 });
}

void InstallAllPlanDialog::resized()
{
    DownloaderLookAndFeel::layOutDialog (getLocalBounds(), details, startButton, cancelButton, 100);
}
