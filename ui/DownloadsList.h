#pragma once

#include "agreements/EULAManager.h"
#include "catalogue/Catalogue.h"
#include "catalogue/ItemFilter.h"
#include "install/BetaServerClient.h"
#include "install/InstallQueue.h"
#include "ui/ImageButtonWrapper.h"

#include <JuceHeader.h>

namespace downloader
{
/** The scrolling list of products: the tester's beta builds first, then the catalogue's
    products, each section under a heading with an "Install all" button.

    Every product row shows its item's picture, texts, version and size, owned badge, learn-more
    link and one action button whose mode follows the item's state. Rows redraw when their item
    reports a change. Every install passes the agreement gate and then the install queue, which
    runs one item at a time; the list only shows the queue's state and forwards clicks to it.
    Message thread only.
*/
class DownloadsList : public juce::TreeView, public Catalogue::Listener
{
public:
    /** The services the list shows and acts on; they outlive the list. */
    struct Services
    {
        Catalogue& catalogue;
        BetaServerClient& betaServerClient;
        EULAManager& eulaManager;
        EULAManager& ndaManager;

        /** Makes the picture component for an image address; may be empty. */
        const std::function<std::unique_ptr<juce::Component> (const juce::String& imageUrl)>& remoteImageFactory;
    };

    /** Builds the rows from the beta items and the catalogue. The owner registers the list as a
        catalogue listener; the destructor unregisters it. Pages, messages and install failures
        reach the user through `user`.
    */
    DownloadsList (Services services, UserInteraction& user);
    ~DownloadsList() override;

    /** Rebuilds every row from the current beta items, then the catalogue's items, adding a
        heading wherever the section changes. Queue entries whose item is no longer listed are
        dropped (their items may be gone).
    */
    void createRows();

    /** Rows follow their items directly; the list reads again what an idle product is, so that
        the filters and the count of updates follow installs.
    */
    void itemStatusChanged (Item*) override;

    /** Shows only the products that `text` and `show` let through (see ItemFilter), across the
        sections and in their order, each section with its heading; the queue and what
        "Install all" acts on stay as they are.
    */
    void setFilter (const juce::String& text, ItemFilter::Show show);

    const ItemFilter& getFilter() const noexcept { return filter; }

    /** The number of product rows shown (headings not counted). */
    int getNumShownProducts() const noexcept { return shownProducts; }

    /** Called when the filter's products or their states change: the count of updates may too. */
    std::function<void()> onProductsChanged;

    /** Called by "Clear search" of the note that says nothing matches. */
    std::function<void()> onClearFilterRequested;

    /** What "Update all" will do now: every listed product behind the catalogue, whatever the
        filter shows, with the space measured.
    */
    SectionPlan planUpdates();

    /** "Update all": the licence agreement, then every product behind the catalogue as one run. */
    void startUpdateAll();

    /** Runs `then` once the user has accepted the agreements an install needs: the licence
        agreement, and for a beta build the non-disclosure agreement too. Each agreement manager
        asks for its dialog only when the accepted version is out of date; `then` never runs when
        an agreement is refused, nor after the list is gone.
    */
    void showAgreementsPriorTo (bool isBeta, std::function<void()> then);

    /** Hands "Install all" to the install queue, with the listed beta builds first. Runs after
        the agreements have been accepted.
    */
    void installSection (const juce::String& section);

    /** "Install all" of `section`: the agreements, then installSection. */
    void startSectionInstall (const juce::String& section);

    /** What "Install all" of `section` would do now, with the space of the staging and install
        folders measured.
    */
    SectionPlan planSection (const juce::String& section);

    /** "Retry failed": passes the agreements again and runs the failed products of `summary`
        that are still listed, as a run of their own.
    */
    void retryFailed (const RunSummary& summary);

    /** The listed products whose catalogue id is one of `ids`, in the order of `ids`. */
    juce::Array<Item*> findListed (const juce::StringArray& ids) const;

    /** Installs `items` (still listed) as one run, after the agreements: downloads that a quit
        interrupted resume from their partial files.
    */
    void resumeInterrupted (const juce::Array<Item*>& items);

    /** The titles of the agreements "Install all" of `section` would still ask for. */
    juce::StringArray agreementsToAccept (const juce::String& section) const;

    /** Keys of the list: Up and Down move between rows, scrolled into view, with the focus on
        each row's main button (a product's action, a heading's "Install all"); Return or Space
        presses it. Rows pass their Up and Down here.
    */
    bool keyPressed (const juce::KeyPress&) override;

    /** Moves the keyboard focus `step` rows up (negative) or down from the row that holds it. */
    void moveFocus (int step);

    /** The row whose component holds the keyboard focus, or -1. */
    int getFocusedRow() const;

    /** The version on disk of the catalogue product that `betaBuild` is a build of (same
        name); invalid when none is installed.
    */
    VersionNumber findReleaseVersionOnDisk (Item& betaBuild) const;

    /** True when a listed beta build of the product named `name` has version `version`. */
    bool isBetaVersion (const juce::String& name, const VersionNumber& version) const;

    /** A row's main button once its component exists; null for a row not made yet. */
    juce::Button* getMainButtonOfRow (int row) const;

    /** Set by the window: a row's menu asks to remove its product, or to show where it is. */
    std::function<void (Item&)> onUninstallRequested, onShowInFolderRequested;

    /** Set by the window to show the plan first; when empty, "Install all" starts at once. */
    std::function<void (const juce::String& section)> onInstallAllRequested;

    const Services& getServices() const noexcept { return services; }
    UserInteraction& getUserInteraction() noexcept { return user; }

    /** True when the last `createRows` listed `item` (its row may be filtered out). */
    bool isListed (const Item* item) const { return listedItems.contains (const_cast<Item*> (item)); }

    static constexpr int productRowHeight = 160;
    static constexpr int headingRowHeight = 50;

    //==============================================================================
    /** Holds the rows; never shown. */
    class Root : public juce::TreeViewItem
    {
    public:
        Root() = default;
        bool mightContainSubItems() override { return true; }
    };

    /** A section heading. */
    class HeadingItem : public juce::TreeViewItem
    {
    public:
        HeadingItem (DownloadsList& list, juce::String sectionName);

        bool mightContainSubItems() override { return false; }
        int getItemHeight() const override { return headingRowHeight; }
        void paintItem (juce::Graphics&, int, int) override {}
        std::unique_ptr<juce::Component> createItemComponent() override;

        const juce::String sectionName;

        /** The heading's look: the section name and its "Install all" button. */
        class HeadingComponent : public juce::Component
        {
        public:
            HeadingComponent (DownloadsList& list, juce::String sectionName);

            void paint (juce::Graphics&) override;
            void resized() override;
            bool keyPressed (const juce::KeyPress&) override;

            /** Installs or upgrades every product of its section that deserves it. */
            class InstallAllButton : public juce::Button
            {
            public:
                InstallAllButton (DownloadsList& list, juce::String sectionName);

                void paintButton (juce::Graphics&, bool isMouseOverButton, bool isButtonDown) override;

                /** Asks the window to show the plan, or passes the agreements (both for "Beta
                    Builds") and installs the section.
                */
                void clicked() override;

                DownloadsList& list;
                const juce::String sectionName;
            };

            DownloadsList& list;
            const juce::String sectionName;
            InstallAllButton installAllButton;
        };

    private:
        DownloadsList& list;
    };

    /** A product row. */
    class TreeItem : public juce::TreeViewItem
    {
    public:
        TreeItem (DownloadsList& list, Item& item);

        bool mightContainSubItems() override { return false; }
        int getItemHeight() const override { return productRowHeight; }
        std::unique_ptr<juce::Component> createItemComponent() override;

        /** A right click anywhere on the row opens its menu. */
        void itemClicked (const juce::MouseEvent&) override;

        Item& item;

    private:
        DownloadsList& list;
    };

    /** The component of a product row; a listener of its item for exactly its own lifetime.
        Everything it shows is read from the item when painting or in `updateButton`.
    */
    class TreeItemComponent : public juce::Component, public Item::Listener
    {
    public:
        TreeItemComponent (DownloadsList& list, Item& item);
        ~TreeItemComponent() override;

        void paint (juce::Graphics&) override;
        void resized() override;
        bool keyPressed (const juce::KeyPress&) override;

        /** Chooses the action button's mode, label, tooltip and click handler from the item's
            state and its place in the install queue.
        */
        void updateButton();

        /** Updates the button and repaints. */
        void itemStatusChanged (Item*) override;

        /** The actions of the button; "Installed" asks before it installs again. */
        void cancelClicked();
        void shopClicked();
        void installClicked();
        void reinstallClicked();

        /** The row's menu: Uninstall, Reinstall and Show in folder, each enabled when it can
            act now (installed, nothing queued or being removed).
        */
        juce::PopupMenu createMenu();

        /** Opens the menu under the "⋯" button. */
        void showMenu();

        /** What is on disk, shown under the button while nothing runs: "Installed 2.3.0",
            "Update 2.3.0 → 2.4.0", with a demo or a beta build said so, and an install for the
            current user alone ("Installed 2.3.0 (only for you)"); empty when nothing is.
        */
        juce::String describeOnDisk();

        /** The installed version as `describeOnDisk` tells it, without where it is installed. */
        juce::String describeInstalledVersion();

        /** Where the product's name is drawn: the top 24 pixels of the text area, or as many
            lines as a long name wraps to there, so that the description starts below it.
        */
        juce::Rectangle<int> getNameArea() const;

        /** The row's main button. */
        class ActionButton : public juce::Button
        {
        public:
            enum Mode
            {
                cancel = 0,
                installing = 1,
                update = 2,
                updateDemo = 3,
                install = 4,
                installDemo = 5,
                reinstall = 6,
                shop = 7,
                removing = 8
            };

            explicit ActionButton (Item* item);

            /** Sets the mode with its label and tooltip. */
            void setMode (Mode newMode);

            /** The label; a reinstall button reads "Reinstall" only under the pointer. */
            juce::String getLabel (bool isMouseOver) const;

            juce::String getTooltipFor (Mode m) const;
            juce::Colour getFillColour() const;

            /** The green of install buttons: the hue of 0xFF008000 with the accent's saturation,
                brightness and alpha.
            */
            juce::Colour getInstallColour() const;

            void paintButton (juce::Graphics&, bool isMouseOverButton, bool isButtonDown) override;

            /** A person's press (pointer or keyboard), before the click handler runs. */
            void clicked() override;

            /** False for a press that came within the double-click time after the button changed
                its meaning (the second click of a double click on Install would cancel); the
                click handler then does nothing. Handlers called directly are always taken.
            */
            bool takePress() { return !std::exchange (pressRefused, false); }

            juce::Colour accentColour { 0xFFFA5C00 };
            Mode mode = cancel;
            Item* item;
            juce::String versionText; // the installed version, for the update tooltip

        private:
            juce::uint32 meaningChangedAt = 0; // when the mode last changed, 0 before any change
            bool pressRefused = false;
            bool modeShown = false; // false until the row's first mode has been set
        };

        /** "Learn more" for a product (the shop page), "Send feedback" for a beta build (a menu). */
        class LearnMoreButton : public juce::Button
        {
        public:
            LearnMoreButton (TreeItemComponent& row, Item* item);

            bool isBeta() const;

            /** The beta feedback menu: e-mail and the testers' chat. */
            juce::PopupMenu createFeedbackMenu();

            void paintButton (juce::Graphics&, bool isMouseOverButton, bool isButtonDown) override;
            void clicked() override;

            Item* item;

        private:
            void openOrExplain (const juce::String& link, const juce::String& explanation);

            TreeItemComponent& row;
        };

        /** "OWNED" or "TESTER" with its icon, painted only for an owned item. */
        class OwnedIcon : public juce::Component, public juce::TooltipClient
        {
        public:
            explicit OwnedIcon (Item* item);

            void paint (juce::Graphics&) override;
            juce::String getTooltip() override;

            Item* item;
        };

        /** The latest version and the download size. */
        class InfoBox : public juce::Component
        {
        public:
            explicit InfoBox (Item* item);

            void paint (juce::Graphics&) override;

            /** "12.3 MB" for the "size" UI data in bytes, as every size of the window is written;
                "0 KB" when missing or not a number.
            */
            static juce::String formatSize (const juce::String& sizeInBytes);

            juce::String sizeText;
            juce::String versionText;
            Item* item;
        };

        juce::Rectangle<int> imageArea, textArea;

        DownloadsList& list;
        std::unique_ptr<ImageButtonWrapper> imageButton;
        Item& item;

        ActionButton actionButton;
        juce::TextButton moreButton; // "⋯": the row's menu, for the keyboard too
        LearnMoreButton learnMoreButton;
        OwnedIcon ownedIcon;
        InfoBox infoBox;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TreeItemComponent)
    };

    InstallQueue& getInstallQueue() noexcept { return installQueue; }

private:
    /** Focuses `row`'s main button once the tree has made it, trying again `triesLeft` times. */
    void focusRowWhenMade (int row, int triesLeft);

    /** Makes the rows of the products the filter lets through. */
    void showRows();

    void resized() override;

    /** "No products match …" with a way to clear the search, over an empty filtered list. */
    class NoMatchesNote : public juce::Component
    {
    public:
        explicit NoMatchesNote (DownloadsList& list);

        void paint (juce::Graphics&) override;
        void resized() override;

        juce::String message;
        juce::TextButton clearButton { "Clear search" };
    };

    const Services services;
    UserInteraction& user;
    InstallQueue installQueue { services.catalogue, user };
    juce::Array<Item*> listedItems; // every listed item in list order, shown or filtered out
    ItemFilter filter;
    int shownProducts = 0;
    NoMatchesNote noMatches { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadsList)
};
} // namespace downloader
