/*
 * Holds the search words and the chosen kind, and reports both together through onFilterChanged
 * whenever either changes, whether by typing, by Escape, by clicking a kind button or by clear().
 * The kind buttons are built from the kinds table, so a button's index in kindButtons is also its
 * kind's index there. setUpdateCount decides whether "Update all" exists in the layout, and
 * resized() and paint() both depend on that visibility.
 */
#include "ui/ListToolbar.h"

#include "ui/DownloaderLookAndFeel.h"

using Show = downloader::ItemFilter::Show;

namespace
{
constexpr Show kinds[] = { Show::all, Show::installed, Show::updates, Show::notInstalled };
constexpr int kindGroup = 0x7a11;
} // namespace

ListToolbar::ListToolbar()
{
    // Escape and Return are not consumed by the editor, so they reach the listener callbacks below
    // and also travel on to parent components.
    searchField.setTextToShowWhenEmpty ("Search products (Ctrl+F)", palette::secondaryText);
    searchField.setTitle ("Search products");
    searchField.setFont (juce::Font (15.0f));
    searchField.setJustification (juce::Justification::centredLeft);
    searchField.setIndents (8, 0);
    searchField.setEscapeAndReturnKeysConsumed (false);
    searchField.setSelectAllWhenFocused (true);
    searchField.addListener (this);
    searchField.addKeyListener (this);
    addAndMakeVisible (searchField);

    for (auto kind : kinds)
    {
        auto* button = kindButtons.add (new juce::TextButton (downloader::ItemFilter::labelOf (kind)));
        button->setClickingTogglesState (true);
        // A shared radio group makes JUCE switch the other kind buttons off when one is clicked.
        button->setRadioGroupId (kindGroup);
        button->setToggleState (kind == Show::all, juce::dontSendNotification);
        button->setColour (juce::TextButton::buttonOnColourId, palette::complementary);
        button->onClick = [this, kind] { choose (kind); };
        addAndMakeVisible (button);
    }

    // Only the first and last buttons keep a rounded outer edge; the loop below joins both sides
    // of every middle one.
    kindButtons.getFirst()->setConnectedEdges (juce::Button::ConnectedOnRight);
    kindButtons.getLast()->setConnectedEdges (juce::Button::ConnectedOnLeft);

    for (int i = 1; i < kindButtons.size() - 1; ++i)
        kindButtons[i]->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    updateAllButton.setColour (juce::TextButton::buttonColourId, palette::accent);
    updateAllButton.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
    updateAllButton.onClick = [this]
    {
        if (onUpdateAll != nullptr)
            onUpdateAll();
    };
    // Hidden until setUpdateCount receives a positive count.
    addChildComponent (updateAllButton);
}

juce::String ListToolbar::describeUpdates (int count)
{
    return count == 1 ? juce::String ("1 update") : juce::String (count) + " updates";
}

void ListToolbar::setUpdateCount (int count)
{
    // Skips the layout when nothing would change; the visibility check also catches "Update all"
    // being shown or hidden from outside, since it is a public member.
    if (count == updateCount && updateAllButton.isVisible() == (count > 0))
        return;

    updateCount = count;
    updateAllButton.setVisible (count > 0);
    updateAllButton.setTooltip (describeUpdates (count) + " available: install each through one plan");
    // The button's visibility decides whether resized() reserves room for it, so the layout must
    // run again.
    resized();
    repaint();
}

void ListToolbar::focusSearch()
{
    searchField.grabKeyboardFocus();
    // Selects explicitly as well, because the select-on-focus setting may not fire when the field
    // already had the keyboard.
    searchField.selectAll();
}

void ListToolbar::clear()
{
    searchField.clear();
    choose (Show::all);
}

void ListToolbar::choose (Show kind)
{
    // Relies on kindButtons and kinds sharing one order; used both by clicks and by clear(), so
    // the toggles always match show.
    for (int i = 0; i < kindButtons.size(); ++i)
        kindButtons[i]->setToggleState (kinds[i] == kind, juce::dontSendNotification);

    show = kind;
    tell();
}

void ListToolbar::tell()
{
    if (onFilterChanged != nullptr)
        onFilterChanged (searchField.getText(), show);
}

void ListToolbar::textEditorTextChanged (juce::TextEditor&)
{
    tell();
}

void ListToolbar::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    // An empty field stays silent, so Escape does not send a filter change that changes nothing.
    if (searchField.isEmpty())
        return;

    searchField.clear();
    tell();
}

void ListToolbar::textEditorReturnKeyPressed (juce::TextEditor&)
{
    if (onLeaveSearch != nullptr)
        onLeaveSearch();
}

bool ListToolbar::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Down is only taken when someone can receive the keyboard; otherwise false lets the editor
    // handle the key itself.
    if (key.isKeyCode (juce::KeyPress::downKey) && onLeaveSearch != nullptr)
    {
        onLeaveSearch();
        return true;
    }

    return false;
}

void ListToolbar::paint (juce::Graphics& g)
{
    g.fillAll (palette::panel);

    if (updateCount > 0)
    {
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (15.0f, juce::Font::bold));
        g.drawText (
            describeUpdates (updateCount),
            getLocalBounds().withRight (updateAllButton.getX() - 10).withLeft (kindButtons.getLast()->getRight()),
            juce::Justification::centredRight, true);
    }
}

void ListToolbar::resized()
{
    auto area = getLocalBounds().reduced (20, 7);

    if (updateAllButton.isVisible())
    {
        updateAllButton.setBounds (area.removeFromRight (110));
        area.removeFromRight (100); // "N updates"
    }

    // The search field takes what the kinds leave, at least 160 pixels and at most 320.
    const int kindWidth = juce::jlimit (70, 110, (area.getWidth() - 180) / 4);
    const int searchWidth = juce::jlimit (160, 320, area.getWidth() - 4 * kindWidth - 20);
    searchField.setBounds (area.removeFromLeft (searchWidth));
    area.removeFromLeft (20);

    for (auto* button : kindButtons)
        button->setBounds (area.removeFromLeft (kindWidth));
}
