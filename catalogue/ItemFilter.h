#pragma once

#include "catalogue/Item.h"

#include <functional>
#include <vector>

namespace downloader
{
/** Which of the listed products the list shows: those whose name holds every word typed (in any
    case, in any order), of the chosen kind, in the order they were listed.

    Typing must stay quick with thousands of products, so what a product is (its name in lower
    case, installed or not, behind the catalogue or not) is read once into a snapshot when the
    products are set, and again for one product when it says its state changed; applying the
    filter reads nothing from the disk. Message thread only.
*/
class ItemFilter
{
public:
    enum class Show
    {
        all,
        installed,
        updates,
        notInstalled
    };

    /** What the filter knows of one product. */
    struct State
    {
        bool installed = false;
        bool hasUpdate = false; /**< installed at a version older than the catalogue's */
    };

    /** Reads a product's state from its install checks (the disk). */
    static State stateOf (Item& item);

    /** The products to filter, in list order; their states are read now. Only those for which
        `offersUpdates` holds (all when it is empty) count as having an update: a tester's beta
        build is not an update of its product.
    */
    void setItems (const juce::Array<Item*>& items, std::function<bool (Item*)> offersUpdates = {});

    /** Reads `item`'s state again (after an install or an uninstall); false when it is not one of
        the products or its state is unchanged.
    */
    bool refresh (Item* item);

    void setText (const juce::String& newText);
    void setShow (Show newShow) noexcept { show = newShow; }

    const juce::String& getText() const noexcept { return text; }
    Show getShow() const noexcept { return show; }

    /** True when some product may be hidden: words are typed or a kind is chosen. */
    bool isActive() const noexcept { return !words.isEmpty() || show != Show::all; }

    bool matches (Item* item) const;

    /** The products that match, in list order. */
    juce::Array<Item*> apply() const;

    /** The products with an update, in list order, whatever the filter. */
    juce::Array<Item*> withUpdates() const;

    /** "Installed", "Updates", ...: the label of each kind. */
    static juce::String labelOf (Show kind);

private:
    struct Entry
    {
        Item* item;
        juce::String lowerName;
        State state;
    };

    bool matches (const Entry& entry) const;

    State readState (Item& item) const;

    std::vector<Entry> entries;
    std::function<bool (Item*)> offersUpdates;
    juce::String text;
    juce::StringArray words; // lower case
    Show show = Show::all;
};
} // namespace downloader
