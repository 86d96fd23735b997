/*
 * Shows the products as a tree of section headings and product rows. Beta items come first, then
 * catalogue items, narrowed by an ItemFilter. createRows gathers the items into listedItems,
 * prunes the install queue to them and calls showRows, which rebuilds the whole tree root from the
 * filtered items. Each row's component listens to its Item and rebuilds its action button on every
 * status change. Installs from rows, headings, retries and resumed runs all go through
 * showAgreementsPriorTo. Before anything is queued they check isListed again, because the rows may
 * be rebuilt while an agreement is open.
 */
#include "ui/DownloadsList.h"

#include "core/DeploymentSettings.h"
#include "core/DownloaderAnalytics.h"
#include "install/BetaItem.h"
#include "install/PackageInstaller.h"
#include "platform/Paths.h"
#include "ui/BetaPlaceholder.h"
#include "ui/DownloaderLookAndFeel.h"
#include "ui/IconGlyphs.h"
#include "ui/SafeCallback.h"
#include "ui/TransferText.h"

namespace downloader
{
namespace
{
    // A beta build is recognised only by its dynamic type; a null item gives false.
    bool isBetaBuild (const Item* item)
    {
        return dynamic_cast<const BetaItem*> (item) != nullptr;
    }
} // namespace

DownloadsList::DownloadsList (Services servicesToUse, UserInteraction& userToTell)
    : juce::TreeView (juce::String()), services (std::move (servicesToUse)), user (userToTell)
{
    setColour (juce::TreeView::backgroundColourId, juce::Colours::transparentBlack);
    // Transparent background, rows built at once, no indent and a hidden root make the headings
    // and products read as one flat list.
    createRows();
    setIndentSize (0);
    setRootItemVisible (false);
}

DownloadsList::~DownloadsList()
{
    // Tree items hold references to this list, so they are deleted here while the list is still
    // whole.
    services.catalogue.removeListener (this);
    deleteRootItem();
}

void DownloadsList::createRows()
{
    juce::Logger::writeToLog ("Creating rows");
    // clearQuick empties the array but keeps its storage for the refill below.
    listedItems.clearQuick();

    // Null entries in the beta client's list are skipped.
    for (auto* betaItem : services.betaServerClient.betaItems)
        if (betaItem != nullptr)
            listedItems.add (betaItem);

    // The catalogue is read by index until getItem returns null; the first null ends the scan, so
    // items after a gap are not listed.
    for (int i = 0;; ++i)
    {
        auto* item = services.catalogue.getItem (i);

        if (item == nullptr)
            break;

        listedItems.add (item);
    }

    // Their owners replace beta items before the rows are rebuilt: nothing may keep pointing at
    // an item that is no longer listed.
    installQueue.keepOnly (listedItems);

    // The filter gets every listed item, together with a predicate that is false for beta builds.
    filter.setItems (listedItems, [] (Item* item) { return !isBetaBuild (item); });
    showRows();

    // Called after the rows exist, so a listener sees the new rows.
    if (onProductsChanged != nullptr)
        onProductsChanged();
}

void DownloadsList::showRows()
{
    // A heading is inserted whenever an item's section differs from the one before it, so the
    // items must arrive grouped by section. Sections A, A, B, A give headings A, B, A.
    auto root = std::make_unique<Root>();
    juce::String previousSection;
    shownProducts = 0;

    // With no active filter every listed item gets a row.
    for (auto* item : filter.isActive() ? filter.apply() : listedItems)
    {
        const auto section = item->getSection();

        if (section != previousSection)
        {
            root->addSubItem (new HeadingItem (*this, section));
            previousSection = section;
        }

        root->addSubItem (new TreeItem (*this, *item));
        ++shownProducts;
    }

    // The old root goes only after the new one is complete, and setRootItem takes ownership of the
    // released pointer.
    deleteRootItem();
    setRootItem (root.release());

    // The note appears only for an active filter that hides everything; an empty unfiltered list
    // shows just the empty tree.
    const bool nothingMatches = shownProducts == 0 && filter.isActive();
    noMatches.setVisible (nothingMatches);

    if (nothingMatches)
    {
        const auto words = filter.getText().trim();
        const auto kind = "\"" + ItemFilter::labelOf (filter.getShow()) + "\"";

        // Examples: searching "reverb" under all products gives No products match "reverb". An
        // empty search in another view gives No products in the view's quoted label. The button
        // offers "Show all" when there are no words and "Clear search" otherwise.
        if (filter.getShow() == ItemFilter::Show::all)
            noMatches.message = "No products match \"" + words + "\".";
        else if (words.isEmpty())
            noMatches.message = "No products in " + kind + ".";
        else
            noMatches.message = "No products match \"" + words + "\" in " + kind + ".";

        noMatches.clearButton.setButtonText (words.isEmpty() ? "Show all" : "Clear search");
        noMatches.repaint();
    }
}

void DownloadsList::setFilter (const juce::String& text, ItemFilter::Show show)
{
    // An unchanged filter returns early, so the rows are not rebuilt for nothing.
    if (text == filter.getText() && show == filter.getShow())
        return;

    filter.setText (text);
    filter.setShow (show);
    showRows();
}

void DownloadsList::itemStatusChanged (Item* item)
{
    // While a product installs its state is in flux; it is read again once it is idle.
    if (item != nullptr && !item->active && filter.refresh (item) && onProductsChanged != nullptr)
        onProductsChanged();
}

void DownloadsList::resized()
{
    juce::TreeView::resized();
    // The note is at most 520 pixels wide and 110 tall, centred. An 800-wide list gets 520, a
    // 400-wide one gets 400.
    noMatches.setBounds (getLocalBounds().withSizeKeepingCentre (juce::jmin (getWidth(), 520), 110));
}

DownloadsList::NoMatchesNote::NoMatchesNote (DownloadsList& list)
{
    setVisible (false);
    // The note adds itself to the list as a hidden child, which does not hand over ownership;
    // showRows decides its visibility.
    list.addChildComponent (this);
    addAndMakeVisible (clearButton);
    // The button only forwards to onClearFilterRequested; when that is unset a press does nothing.
    clearButton.onClick = [&list]
    {
        if (list.onClearFilterRequested != nullptr)
            list.onClearFilterRequested();
    };
}

void DownloadsList::NoMatchesNote::paint (juce::Graphics& g)
{
    g.setColour (palette::heading);
    g.setFont (juce::Font (18.0f));
    // The message takes the top 50 pixels and may wrap to two lines.
    g.drawFittedText (message, getLocalBounds().removeFromTop (50), juce::Justification::centred, 2);
}

void DownloadsList::NoMatchesNote::resized()
{
    // The button is 140 by 30, centred in the bottom 40 pixels.
    clearButton.setBounds (getLocalBounds().removeFromBottom (40).withSizeKeepingCentre (140, 30));
}

void DownloadsList::showAgreementsPriorTo (bool isBeta, std::function<void()> then)
{
    // The licence agreement is always asked for first; for beta installs the NDA follows, and
    // `then` runs only from the last step. The continuation goes through whileAlive with this
    // list, and the list is passed in as a reference rather than captured.
    services.eulaManager.showLicensePriorTo (whileAlive (this,
                                                         [isBeta, then = std::move (then)] (DownloadsList& list)
                                                         {
                                                             if (isBeta)
                                                                 list.services.ndaManager.showLicensePriorTo (then);
                                                             else
                                                                 then();
                                                         }));
}

void DownloadsList::installSection (const juce::String& section)
{
    // The tester's beta builds come first in the list and live outside the catalogue; their
    // heading's button installs them too. Builds of a list that arrived after the rows were made
    // are left for the next rows.
    juce::Array<Item*> listedBetaBuilds;

    for (auto* betaItem : services.betaServerClient.betaItems)
        if (isListed (betaItem))
            listedBetaBuilds.add (betaItem);

    // The queue gets the section's name plus only those beta builds that still have rows.
    installQueue.installSection (section, listedBetaBuilds);
}

void DownloadsList::startSectionInstall (const juce::String& section)
{
    // The NDA is added only when the section's name is exactly "Beta Builds"; agreementsToAccept
    // uses the same test.
    showAgreementsPriorTo (section == "Beta Builds",
                           whileAlive (this, [section] (DownloadsList& l) { l.installSection (section); }));
}

SectionPlan DownloadsList::planSection (const juce::String& section)
{
    juce::Array<Item*> listedBetaBuilds;

    for (auto* betaItem : services.betaServerClient.betaItems)
        if (isListed (betaItem))
            listedBetaBuilds.add (betaItem);

    // Beta builds are gathered as in installSection, so the plan covers exactly what the heading's
    // button would install.
    auto plan = installQueue.planSection (section, listedBetaBuilds);
    // Free space is measured for the staging folder and the install folders of the current install
    // place.
    plan.measureSpace (platform::Paths::stagingFolder(),
                       PackageInstaller::installFoldersFor (PackageInstaller::getInstallFor()));

    // With an active filter, each planned entry the filter would not show adds one to
    // hiddenByFilter. For example, 5 entries with 2 matches add 3 to whatever the queue already
    // set.
    if (filter.isActive())
        for (auto& entry : plan.entries)
            plan.hiddenByFilter += filter.matches (entry.item) ? 0 : 1;

    return plan;
}

SectionPlan DownloadsList::planUpdates()
{
    // Only the filter's update candidates are planned, and no hidden count is kept.
    auto plan = installQueue.planUpdates (filter.withUpdates());
    plan.measureSpace (platform::Paths::stagingFolder(),
                       PackageInstaller::installFoldersFor (PackageInstaller::getInstallFor()));
    return plan;
}

void DownloadsList::startUpdateAll()
{
    showAgreementsPriorTo (false, whileAlive (this,
                                              [] (DownloadsList& list)
                                              {
                                                  // Read again: an install may have ended meanwhile.
                                                  for (auto* item : list.filter.withUpdates())
                                                      (void) list.filter.refresh (item);

                                                  // withUpdates is read again after the refresh loop,
                                                  // so the queue gets the list as it stands after each
                                                  // item was re-read.
                                                  list.installQueue.updateAll (list.filter.withUpdates());
                                              }));
}

void DownloadsList::retryFailed (const RunSummary& summary)
{
    juce::Array<Item*> items;
    juce::StringArray names;
    bool anyBeta = false;

    // Failed entries are matched by id against the listed items, and the first match is taken.
    // Names come from the summary, so the log still names an entry whose item is gone.
    for (auto& failed : summary.failed)
    {
        for (auto* item : listedItems)
        {
            if (item->getId() == failed.id)
            {
                items.add (item);
                names.add (failed.name);
                // One beta build among the retries is enough to require the NDA for the whole run.
                anyBeta = anyBeta || isBetaBuild (item);
                break;
            }
        }
    }

    juce::Logger::writeToLog (
        "Retrying the failed installs of '" + summary.title +
        "': " + (names.isEmpty() ? juce::String ("none is listed any more") : names.joinIntoString (", ")));

    // When nothing is listed any more, the attempt is only logged and no agreement is asked for.
    if (items.isEmpty())
        return;

    // The list may be rebuilt while the agreements are asked for: only items still listed run.
    showAgreementsPriorTo (anyBeta, whileAlive (this,
                                                [items, title = summary.title] (DownloadsList& list)
                                                {
                                                    juce::Array<Item*> listed;

                                                    for (auto* item : items)
                                                        if (list.isListed (item))
                                                            listed.add (item);

                                                    // The run keeps the summary's title; the last
                                                    // argument is left empty.
                                                    list.installQueue.startRun (title, listed, {});
                                                }));
}

// Finds the first installed release item with the beta build's name. The default VersionNumber is
// returned when there is none, and callers test it with isValid.
VersionNumber DownloadsList::findReleaseVersionOnDisk (Item& betaBuild) const
{
    for (auto* item : listedItems)
        if (!isBetaBuild (item) && item->getName() == betaBuild.getName() && item->isInstalled())
            return item->getInstalledVersion();

    return {};
}

// True when some listed beta build has this name and this latest version, so an installed version
// that matches it counts as a beta.
bool DownloadsList::isBetaVersion (const juce::String& name, const VersionNumber& version) const
{
    for (auto* item : listedItems)
        if (isBetaBuild (item) && item->getName() == name && item->getLatestVersion() == version)
            return true;

    return false;
}

juce::Button* DownloadsList::getMainButtonOfRow (int row) const
{
    // The tree makes a row's component only while the row is on screen, so an unseen or
    // out-of-range row gives nullptr.
    auto* item = getItemOnRow (row);
    auto* wrapper = item != nullptr ? getItemComponent (item) : nullptr;

    if (wrapper == nullptr)
        return nullptr;

    for (auto* child : wrapper->getChildren())
    {
        // A product row yields its action button and a heading its install-all button; any other
        // child is passed over.
        if (auto* product = dynamic_cast<TreeItemComponent*> (child))
            return &product->actionButton;

        if (auto* heading = dynamic_cast<HeadingItem::HeadingComponent*> (child))
            return &heading->installAllButton;
    }

    return nullptr;
}

int DownloadsList::getFocusedRow() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // Focus outside the list, or no focus at all, gives -1.
    if (focused == nullptr || !isParentOf (focused))
        return -1;

    // A linear scan finds the row whose component contains the focused component; rows without a
    // component are skipped.
    for (int row = 0; row < getNumRowsInTree(); ++row)
        if (auto* wrapper = getItemComponent (getItemOnRow (row)); wrapper != nullptr && wrapper->isParentOf (focused))
            return row;

    return -1;
}

void DownloadsList::moveFocus (int step)
{
    if (getNumRowsInTree() == 0)
        return;

    auto row = getFocusedRow();

    // Without a focused row, the first selected item is the starting point.
    if (row < 0)
        if (auto* selected = getSelectedItem (0))
            row = selected->getRowNumberInTree();

    // Without either, the target is row 0 whatever the step. Otherwise the move is clamped: with
    // 10 rows, row 9 moving by +1 stays at 9.
    const auto target = row < 0 ? 0 : juce::jlimit (0, getNumRowsInTree() - 1, row + step);
    auto* item = getItemOnRow (target);
    // target lies within the row count, which was checked to be above zero, so the item exists.
    item->setSelected (true, true);
    scrollToKeepItemVisible (item);

    // The row may not have a component yet after scrolling, so focus is attempted now and then up
    // to 50 more times.
    focusRowWhenMade (target, 50);
}

void DownloadsList::focusRowWhenMade (int row, int triesLeft)
{
    // The tree makes a row's component as it comes into view: the focus follows once it exists.
    if (auto* button = getMainButtonOfRow (row); button != nullptr && button->isShowing())
    {
        button->grabKeyboardFocus();
        return;
    }

    // Each retry is queued on the message thread with one try fewer. When the button never shows,
    // the focus is silently left where it was.
    if (triesLeft > 0)
        juce::MessageManager::callAsync (
            whileAlive (this, [row, triesLeft] (DownloadsList& list) { list.focusRowWhenMade (row, triesLeft - 1); }));
}

bool DownloadsList::keyPressed (const juce::KeyPress& key)
{
    // Arrows are always consumed, even when moveFocus finds no rows.
    if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey))
    {
        moveFocus (key.isKeyCode (juce::KeyPress::upKey) ? -1 : 1);
        return true;
    }

    // Return or Space presses the focused row's button, or the selected row's when the list
    // itself has the focus.
    if (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::spaceKey))
    {
        auto* button = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent());

        // A focused button outside the list is not pressed; the selected row's main button is used
        // instead.
        if ((button == nullptr || !isParentOf (button)) && getSelectedItem (0) != nullptr)
            button = getMainButtonOfRow (getSelectedItem (0)->getRowNumberInTree());

        // A disabled button is not pressed; the key then goes on to the tree view's own handling.
        if (button != nullptr && button->isEnabled())
        {
            button->triggerClick();
            return true;
        }
    }

    return juce::TreeView::keyPressed (key);
}

juce::Array<Item*> DownloadsList::findListed (const juce::StringArray& ids) const
{
    juce::Array<Item*> found;

    // Ids are taken in order and beta builds are never returned. Unknown ids are skipped and
    // repeats collapse: ids a, b, a, zz with a and b listed give [a, b].
    for (auto& id : ids)
        for (auto* item : listedItems)
            if (!isBetaBuild (item) && item->getId() == id)
            {
                found.addIfNotAlreadyThere (item);
                break;
            }

    return found;
}

void DownloadsList::resumeInterrupted (const juce::Array<Item*>& items)
{
    // An empty list neither logs nor asks for agreements.
    if (items.isEmpty())
        return;

    juce::Logger::writeToLog ("Continuing " + juce::String (items.size()) + " interrupted downloads");
    showAgreementsPriorTo (false, whileAlive (this,
                                              [items] (DownloadsList& list)
                                              {
                                                  juce::Array<Item*> listed;

                                                  // Only the items still listed when the agreements
                                                  // are done are started.
                                                  for (auto* item : items)
                                                      if (list.isListed (item))
                                                          listed.add (item);

                                                  list.installQueue.startRun ("Interrupted downloads", listed, {});
                                              }));
}

juce::StringArray DownloadsList::agreementsToAccept (const juce::String& section) const
{
    juce::StringArray titles;

    // Lists the titles still needing acceptance in the order they would be asked for: the licence
    // first, then the NDA for "Beta Builds" only.
    if (services.eulaManager.needsAcceptance())
        titles.add (services.eulaManager.getAgreement().title);

    if (section == "Beta Builds" && services.ndaManager.needsAcceptance())
        titles.add (services.ndaManager.getAgreement().title);

    return titles;
}

//==============================================================================
DownloadsList::HeadingItem::HeadingItem (DownloadsList& owner, juce::String section)
    : sectionName (std::move (section)), list (owner)
{
}

std::unique_ptr<juce::Component> DownloadsList::HeadingItem::createItemComponent()
{
    // The tree calls this when the heading comes into view; the component gets the list and the
    // section name.
    return std::make_unique<HeadingComponent> (list, sectionName);
}

DownloadsList::HeadingItem::HeadingComponent::HeadingComponent (DownloadsList& owner, juce::String section)
    : list (owner), sectionName (std::move (section)), installAllButton (owner, sectionName)
{
    addAndMakeVisible (installAllButton);
}

void DownloadsList::HeadingItem::HeadingComponent::paint (juce::Graphics& g)
{
    // A faint fill, the section name 20 pixels in from each side, and a one-pixel line along the
    // bottom edge.
    g.fillAll (juce::Colour (0x0AFFFFFF));

    g.setColour (palette::heading);
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawText (sectionName, getLocalBounds().reduced (20, 0), juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0x80000000));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

bool DownloadsList::HeadingItem::HeadingComponent::keyPressed (const juce::KeyPress& key)
{
    // Keys go to the list so arrows, Return and Space behave the same on a heading as on the list.
    return list.keyPressed (key);
}

void DownloadsList::HeadingItem::HeadingComponent::resized()
{
    // The button is 100 by 20, vertically centred, 20 pixels from the right edge.
    const auto strip = getLocalBounds().withTrimmedRight (20).removeFromRight (100);
    installAllButton.setBounds (strip.withSizeKeepingCentre (100, 20));
}

DownloadsList::HeadingItem::HeadingComponent::InstallAllButton::InstallAllButton (DownloadsList& owner,
                                                                                  juce::String section)
    : juce::Button ("Install All"), list (owner), sectionName (std::move (section))
{
    setTooltip ("Install or upgrade all the plugins in this section");
}

void DownloadsList::HeadingItem::HeadingComponent::InstallAllButton::paintButton (juce::Graphics& g,
                                                                                  bool isMouseOverButton, bool)
{
    // More opaque under the mouse: alpha 0x80 instead of 0x66.
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (isMouseOverButton ? 0x80 : 0x66)));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 1.0f);

    g.setColour (juce::Colour (0xCC000000));
    g.setFont (juce::Font (13.0f));
    g.drawText ("Install all", getLocalBounds(), juce::Justification::centred, true);
}

void DownloadsList::HeadingItem::HeadingComponent::InstallAllButton::clicked()
{
    // A handler set by the owner takes precedence; without one the section installs at once after
    // the agreements.
    if (list.onInstallAllRequested != nullptr)
        list.onInstallAllRequested (sectionName);
    else
        list.startSectionInstall (sectionName);
}

//==============================================================================
DownloadsList::TreeItem::TreeItem (DownloadsList& owner, Item& itemToShow) : item (itemToShow), list (owner) {}

std::unique_ptr<juce::Component> DownloadsList::TreeItem::createItemComponent()
{
    // Made by the tree when the row comes into view and destroyed when it leaves, so row state
    // lives on the Item and not in the component.
    return std::make_unique<TreeItemComponent> (list, item);
}

void DownloadsList::TreeItem::itemClicked (const juce::MouseEvent& e)
{
    // Only a popup-menu click (such as a right click) does anything here; plain clicks leave
    // selection to the tree view.
    if (!e.mods.isPopupMenu())
        return;

    // The row component is found among the tree's wrapper's children, and its menu opens there.
    if (auto* wrapper = list.getItemComponent (this))
        for (auto* child : wrapper->getChildren())
            if (auto* row = dynamic_cast<TreeItemComponent*> (child))
                row->showMenu();
}

//==============================================================================
DownloadsList::TreeItemComponent::TreeItemComponent (DownloadsList& owner, Item& itemToShow)
    : list (owner), item (itemToShow), actionButton (&itemToShow), learnMoreButton (*this, &itemToShow),
      ownedIcon (&itemToShow), infoBox (&itemToShow)
{
    // The row itself lets clicks through to the tree so selection and itemClicked keep working;
    // its children still receive clicks.
    setInterceptsMouseClicks (false, true);

    std::unique_ptr<juce::Component> picture;
    const auto imageUrl = item.getUiData ("image");

    // An item without an image address gets the beta placeholder. With an address but no factory
    // set, the picture stays empty.
    if (imageUrl.isNotEmpty())
    {
        if (const auto& factory = list.getServices().remoteImageFactory)
            picture = factory (imageUrl);
    }
    else
    {
        picture = std::make_unique<BetaPlaceholder>();
        // The placeholder takes no clicks, so they reach the wrapper around it.
        picture->setInterceptsMouseClicks (false, false);
    }

    // Clicking the picture acts like the learn-more link under the text.
    imageButton = std::make_unique<ImageButtonWrapper> ("Learn more", std::move (picture),
                                                        [this] { learnMoreButton.triggerClick(); });

    addAndMakeVisible (*imageButton);
    // The action button starts hidden and updateButton shows it once its mode is set.
    addChildComponent (actionButton);
    moreButton.setButtonText (juce::String::fromUTF8 ("\xe2\x8b\xaf"));
    moreButton.setTitle ("More actions for " + item.getName());
    moreButton.setTooltip ("Uninstall, reinstall, show in folder");
    moreButton.onClick = [this] { showMenu(); };
    addAndMakeVisible (moreButton);
    updateButton();
    addAndMakeVisible (learnMoreButton);
    addAndMakeVisible (infoBox);
    addAndMakeVisible (ownedIcon);

    // Registered last, after everything a status callback touches exists; the destructor removes
    // it again.
    item.addListener (this);
}

DownloadsList::TreeItemComponent::~TreeItemComponent()
{
    item.removeListener (this);
}

namespace
{
    // Used by both getNameArea and paint, so the measured name and the drawn name always match.
    juce::AttributedString nameText (const juce::String& name)
    {
        juce::AttributedString text;
        text.setJustification (juce::Justification::left);
        text.setWordWrap (juce::AttributedString::byWord);
        text.append (name, juce::Font (20.0f, juce::Font::bold), palette::accent);
        return text;
    }
} // namespace

juce::Rectangle<int> DownloadsList::TreeItemComponent::getNameArea() const
{
    // One line keeps the row's usual 24 pixels; a name that wraps takes the lines it needs.
    juce::TextLayout layout;
    // jmax keeps the layout width at least 1 before resized has given textArea a size.
    layout.createLayout (nameText (item.getName()), (float) juce::jmax (1, textArea.getWidth()));
    // A two-line name whose layout is 49.3 pixels tall takes 50; a one-line name takes 24. Either
    // is capped at textArea's height.
    const auto lines = layout.getNumLines() > 1 ? (int) std::ceil (layout.getHeight()) : 0;
    return textArea.withHeight (juce::jmin (textArea.getHeight(), juce::jmax (24, lines)));
}

void DownloadsList::TreeItemComponent::paint (juce::Graphics& g)
{
    auto area = textArea;
    const auto nameArea = getNameArea();
    nameText (item.getName()).draw (g, nameArea.toFloat());
    area.removeFromTop (nameArea.getHeight());

    // The gap under the name is 5 pixels, or whatever is left when less remains.
    area.removeFromTop (juce::jmin (area.getHeight(), 5));

    {
        const juce::Graphics::ScopedSaveState saved (g);
        // The clip keeps a long description from spilling under the link strip, the picture or the
        // buttons.
        g.reduceClipRegion (textArea);

        juce::AttributedString description;
        description.setJustification (juce::Justification::topLeft);
        description.setWordWrap (juce::AttributedString::byWord);
        description.append (item.getUiData ("description"), juce::Font (14.0f), juce::Colours::white);

        const auto notes = item.getUiData ("notes");

        // Notes follow after an empty line, in half-transparent white.
        if (notes.isNotEmpty())
            description.append ("\n\n" + notes, juce::Font (14.0f), juce::Colour (0x80FFFFFF));

        description.draw (g, area.toFloat());
    }

    if (getWidth() > 0)
    {
        g.setColour (juce::Colour (0x0DFFFFFF));
        // A one-pixel separator along the row's bottom edge.
        g.fillRect (0, getHeight() - 1, getWidth(), 1);
    }

    if (!(item.downloading || item.active))
    {
        if (const auto onDisk = describeOnDisk(); onDisk.isNotEmpty())
        {
            const auto button = actionButton.getBounds();
            g.setColour (juce::Colour (0xFF808080));
            g.setFont (juce::Font (11.0f));
            g.drawText (onDisk, button.withY (button.getBottom() + 6).withHeight (14).expanded (10, 0),
                        juce::Justification::centred, true);
        }
    }

    if (item.downloading || item.active)
    {
        const auto button = actionButton.getBounds();
        const juce::Rectangle<int> bar (button.getX(), button.getBottom() + 5, button.getWidth(), 4);

        g.setColour (juce::Colour (0x33FFFFFF));
        g.fillRect (bar);

        const auto total = item.totalBytes.load();
        // Fraction done: 40 MB of 100 MB on a 130-pixel bar fills 52 pixels. A total of 0 leaves
        // the bar empty, and jlimit keeps an overshoot inside the bar.
        const auto done = total > 0 ? (double) item.bytesDownloaded.load() / (double) total : 0.0;

        g.setColour (juce::Colours::white);
        g.fillRect (bar.withWidth (juce::jlimit (0, bar.getWidth(), juce::roundToInt (done * bar.getWidth()))));

        // Under the bar: the speed and the time left once steady, or that a dropped connection
        // resumes; once downloaded ahead, that the install waits for the one before it.
        const auto status = item.waitingToInstall ? juce::String ("Waiting to install")
                            : item.downloading    ? TransferText::describe (item.resuming, item.bytesPerSecond,
                                                                            item.bytesDownloaded, total)
                                                  : juce::String();

        if (status.isNotEmpty())
        {
            g.setColour (juce::Colour (0xFF808080));
            g.setFont (juce::Font (11.0f));
            g.drawText (status, bar.withY (bar.getBottom() + 3).withHeight (14), juce::Justification::centred, true);
        }
    }
}

juce::PopupMenu DownloadsList::TreeItemComponent::createMenu()
{
    // Installed also covers a beta build whose matching release version is on disk, which
    // isInstalled alone does not report.
    const bool installed = item.isInstalled() || !describeOnDisk().isEmpty();
    // Idle means the item is neither queued, being removed nor active, so no action is offered
    // while one is under way.
    const bool idle = !list.getInstallQueue().isQueued (&item) && !item.removing && !item.active;
    juce::PopupMenu menu;
    // Uninstall is never offered for beta builds. Each action captures a SafePointer, so a row
    // deleted before the choice is made does nothing.
    menu.addItem ("Uninstall", installed && idle && !isBetaBuild (&item), false,
                  [row = juce::Component::SafePointer<TreeItemComponent> (this)]
                  {
                      if (row != nullptr && row->list.onUninstallRequested != nullptr)
                          row->list.onUninstallRequested (row->item);
                  });
    // Reinstall additionally requires isInstallable to succeed.
    menu.addItem ("Reinstall", installed && idle && item.isInstallable().wasOk(), false,
                  [row = juce::Component::SafePointer<TreeItemComponent> (this)]
                  {
                      if (row != nullptr)
                          row->reinstallClicked();
                  });
    // Show in folder needs only the installed state, so it stays available while the item is busy.
    menu.addItem ("Show in folder", installed, false,
                  [row = juce::Component::SafePointer<TreeItemComponent> (this)]
                  {
                      if (row != nullptr && row->list.onShowInFolderRequested != nullptr)
                          row->list.onShowInFolderRequested (row->item);
                  });
    return menu;
}

void DownloadsList::TreeItemComponent::showMenu()
{
    // The menu is anchored to the more button even when opened by a right click on the row.
    createMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&moreButton));
}

bool DownloadsList::TreeItemComponent::keyPressed (const juce::KeyPress& key)
{
    // Shift+F10 opens the row's menu, as in other desktop programs (the framework passes no
    // menu key on this system).
    if (key == juce::KeyPress (juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0))
    {
        showMenu();
        return true;
    }

    // Up, Down, Return and Space are the list's: they must not scroll the view underneath.
    return list.keyPressed (key);
}

juce::String DownloadsList::TreeItemComponent::describeOnDisk()
{
    // A beta build is never "installed" by its own check; the release's check reads the disk.
    if (isBetaBuild (&item))
    {
        // Only the exact version of the beta build counts; an older or newer release on disk gives
        // an empty text.
        const auto onDisk = list.findReleaseVersionOnDisk (item);
        return onDisk.isValid() && onDisk == item.getLatestVersion() ? "Beta " + onDisk.toString() + " installed"
                                                                     : juce::String();
    }

    // The empty text hides the line under the button and, in createMenu, does not count as
    // installed.
    if (!item.isInstalled())
        return {};

    // An install for one user says so: another user of the computer does not have it.
    const auto forWhom =
        item.getInstalledPlace() == InstallPlace::currentUser ? juce::String (" (only for you)") : juce::String();
    // Example: a current-user install of the latest 1.3 reads "Installed 1.3 (only for you)".
    return describeInstalledVersion() + forWhom;
}

juce::String DownloadsList::TreeItemComponent::describeInstalledVersion()
{
    const auto installed = item.getInstalledVersion();

    // Without a readable version only the plain words are shown: "Installed" or "Demo installed".
    if (!installed.isValid())
        return item.isDemo() ? "Demo installed" : "Installed";

    const auto what =
        juce::String (item.isDemo() ? "Demo " : "") + (list.isBetaVersion (item.getName(), installed) ? "Beta " : "");
    const auto latest = item.getLatestVersion();

    // Example: 1.2 installed with 1.3 available, neither demo nor beta, gives "Update 1.2", then
    // the separator string, then "1.3"; a demo gives "Demo 1.2" followed by the same.
    if (installed < latest)
        return (what.isEmpty() ? juce::String ("Update ") : what) + installed.toString() +
               juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 ")) + latest.toString();

    // Equal versions, or an installed one that is newer than the latest, give "Installed 1.3",
    // "Demo installed 1.3" or "Beta installed 1.3".
    return (what.isEmpty() ? juce::String ("Installed ") : what + "installed ") + installed.toString();
}

void DownloadsList::TreeItemComponent::reinstallClicked()
{
    const auto name = item.getName();
    const auto onDisk = describeOnDisk();
    // The question stays open for some time and the row may be deleted meanwhile, so the answer is
    // checked against a SafePointer.
    juce::Component::SafePointer<TreeItemComponent> row (this);

    list.getUserInteraction().askChoice (UserInteraction::Icon::info, "Reinstall " + name + "?",
                                         name + (onDisk.isNotEmpty() ? " (" + onDisk + ")" : juce::String()) +
                                             " is on this computer. Download and install it again?",
                                         { "Reinstall", "Cancel" },
                                         [row] (int button)
                                         {
                                             // Only the result 1 goes on to install, and only when
                                             // the row still exists.
                                             if (button == 1 && row != nullptr)
                                                 row->installClicked();
                                         });
}

void DownloadsList::TreeItemComponent::resized()
{
    // Laid out from the right within a 20-pixel margin. For a 1000-wide row the right-hand pieces
    // and gaps take 424 of 960, the picture and its gap 210, leaving 326 for the text.
    auto area = getLocalBounds().reduced (20);

    moreButton.setBounds (area.removeFromRight (30).withSizeKeepingCentre (30, 30));
    area.removeFromRight (8);
    actionButton.setBounds (area.removeFromRight (130).withSizeKeepingCentre (130, 30));

    area.removeFromRight (30);
    ownedIcon.setBounds (area.removeFromRight (46));

    area.removeFromRight (30);
    infoBox.setBounds (area.removeFromRight (140).withSizeKeepingCentre (140, 20));

    area.removeFromRight (10);
    imageArea = area.removeFromLeft (200);
    area.removeFromLeft (10);

    const auto linkStrip = area.removeFromBottom (20);
    // The link is 140 wide for a beta build's feedback label and 100 for "Learn more".
    learnMoreButton.setBounds (linkStrip.getX(), linkStrip.getY(), learnMoreButton.isBeta() ? 140 : 100, 20);

    textArea = area;

    // The picture wrapper is checked before use because it is made in the constructor after the
    // other children.
    if (imageButton != nullptr)
        imageButton->setBounds (imageArea);
}

void DownloadsList::TreeItemComponent::updateButton()
{
    using Mode = ActionButton::Mode;

    actionButton.setVisible (true);

    auto& queue = list.getInstallQueue();
    const bool queued = queue.isQueued (&item);
    Mode mode = Mode::shop;

    // The checks run in order of precedence: removal, then queue state, then what is on disk, then
    // ownership. An item that fits none is shown the shop.
    if (item.removing)
    {
        mode = Mode::removing;
    }
    else if (queued)
    {
        // A queued item shows "Installing" only when it is the queue's current item and its
        // download has finished; in every other queued state it offers Cancel.
        mode = queue.currentItem == &item && !item.downloading ? Mode::installing : Mode::cancel;
    }
    else
    {
        const bool installed = item.isInstalled();
        const auto installedVersion = item.getInstalledVersion();

        // An outdated install updates if owned, updates the demo if a demo exists, and otherwise
        // points to the shop. An install without a readable version falls through to reinstall.
        if (installed && installedVersion.isValid() && installedVersion < item.getLatestVersion())
        {
            mode = item.isOwned() ? Mode::update : item.hasDemo() ? Mode::updateDemo : Mode::shop;

            if (mode != Mode::shop)
                actionButton.versionText = installedVersion.toString();
        }
        else if (installed)
        {
            mode = Mode::reinstall;
        }
        else if (item.isOwned())
        {
            mode = Mode::install;
        }
        else if (item.hasDemo())
        {
            mode = Mode::installDemo;
        }
    }

    // setMode records when the button's meaning changes, which the press guard below relies on.
    actionButton.setMode (mode);
    actionButton.repaint();

    // One press, one action: the second press of a double click is not taken as a second action.
    const auto guarded = [this] (void (TreeItemComponent::*action)())
    {
        return [this, action]
        {
            if (actionButton.takePress())
                (this->*action)();
        };
    };

    // Every queued row is wired to cancelClicked, whatever its label says; a row being removed
    // gets no click action.
    if (mode == Mode::removing)
        actionButton.onClick = nullptr;
    else if (queued)
        actionButton.onClick = guarded (&TreeItemComponent::cancelClicked);
    else if (mode == Mode::shop)
        actionButton.onClick = guarded (&TreeItemComponent::shopClicked);
    else if (mode == Mode::reinstall)
        actionButton.onClick = guarded (&TreeItemComponent::reinstallClicked);
    else
        actionButton.onClick = guarded (&TreeItemComponent::installClicked);
}

void DownloadsList::TreeItemComponent::itemStatusChanged (Item*)
{
    // Every status change of the item rebuilds the button and repaints the row, which is also what
    // advances the progress bar.
    updateButton();
    repaint();
}

void DownloadsList::TreeItemComponent::cancelClicked()
{
    DownloaderAnalytics::logEvent ("cancel", item.getName());
    // The queue does the cancelling; the row updates when the item reports its new status.
    list.getInstallQueue().cancel (&item);
}

void DownloadsList::TreeItemComponent::shopClicked()
{
    // The event is logged before the shop is opened, and a failure to open it is not reported.
    DownloaderAnalytics::logEvent ("shop", item.getName());
    (void) list.getUserInteraction().openUrl (item.getShopUrl());
}

void DownloadsList::TreeItemComponent::installClicked()
{
    juce::StringPairArray details;
    details.set ("name", item.getName());
    details.set ("installed_version", item.getInstalledVersion().toString());
    details.set ("new_version", item.getLatestVersion().toString());
    // The install is logged at the press, before and whether or not the agreements are then
    // accepted.
    DownloaderAnalytics::logInformation ("install", details);

    // The agreements may take a while: the row may be gone by then, and the item too when its
    // list has been rebuilt.
    list.showAgreementsPriorTo (isBetaBuild (&item), whileAlive (&list,
                                                                 [itemToInstall = &item] (DownloadsList& l)
                                                                 {
                                                                     // Only an item that is still listed is queued, so an
                                                                     // item replaced by a rebuild is never enqueued.
                                                                     if (l.isListed (itemToInstall))
                                                                         l.getInstallQueue().enqueue (itemToInstall);
                                                                 }));
}

//==============================================================================
DownloadsList::TreeItemComponent::ActionButton::ActionButton (Item* itemToShow) : juce::Button ({}), item (itemToShow)
{
    // setMode with the default mode fills in the label and tooltip. Resetting modeShown makes
    // updateButton's first setMode count as no change of meaning.
    setMode (mode);
    modeShown = false;
}

juce::String DownloadsList::TreeItemComponent::ActionButton::getLabel (bool isMouseOver) const
{
    switch (mode)
    {
        case cancel:
            return "Cancel";
        case installing:
            return "Installing";
        case update:
            return "Update";
        case updateDemo:
            return "Update demo";
        case install:
            return "Install";
        case installDemo:
            return "Install demo";
        case reinstall:
            // The reinstall mode reads "Installed" and offers "Reinstall" only under the mouse.
            return isMouseOver ? "Reinstall" : "Installed";
        case shop:
            return "Visit shop";
        case removing:
            return "Removing";
    }

    return {};
}

juce::String DownloadsList::TreeItemComponent::ActionButton::getTooltipFor (Mode m) const
{
    switch (m)
    {
        case cancel:
            return "This will cancel the download or installation of this plugin";
        case installing:
            return "Installing... This can't be stopped now.";
        case update:
        case updateDemo:
            // versionText is filled by updateButton just before setMode, so the tooltip shows the
            // installed version.
            return "Update to the latest version. You have version " + versionText + " installed.";
        case install:
            return "Install this plugin";
        case installDemo:
            return "Install this demo";
        case reinstall:
            return "You already have the latest version installed.  Click to reinstall this plugin";
        case shop:
            return "Find our more, or buy this product in the shop";
        case removing:
            return "Removing this product's files...";
    }

    return {};
}

juce::Colour DownloadsList::TreeItemComponent::ActionButton::getInstallColour() const
{
    // Keeps only the hue of the fixed colour and takes the accent's saturation, brightness and
    // alpha, so the install fill matches the accent's strength.
    return juce::Colour::fromHSV (juce::Colour (0xFF008000).getHue(), accentColour.getSaturation(),
                                  accentColour.getBrightness(), accentColour.getFloatAlpha());
}

juce::Colour DownloadsList::TreeItemComponent::ActionButton::getFillColour() const
{
    switch (mode)
    {
        case cancel:
        case installing:
        case removing:
            return juce::Colour (0xFF808080);
        case update:
        case updateDemo:
            return accentColour;
        case install:
        case installDemo:
            return getInstallColour();
        case shop:
            return palette::complementary; // a way to the shop, not an install
        case reinstall:
            return juce::Colour (0xFFD3D3D3);
    }

    return {};
}

void DownloadsList::TreeItemComponent::ActionButton::clicked()
{
    // A click within the double-click timeout of the last meaning change is refused: with a 400 ms
    // timeout, a change at 10000 and a click at 10300 is refused, one at 10500 is not.
    // juce::Button calls clicked before onClick, so the flag is set before the guarded action
    // reads it. The unsigned difference stays correct across counter wrap.
    pressRefused = meaningChangedAt != 0 && juce::Time::getMillisecondCounter() - meaningChangedAt <
                                                (juce::uint32) juce::MouseEvent::getDoubleClickTimeout();
}

void DownloadsList::TreeItemComponent::ActionButton::setMode (Mode newMode)
{
    // The first mode a new row shows is no change of meaning.
    if (newMode != mode && modeShown)
        meaningChangedAt = juce::jmax ((juce::uint32) 1, juce::Time::getMillisecondCounter());

    modeShown = true;
    mode = newMode;
    // The text shown when the mouse is away; paintButton draws the hover label itself.
    setButtonText (getLabel (false));
    setTooltip (getTooltipFor (mode));
}

void DownloadsList::TreeItemComponent::ActionButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool)
{
    const auto bounds = getLocalBounds();

    g.setColour (getFillColour().contrasting (isMouseOverButton ? 0.2f : 0.0f));
    g.fillRoundedRectangle (bounds.toFloat(), 2.0f);

    g.setColour (juce::Colours::black);

    // The reinstall mode at rest shows only a centred word and no icon.
    if (mode == reinstall && !isMouseOverButton)
    {
        g.drawText ("Installed", bounds.reduced (5), juce::Justification::centred, true);
        return;
    }

    // The icon sits centred in a square as tall as the button at its left, and the label starts 5
    // pixels past that square. A 130 by 30 button puts an 18-pixel icon around (15, 15) and the
    // text at x 35, 90 wide.
    const auto side = juce::jmin (getWidth(), getHeight());
    const auto iconSize = mode == shop ? 14.0f : 18.0f;
    const auto icon =
        juce::Rectangle<float> (iconSize, iconSize).withCentre ({ (float) side / 2.0f, (float) getHeight() / 2.0f });
    fontawesomepro::draw2 (g,
                           mode == shop ? fontawesomepro::glyph::cartShopping : fontawesomepro::glyph::arrowDownToLine,
                           icon, fontawesomepro::Style::light);

    g.drawText (
        getLabel (isMouseOverButton),
        juce::Rectangle<int> (side + 5, 5, juce::jmax (0, getWidth() - side - 10), juce::jmax (0, getHeight() - 10)),
        juce::Justification::centredLeft, true);
}

//==============================================================================
DownloadsList::TreeItemComponent::LearnMoreButton::LearnMoreButton (TreeItemComponent& owner, Item* itemToShow)
    : juce::Button ("Learn More | Shop"), item (itemToShow), row (owner)
{
    // Beta builds get a feedback title and tooltip; other items get the shop's.
    setTitle (isBeta() ? "Send feedback" : "View in shop");
    setTooltip (isBeta() ? "Tell us how this beta build is working for you" : "Visit the shop to learn more");
}

bool DownloadsList::TreeItemComponent::LearnMoreButton::isBeta() const
{
    return isBetaBuild (item);
}

void DownloadsList::TreeItemComponent::LearnMoreButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool)
{
    auto area = getLocalBounds();

    // Non-beta items get an underlined grey "Learn more" only.
    if (!isBeta())
    {
        g.setColour (juce::Colour (0xFF808080).contrasting (isMouseOverButton ? 0.2f : 0.0f));
        g.setFont (juce::Font (14.0f, juce::Font::underlined));
        g.drawText ("Learn more", area, juce::Justification::bottomLeft, true);
        return;
    }

    g.setColour (isMouseOverButton ? palette::accentHover : palette::accent);

    // The 14-pixel icon and the 6-pixel gap shrink to what the width allows, so a very narrow
    // button never gets a negative width.
    const auto iconStrip = area.removeFromLeft (juce::jmin (14, area.getWidth()));
    fontawesomepro::draw2 (g, fontawesomepro::glyph::commentDots, iconStrip.withSizeKeepingCentre (14, 14).toFloat(),
                           fontawesomepro::Style::solid);

    area.removeFromLeft (juce::jmin (6, area.getWidth()));
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.drawText ("Send feedback", area, juce::Justification::centredLeft, true);
}

void DownloadsList::TreeItemComponent::LearnMoreButton::clicked()
{
    // For non-beta items the shop opens directly and a failure goes unreported; beta builds get
    // the feedback menu instead.
    if (!isBeta())
    {
        (void) row.list.getUserInteraction().openUrl (item->getShopUrl());
        return;
    }

    createFeedbackMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this));
}

juce::PopupMenu DownloadsList::TreeItemComponent::LearnMoreButton::createFeedbackMenu()
{
    const juce::String support (deployment::supportEmail);
    const juce::String chat (deployment::testersChatInvite);
    // The subject names the build as its name and latest version.
    const auto label = item->getName() + " " + item->getLatestVersion().toString();

    juce::PopupMenu menu;

    menu.addItem ("Email " + support,
                  whileAlive (this,
                              [support, label] (LearnMoreButton& button)
                              {
                                  DownloaderAnalytics::logEvent ("beta_feedback", "email");
                                  // The subject is escaped as a parameter value, so spaces and
                                  // punctuation in the name stay inside it.
                                  button.openOrExplain ("mailto:" + support + "?subject=" +
                                                            juce::URL::addEscapeChars ("Beta feedback: " + label, true),
                                                        "Please email " + support);
                              }));

    menu.addItem ("Join the testers on Discord",
                  whileAlive (this,
                              [chat] (LearnMoreButton& button)
                              {
                                  DownloaderAnalytics::logEvent ("beta_feedback", "discord");
                                  // When the invite cannot be opened, its address is shown as text
                                  // instead.
                                  button.openOrExplain (chat, "Our Discord server is at " + chat);
                              }));

    return menu;
}

void DownloadsList::TreeItemComponent::LearnMoreButton::openOrExplain (const juce::String& link,
                                                                       const juce::String& explanation)
{
    auto& user = row.list.getUserInteraction();

    // When opening fails, the explanation is shown in a message box so the address can still be
    // read.
    if (!user.openUrl (link))
        user.showMessage (UserInteraction::Icon::info, "Send feedback", explanation);
}

//==============================================================================
DownloadsList::TreeItemComponent::OwnedIcon::OwnedIcon (Item* itemToShow) : item (itemToShow) {}

void DownloadsList::TreeItemComponent::OwnedIcon::paint (juce::Graphics& g)
{
    const bool beta = isBetaBuild (item);

    // Nothing is drawn for an item that is neither a beta build nor owned.
    if (!(beta || item->isOwned()))
        return;

    const auto colour = palette::accent.withRotatedHue (0.5f);
    // A 15-pixel icon, centred across and 7 pixels above centre, with the label 7 pixels below it.
    // In a 60-tall box the icon starts at y 15 and the label at 37.
    const juce::Rectangle<int> icon ((getWidth() - 15) / 2, (getHeight() - 15) / 2 - 7, 15, 15);

    g.setColour (colour);
    fontawesomepro::draw2 (g, beta ? fontawesomepro::glyph::flask : fontawesomepro::glyph::circleCheck, icon.toFloat(),
                           fontawesomepro::Style::solid);

    const auto labelTop = icon.getBottom() + 7;
    // The label uses the icon's colour at half alpha.
    g.setColour (colour.withAlpha ((juce::uint8) 0x80));
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.drawText (beta ? "TESTER" : "OWNED",
                juce::Rectangle<int> (0, labelTop, getWidth(), juce::jmax (0, getHeight() - labelTop)),
                juce::Justification::centredTop, false);
}

juce::String DownloadsList::TreeItemComponent::OwnedIcon::getTooltip()
{
    if (isBetaBuild (item))
        return "You've been given this beta build to test";

    // An empty tooltip for items with no icon, so none pops up over the blank box.
    return item->isOwned() ? "You own this plugin" : juce::String();
}

//==============================================================================
DownloadsList::TreeItemComponent::InfoBox::InfoBox (Item* itemToShow)
    : sizeText (formatSize (itemToShow->getUiData ("size"))),
      versionText ("v" + itemToShow->getLatestVersion().toString()), item (itemToShow)
{
    // The help text carries both values for assistive technologies.
    setHelpText ("Size " + sizeText + " Version " + versionText);
}

juce::String DownloadsList::TreeItemComponent::InfoBox::formatSize (const juce::String& sizeInBytes)
{
    // Text that does not parse reads as 0, and negatives are clamped to 0 before formatting.
    return SectionPlan::formatBytes (juce::jmax ((juce::int64) 0, sizeInBytes.getLargeIntValue()));
}

void DownloadsList::TreeItemComponent::InfoBox::paint (juce::Graphics& g)
{
    const auto width = getWidth(), height = getHeight();

    g.setColour (palette::panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 2.0f);

    // The divider is drawn only when its height, height minus 6, is at least 1.
    if (height >= 7)
    {
        g.setColour (juce::Colour (0xFF0D0D0D));
        g.fillRect (width / 2, 2, 1, height - 6);
    }

    g.setColour (palette::secondaryText);
    // The version fills the left half and the size the rest: width 141 splits into 70 and 71.
    g.drawText (versionText, juce::Rectangle<int> (0, 0, width / 2, height), juce::Justification::centred, true);
    g.drawText (sizeText, juce::Rectangle<int> (width / 2, 0, width - width / 2, height), juce::Justification::centred,
                true);
}

} // namespace downloader
