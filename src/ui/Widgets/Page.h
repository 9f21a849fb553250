#pragma once
// The base of the lower pages made of parameter controls: it owns the controls, finds them by parameter
// id, draws the cards they sit on, and builds knobs, toggles, choices, cards and rows in one call each.
#include "ui/Widgets/Control.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <map>
#include <memory>
#include <vector>

namespace mvx::ui
{
class Knob;
class Toggle;
class Choice;

// The parameter's real value in state (its normalised value through its range); 0 for an unknown id.
float paramValue(const juce::AudioProcessorValueTreeState& state, const char* id);

class Page : public juce::Component
{
public:
    struct Card
    {
        juce::Rectangle<int> bounds;
        juce::String title;   // may be empty
        juce::Colour colour;  // of the accent bar
    };

    Page(juce::AudioProcessorValueTreeState& state, HelpTarget& help);
    ~Page() override;

    // Each makes the control, owns it, shows it at bounds and files it under the id (a later control
    // for the same id takes the entry).
    Knob* knob(const char* id, const juce::String& label, juce::Colour accent, juce::Rectangle<int> bounds);
    Toggle* toggle(const char* id, const juce::String& label, juce::Colour accent, juce::Rectangle<int> bounds);
    Choice* choice(const char* id, juce::Colour accent, juce::Rectangle<int> bounds);

    // Appends a card; returns the area inside it: 8 px in, 30 px down for the title.
    juce::Rectangle<int> card(juce::Rectangle<int> bounds, const juce::String& title, juce::Colour colour);
    // n equal cells side by side, 80 high, covering the area's width without gaps; n below 2 gives one.
    static std::vector<juce::Rectangle<int>> row(juce::Rectangle<int> area, int n);
    // The parameter's real value from the tree (0 for an unknown id), whether or not the page shows it.
    float value(const char* id) const;

    // Called by the content on every refresh; subclasses re-read their parameters here.
    virtual void refresh() {}

    void paint(juce::Graphics&) override;

    juce::AudioProcessorValueTreeState& state;
    HelpTarget& help;
    std::vector<std::unique_ptr<juce::Component>> controls;
    std::vector<Card> cards;
    std::map<juce::String, juce::Component*> controlsById;

protected:
    // Takes over a component the subclass made: owned and shown at bounds.
    template <typename C>
    C* own(std::unique_ptr<C> component, juce::Rectangle<int> bounds)
    {
        auto* c = component.get();
        controls.push_back(std::move(component));
        addAndMakeVisible(*c);
        c->setBounds(bounds);
        return c;
    }
    // The same for a parameter's control, also filed under its id.
    template <typename C>
    C* adopt(std::unique_ptr<C> control, const juce::String& id, juce::Rectangle<int> bounds)
    {
        auto* c = own(std::move(control), bounds);
        controlsById[id] = c;
        return c;
    }
};
} // namespace mvx::ui
