// The small components that only the main content uses: header bar, advert and dialogs.
#include "app/Downloader.h"
#include "core/DownloaderAnalytics.h"
#include "install/InstallerCache.h"
#include "install/PackageInstaller.h"
#include "platform/Paths.h"
#include "platform/UserInfo.h"
#include "ui/IconGlyphs.h"
#include "ui/SafeCallback.h"

#include <BinaryData.h>
#include <archive.h>
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <pugixml.hpp>

//==============================================================================
Downloader::Menus::Menus (Downloader& ownerToUse) : owner (ownerToUse)
{
    // The menu button and the logo are the only children here; the account text between them is
    // drawn by paint() into accountArea rather than held by a component.
    addAndMakeVisible (menuButton);
    addAndMakeVisible (logoButton);
    logoButton.onClick = [this]
    {
        // SharedResourcePointer shares one Configuration among all its holders and creates it if
        // none exists, so the click reads the same configuration as the rest of the program.
        juce::SharedResourcePointer<downloader::Configuration> configuration;
        (void) owner.user.openUrl (configuration->getSiteUrl());
    };
    // The menu is built afresh on every click, so items that depend on current state, such as the
    // beta NDA entry, follow that state.
    menuButton.onClick = [this] { showMenu(); };
}

void Downloader::Menus::resized()
{
    // Example for an 800 x 60 header: the reduced area is x 10 to 790; after a 10 px gap the menu
    // button takes 760 to 780, another gap leaves 10 to 750, the logo takes 10 to 250, and
    // accountArea keeps 250 to 750.
    auto area = getLocalBounds().reduced (10);
    area.removeFromRight (10);
    menuButton.setBounds (area.removeFromRight (20));
    area.removeFromRight (10);
    logoButton.setBounds (area.removeFromLeft (juce::jmin (240, area.getWidth())));
    accountArea = area;
}

void Downloader::Menus::paint (juce::Graphics& g)
{
    g.setGradientFill (juce::ColourGradient::horizontal (juce::Colour (0xFF23343E), 20.0f,
                                                         juce::Colour (0xFF131C22).withMultipliedSaturation (0.5f),
                                                         (float) getWidth()));
    g.fillAll();

    // The account area is split into a version strip along its bottom, at most 14 px high, with
    // the email above it; jmin keeps the strip inside a very short area.
    auto area = accountArea.reduced (10);
    const auto versionStrip = area.removeFromBottom (juce::jmin (14, area.getHeight()));

    g.setColour (palette::secondaryText);
    g.setFont (15.0f);
    // Both texts are justified bottom-right, so the email sits just above the version at the right
    // edge of the header.
    g.drawText (owner.client.getEmail(), area, juce::Justification::bottomRight, true);

    g.setColour (palette::secondaryText.darker (0.3f));
    g.setFont (11.0f);
    g.drawText ("v" + juce::String (JUCE_APPLICATION_VERSION_STRING), versionStrip, juce::Justification::bottomRight,
                true);
}

juce::PopupMenu Downloader::Menus::createMenu()
{
    // Each action that needs the Downloader is wrapped by whileAlive with the owner's address, so
    // the item's action receives a Downloader reference instead of using this Menus object
    // directly.
    auto act = [this] (std::function<void (Downloader&)> action)
    { return downloader::whileAlive (&owner, [action = std::move (action)] (Downloader& d) { action (d); }); };

    juce::PopupMenu menu;
    menu.addItem ("About", act ([] (Downloader& d) { d.showAbout(); }));
    // Revealing the log needs nothing from the owner, so this item is not wrapped.
    menu.addItem ("Show log", [] { platform::Paths::logFile().revealToUser(); });
    // CharPointer_UTF8 makes the bytes of the label be read as UTF-8 rather than as the platform's
    // narrow character set.
    menu.addItem (juce::String (juce::CharPointer_UTF8 ("Save support bundle\xe2\x80\xa6")),
                  act ([] (Downloader& d) { d.saveSupportBundle(); }));
    // Items with a shortcut show it, as the window's keys act.
    const auto withShortcut = [] (const juce::String& text, const juce::KeyPress& key, std::function<void()> action)
    {
        // The item only displays the key's description; pressing the key is handled by the window,
        // not by the menu.
        juce::PopupMenu::Item item (text);
        item.shortcutKeyDescription = key.getTextDescriptionWithIcons();
        item.action = std::move (action);
        return item;
    };

    menu.addItem (withShortcut ("Refresh", refreshKey, act ([] (Downloader& d) { d.downloadCatalogue(); })));
    // The permission fix is reached through the Downloader's own menus object, since the wrapped
    // action is given the Downloader and not this component.
    menu.addItem ("Fix permissions", act ([] (Downloader& d) { d.menus->fixPermissions(); }));
    menu.addItem (withShortcut ("Settings", settingsKey, act ([] (Downloader& d) { d.showSettings(); })));
    menu.addItem ("Show license agreement", act (
                                                [] (Downloader& d)
                                                {
                                                    // The agreement manager is started before it is
                                                    // shown.
                                                    d.common.eulaManager->start();
                                                    d.showAgreement (*d.common.eulaManager, false);
                                                }));

    // The beta NDA item is offered only when beta items exist at the moment the menu is built.
    if (owner.common.betaServerClient.betaItems.size() > 0)
        menu.addItem ("Show beta tester NDA", act (
                                                  [] (Downloader& d)
                                                  {
                                                      d.common.ndaManager->start();
                                                      d.showAgreement (*d.common.ndaManager, false);
                                                  }));

    menu.addSeparator();
    menu.addItem ("Logout", act ([] (Downloader& d) { d.logout(); }));
    // Quit is not wrapped: it goes to the application's systemRequestedQuit, so the wait and the
    // question before leaving running work apply just as they do to a window close.
    menu.addItem (withShortcut ("Quit", quitKey,
                                []
                                {
                                    // The application instance may be gone, for example during
                                    // shutdown, so the pointer is checked before use.
                                    if (auto* application = juce::JUCEApplicationBase::getInstance())
                                        application->systemRequestedQuit();
                                }));
    return menu;
}

void Downloader::Menus::showMenu()
{
    // withDeletionCheck dismisses the menu if this component is deleted while it is open, and the
    // parent component makes the menu appear inside the window; the result callback is empty
    // because every item carries its own action.
    createMenu().showMenuAsync (juce::PopupMenu::Options()
                                    .withDeletionCheck (*this)
                                    .withTargetComponent (&menuButton)
                                    .withParentComponent (getParentComponent()),
                                [] (int) {});
}

void Downloader::Menus::fixPermissions()
{
    const auto folder = platform::Paths::supportFolder();

    // A support folder that is already writable needs no change, and the user is told so instead
    // of being asked to fix anything.
    if (folder.hasWriteAccess())
    {
        owner.user.showMessage (downloader::UserInteraction::Icon::info, "Permissions already fixed",
                                "Permissions are already set correctly.");
        return;
    }

    // The folder's ownership is given to the login user; any non-zero result counts as fixed, and
    // zero shows the warning.
    if (owner.installer->fixFileOwnership (folder, platform::UserInfo::loginName(), owner) != 0)
        owner.user.showMessage (downloader::UserInteraction::Icon::info, "Permissions fixed",
                                "Permissions have been fixed.");
    else
        owner.user.showWarning ("Failed to fix permissions", "Failed to fix permissions.");
}

//==============================================================================
Downloader::Menus::IconButton::IconButton (const juce::String& name, int glyphToDraw)
    : juce::Button (name), glyph (glyphToDraw)
{
}

void Downloader::Menus::IconButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    // Hovering draws the glyph in the accent colour; it is always a 19 x 19 square centred in the
    // button, whatever the button's size.
    g.setColour (shouldDrawButtonAsHighlighted ? palette::accent : juce::Colours::white);
    fontawesomepro::draw2 (g, glyph, getLocalBounds().toFloat().withSizeKeepingCentre (19.0f, 19.0f),
                           fontawesomepro::Style::solid);
}

// The logo comes from the embedded SVG and may be null if that data cannot be turned into a
// Drawable, so every use checks it.
Downloader::Menus::CompanyLogoButton::CompanyLogoButton()
    : juce::Button ("Tarvex"),
      logo (juce::Drawable::createFromImageData (BinaryData::tarvexlogo2_svg, BinaryData::tarvexlogo2_svgSize))
{
    if (logo != nullptr)
    {
        // The drawable ignores the mouse so that clicks and hovering reach the button itself.
        logo->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*logo);
    }
}

void Downloader::Menus::CompanyLogoButton::resized()
{
    if (logo == nullptr)
        return;

    // While hovered, the logo's box grows by 1 px on every side.
    const float grow = isMouseOver (true) ? 1.0f : 0.0f;
    const auto h = (float) getHeight();
    const auto bounds = logo->getDrawableBounds();
    // The aspect ratio falls back to 1 when the drawable has no height, which avoids a division by
    // zero.
    const auto ratio = bounds.getHeight() > 0 ? bounds.getWidth() / bounds.getHeight() : 1.0f;

    // Example: height 60 and a 200 x 50 drawable (ratio 4) give a box at x 10, y 15, 120 x 30;
    // hovered, it becomes x 9, y 14, 122 x 32.
    logo->setTransformToFit ({ 10.0f - grow, h / 4.0f - grow, ratio * h / 2.0f + 2.0f * grow, h / 2.0f + 2.0f * grow },
                             juce::RectanglePlacement::centred);
}

void Downloader::Menus::CompanyLogoButton::mouseEnter (const juce::MouseEvent& e)
{
    juce::Button::mouseEnter (e);
    // The hover state changes the logo's box, so resized() is called again to refit the transform.
    resized();
}

void Downloader::Menus::CompanyLogoButton::mouseExit (const juce::MouseEvent& e)
{
    juce::Button::mouseExit (e);
    resized();
}

//==============================================================================
//==============================================================================
Downloader::Advert::Advert (juce::Image imageToShow, juce::URL link, downloader::UserInteraction& userToAsk)
    : image (std::move (imageToShow)), url (std::move (link)), user (userToAsk)
{
    // Repainting on mouse activity is what makes the hover enlargement in paint() appear and
    // disappear.
    setRepaintsOnMouseActivity (true);
}

void Downloader::Advert::paint (juce::Graphics& g)
{
    // An invalid or empty image is skipped, which also keeps the scale below from dividing by
    // zero.
    if (!image.isValid() || image.getWidth() == 0 || image.getHeight() == 0)
        return;

    // Hovering zooms the image: it is scaled 2 px larger on each side and shifted back by 2 px, so
    // its edges are cropped. Example: a 600 x 200 image in 300 x 100 is scaled 0.5 at rest and
    // 304/600 by 104/200 when hovered.
    const float grow = isMouseOver (true) ? 2.0f : 0.0f;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (
        image, juce::AffineTransform::scale (((float) getWidth() + 2.0f * grow) / (float) image.getWidth(),
                                             ((float) getHeight() + 2.0f * grow) / (float) image.getHeight())
                   .translated (-grow, -grow));
}

void Downloader::Advert::mouseDown (const juce::MouseEvent&)
{
    (void) user.openUrl (url);
    // The click is logged whether or not opening the link succeeded, since openUrl's result is
    // discarded.
    DownloaderAnalytics::logEvent ("advert_click", {});
}

//==============================================================================
Downloader::SettingsDialog::SettingsDialog (Downloader& ownerToUse) : owner (ownerToUse)
{
    analyticsSwitch.setName ("Send anonymous usage data");

    for (auto* child :
         std::initializer_list<juce::Component*> { &analyticsLabel, &analyticsSwitch, &saveButton, &cancelButton,
                                                   &vstFolderLabel, &vstFolderEditor, &chooseFolderButton })
        addAndMakeVisible (child);

    // The folder editor starts with the stored "vst2" setting; no change notification is sent.
    vstFolderEditor.setText (owner.common.settings.tree.getProperty ("vst2").toString(), false);

    for (auto* child :
         std::initializer_list<juce::Component*> { &keepInstallersToggle, &cacheSizeLabel, &emptyCacheButton,
                                                   &installForLabel, &installForChoice, &notificationsToggle })
        addAndMakeVisible (child);

    installForChoice.setTitle ("Install for");
    installForChoice.addItem ("everyone on this computer", 1);
    installForChoice.addItem ("only me", 2);
    // The item ids match the ones added above: id 2 stands for onlyMe and id 1 for every other
    // value, and applyChoices reads them back the same way.
    installForChoice.setSelectedId (downloader::PackageInstaller::getInstallFor() == downloader::InstallFor::onlyMe ? 2
                                                                                                                    : 1,
                                    juce::dontSendNotification);

    // The choices wait for SAVE; Cancel (or Escape) leaves everything as it was.
    keepInstallersToggle.setToggleState (downloader::InstallerCache::getPolicy().keepInstallers,
                                         juce::dontSendNotification);
    notificationsToggle.setToggleState (owner.areNotificationsOn(), juce::dontSendNotification);

    // Emptying the cache acts at once and is not undone by Cancel, unlike the choices, which wait
    // for Save.
    emptyCacheButton.onClick = [this]
    {
        downloader::InstallerCache().clear();
        juce::Logger::writeToLog ("Emptied the cache of downloaded installers");
        // The label and the enabled state of the button are refreshed to show the now-empty cache.
        updateCacheSize();
    };

    cacheSizeLabel.setColour (juce::Label::textColourId, juce::Colour (0xFF808080));
    updateCacheSize();

    chooseFolderButton.onClick = [this]
    {
        // The folder chooser answers later, by which time the dialog may have been cancelled and
        // deleted; the SafePointer turns that case into a no-op.
        juce::Component::SafePointer<SettingsDialog> safe (this);
        owner.user.chooseFolder ("Choose VST folder", juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                 [safe] (const juce::File& chosen)
                                 {
                                     if (safe == nullptr)
                                         return;

                                     const auto path = chosen.getFullPathName();
                                     // The chosen path only fills the editor; it is stored in the
                                     // settings when Save is pressed, although the analytics event
                                     // is logged at once.
                                     safe->vstFolderEditor.setText (path, false);
                                     DownloaderAnalytics::logEvent ("vst2_folder_set", path);
                                 });
    };

    saveButton.onClick = [this]
    {
        // The owner reference is taken first because the reset at the end deletes this dialog; the
        // choices are applied, the catalogue is downloaded again keeping the list position, and
        // only then is the dialog deleted.
        auto& d = owner;
        applyChoices();
        d.downloadCatalogue (Downloader::KeepListPosition::yes);
        d.settingsDialog.reset(); // deletes this dialog: nothing of it is touched afterwards
    };

    // Cancel only deletes the dialog; the controls hold the choices, so nothing has been applied
    // yet.
    cancelButton.onClick = [this] { owner.settingsDialog.reset(); };
}

bool Downloader::SettingsDialog::keyPressed (const juce::KeyPress& key)
{
    // Escape leaves without saving; Return is left to the focused control (it may be the folder).
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        // JUCE's triggerClick delivers the click asynchronously, so the dialog is deleted after
        // keyPressed has returned.
        cancelButton.triggerClick();
        return true;
    }

    // Returning false passes every other key, Return included, on to the focused control and its
    // parents.
    return false;
}

void Downloader::SettingsDialog::applyChoices()
{
    // The analytics switch holds only its choice until this moment.
    DownloaderPrivacyDialog::setAnalyticsChoice (analyticsSwitch.choice);

    // The keep-installers choice is both stored in the settings and pushed into the cache policy;
    // the policy's other fields stay as they were read.
    const bool keep = keepInstallersToggle.getToggleState();
    owner.common.settings.tree.setProperty ("keepInstallers", keep, nullptr);
    auto policy = downloader::InstallerCache::getPolicy();
    policy.keepInstallers = keep;
    downloader::InstallerCache::setPolicy (policy);

    const auto forWhom =
        installForChoice.getSelectedId() == 2 ? downloader::InstallFor::onlyMe : downloader::InstallFor::everyone;

    // Only a change of audience is logged, but the value is set and stored on every save.
    if (forWhom != downloader::PackageInstaller::getInstallFor())
        juce::Logger::writeToLog ("Installing for " + juce::String (forWhom == downloader::InstallFor::onlyMe
                                                                        ? "this user alone"
                                                                        : "everyone on this computer"));

    downloader::PackageInstaller::setInstallFor (forWhom);
    owner.common.settings.tree.setProperty ("installFor", downloader::PackageInstaller::toSetting (forWhom), nullptr);

    owner.common.settings.tree.setProperty (notificationsKey, notificationsToggle.getToggleState(), nullptr);

    // The folder text is trimmed before it is stored and logged.
    const auto folder = vstFolderEditor.getText().trim();
    juce::Logger::writeToLog ("Setting VST2 location to " + folder);
    owner.common.settings.tree.setProperty ("vst2", folder, nullptr);
    // A single save writes every property set above.
    owner.common.settings.save();
}

void Downloader::SettingsDialog::resized()
{
    // The top 60 px are left for the title that paint() draws; the bottom 30 px row holds a
    // centred 210 px pair: Save takes the right 100, a 10 px gap follows, and Cancel gets the
    // remaining 100.
    auto area = getLocalBounds().reduced (10);
    area.removeFromTop (60);
    auto buttons = area.removeFromBottom (30).withSizeKeepingCentre (210, 30);
    saveButton.setBounds (buttons.removeFromRight (100));
    buttons.removeFromRight (10);
    cancelButton.setBounds (buttons);

    // Each row is at most 30 px high; jmin keeps rows and labels inside the area when the dialog
    // is small.
    auto row = area.removeFromTop (juce::jmin (30, area.getHeight()));
    analyticsLabel.setBounds (row.removeFromLeft (juce::jmin (200, row.getWidth())));
    row.removeFromLeft (1);
    analyticsSwitch.setBounds (row.removeFromRight (juce::jmin (30, row.getWidth())));

    // The folder row sits below the switch: label, the path, and the chooser button.
    area.removeFromTop (20);
    auto folderRow = area.removeFromTop (juce::jmin (30, area.getHeight()));
    vstFolderLabel.setBounds (folderRow.removeFromLeft (juce::jmin (200, folderRow.getWidth())));
    chooseFolderButton.setBounds (folderRow.removeFromRight (juce::jmin (30, folderRow.getWidth())));
    folderRow.removeFromRight (5);
    // The editor takes what is left between the 200 px label and the button, minus a 5 px gap.
    vstFolderEditor.setBounds (folderRow);

    // The cache row: the switch, then the cache's size and the button that empties it.
    area.removeFromTop (15);
    auto cacheRow = area.removeFromTop (juce::jmin (30, area.getHeight()));
    keepInstallersToggle.setBounds (cacheRow.removeFromLeft (juce::jmin (200, cacheRow.getWidth())));
    emptyCacheButton.setBounds (cacheRow.removeFromRight (juce::jmin (70, cacheRow.getWidth())));
    cacheRow.removeFromRight (5);
    cacheSizeLabel.setBounds (cacheRow);

    // Whom installs are for: the label, then the choice.
    area.removeFromTop (15);
    auto installForRow = area.removeFromTop (juce::jmin (30, area.getHeight()));
    installForLabel.setBounds (installForRow.removeFromLeft (juce::jmin (200, installForRow.getWidth())));
    installForChoice.setBounds (installForRow);

    area.removeFromTop (15);
    auto notificationsRow = area.removeFromTop (juce::jmin (30, area.getHeight()));
    // The notifications toggle takes its whole row.
    notificationsToggle.setBounds (notificationsRow);
}

void Downloader::SettingsDialog::updateCacheSize()
{
    // The size is read from a fresh InstallerCache each time; with no bytes kept, the empty button
    // is disabled.
    const auto bytes = downloader::InstallerCache().getSize();
    cacheSizeLabel.setText ("Installers kept: " + downloader::SectionPlan::formatBytes (bytes),
                            juce::dontSendNotification);
    emptyCacheButton.setEnabled (bytes > 0);
}

void Downloader::SettingsDialog::paint (juce::Graphics& g)
{
    // The title's rectangle lies within the 60 px that resized() leaves free at the top.
    DownloaderLookAndFeel::drawDialogPanel (g, getLocalBounds(), "Settings", { 10, 10, 200, 24 });
}

Downloader::SettingsDialog::AnalyticsOnOff::AnalyticsOnOff()
    : juce::Button ("Send anonymous usage data"), choice (DownloaderPrivacyDialog::getAnalyticsChoice())
{
}

void Downloader::SettingsDialog::AnalyticsOnOff::paintButton (juce::Graphics& g, bool, bool)
{
    g.setColour (juce::Colours::white);
    // The outline is inset 4 px and the filled dot a further 4 px. Example: height 30 gives a 22
    // px circle at 4 and a 14 px dot at 8; jmax keeps the sizes from going negative.
    const float side = juce::jmax (0.0f, (float) getHeight() - 8.0f);
    g.drawEllipse (4.0f, 4.0f, side, side, 1.0f);

    if (choice == DownloaderPrivacyDialog::AnalyticsChoice::high)
    {
        const float inner = juce::jmax (0.0f, side - 8.0f);
        g.fillEllipse (8.0f, 8.0f, inner, inner);
    }
}

void Downloader::SettingsDialog::AnalyticsOnOff::clicked()
{
    using Choice = DownloaderPrivacyDialog::AnalyticsChoice;
    // A click alternates between high and essential; any other stored choice becomes high on the
    // first click.
    choice = choice == Choice::high ? Choice::essential : Choice::high;
    repaint();
}

//==============================================================================
Downloader::AboutDialog::AboutDialog (Downloader& ownerToUse) : owner (ownerToUse)
{
    // Opaque is correct because paint() fills the whole box.
    setOpaque (true);
    closeButton.onClick = [this] { owner.aboutDialog.reset(); };
    addAndMakeVisible (closeButton);
}

juce::String Downloader::AboutDialog::describeBuild()
{
    juce::String text;
    // The pugixml version is split from its integer form: 1140 gives 1140 / 1000 = 1 and 1140 %
    // 1000 / 10 = 14, which prints "1.14".
    text << "Log folder: " << platform::Paths::logFile().getParentDirectory().getFullPathName() << "\n"
         << juce::SystemStats::getJUCEVersion() << ", " << OpenSSL_version (OPENSSL_VERSION) << ",\n"
         << curl_version_info (CURLVERSION_NOW)->version << " (libcurl), " << archive_version_string() << ", pugixml "
         << PUGIXML_VERSION / 1000 << "." << PUGIXML_VERSION % 1000 / 10;
    return text;
}

void Downloader::AboutDialog::resized()
{
    // The close button is 100 x 30, centred in the bottom 50 px.
    closeButton.setBounds (getLocalBounds().removeFromBottom (50).withSizeKeepingCentre (100, 30));
}

void Downloader::AboutDialog::paint (juce::Graphics& g)
{
    g.fillAll (palette::panel);
    g.setColour (juce::Colours::black);
    g.drawRect (getLocalBounds(), 1);

    // The name and the version share one 300 x 50 block centred in the dialog, the name at its top
    // and the version at its bottom.
    const auto block = getLocalBounds().withSizeKeepingCentre (300, 50);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (16.0f, juce::Font::bold));
    g.drawText ("Tarvex Software Manager", block, juce::Justification::centredTop, true);
    g.setFont (juce::Font (13.0f));
    g.drawText ("Version " + juce::String (JUCE_APPLICATION_VERSION_STRING), block, juce::Justification::centredBottom,
                true);

    // Below the name: where the log is and the libraries this build carries, for support.
    g.setColour (palette::secondaryText);
    g.setFont (juce::Font (12.0f));
    // The build text gets a 60 px band 15 px below the block and is fitted into at most 4 lines.
    g.drawFittedText (describeBuild(),
                      getLocalBounds().reduced (15, 0).withTop (block.getBottom() + 15).withHeight (60),
                      juce::Justification::centredTop, 4);
}

void Downloader::AboutDialog::mouseDown (const juce::MouseEvent&)
{
    // A click anywhere inside the dialog closes it.
    owner.aboutDialog.reset();
}

bool Downloader::AboutDialog::keyPressed (const juce::KeyPress& key)
{
    // Escape and Return both close the dialog through the close button's asynchronous click.
    if (key.isKeyCode (juce::KeyPress::escapeKey) || key.isKeyCode (juce::KeyPress::returnKey))
    {
        closeButton.triggerClick();
        return true;
    }

    return false;
}

// JUCE calls this when the dialog is modal and input goes to another component.
void Downloader::AboutDialog::inputAttemptWhenModal()
{
    // A click outside the box closes it, as a click inside does.
    owner.aboutDialog.reset();
}
