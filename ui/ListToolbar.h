#pragma once

#include "catalogue/ItemFilter.h"

#include <JuceHeader.h>

/** The line above the product list: a search field that filters as one types (Escape clears it,
    Down or Return goes on to the list), the kinds All / Installed / Updates / Not installed, and
    on the right "N updates" with "Update all" while some product is behind the catalogue.
    Message thread only.
*/
class ListToolbar : public juce::Component, private juce::TextEditor::Listener, private juce::KeyListener
{
public:
    ListToolbar();

    /** Told of every change of the words or the kind. */
    std::function<void (const juce::String& text, downloader::ItemFilter::Show)> onFilterChanged;

    /** "Update all" pressed. */
    std::function<void()> onUpdateAll;

    /** Down or Return in the search field: the list takes the keyboard. */
    std::function<void()> onLeaveSearch;

    /** Shows the number of products with an update; "Update all" shows only when there are some. */
    void setUpdateCount (int count);

    /** "1 update", "3 updates". */
    static juce::String describeUpdates (int count);

    /** Ctrl+F: the search field takes the keyboard with its words selected. */
    void focusSearch();

    /** Empties the search and shows all kinds again. */
    void clear();

    juce::String getSearchText() const { return searchField.getText(); }
    downloader::ItemFilter::Show getShow() const noexcept { return show; }

    void paint (juce::Graphics&) override;
    void resized() override;
    using juce::Component::keyPressed; // the KeyListener's own is for the search field alone

    static constexpr int height = 44;

    juce::TextEditor searchField;
    juce::OwnedArray<juce::TextButton> kindButtons; // in the order of ItemFilter::Show
    juce::TextButton updateAllButton { "Update all" };

private:
    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override; // the search field's Down

    void choose (downloader::ItemFilter::Show kind);
    void tell();

    downloader::ItemFilter::Show show = downloader::ItemFilter::Show::all;
    int updateCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListToolbar)
};
