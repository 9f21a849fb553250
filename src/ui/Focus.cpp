#include "ui/Focus.h"
#include "ui/WindowFocus.h"

namespace mvx::ui
{
namespace
{
using Safe = juce::Component::SafePointer<juce::Component>;

// Gives the focus back once JUCE has taken in that its window has the focus again. A click on a menu
// moves the windowing system's focus to the menu's own window; when that goes, the editor's window
// gets the focus back through an event that arrives later, and JUCE then hands the focus to what had
// it before the menu, without telling whatever got it in between (a value field the menu's choice
// opened, which would then show its text selected and take no key). So the choice waits for that
// event, and has it read. Deletes itself.
class FocusReturn : private juce::Timer
{
public:
    static void start(juce::Component* focused, juce::Component* window, std::function<void()> then)
    {
        (new FocusReturn(focused, window, std::move(then)))->step();
    }

private:
    FocusReturn(juce::Component* f, juce::Component* w, std::function<void()> t)
        : focused(f), window(w), then(std::move(t)), startMs(juce::Time::getMillisecondCounter())
    {
    }

    void timerCallback() override { step(); }

    // JUCE's focus is inside the window: no focus event of the window is on its way
    bool settled() const
    {
        auto* c = juce::Component::getCurrentlyFocusedComponent();
        return c != nullptr && (c == window.getComponent() || window->isParentOf(c));
    }

    void step()
    {
        // a window whose focus event never comes (none was lost) holds up the choice for a second at most
        if (window != nullptr && !settled() && juce::Time::getMillisecondCounter() - startMs < 1000)
        {
            if (auto* peer = window->getPeer())
                wakeWindowEvents(*peer);
            if (!isTimerRunning())
                startTimer(5);
            return;
        }
        stopTimer();
        if (focused != nullptr && focused->isShowing() && !focused->hasKeyboardFocus(false))
            focused->grabKeyboardFocus();
        auto next = std::move(then);
        delete this;
        if (next)
            next();
    }

    Safe focused, window;
    std::function<void()> then;
    const juce::uint32 startMs;
};

// JUCE's own choice of a default within the root goes to the keeper's choice.
class RootTraverser : public juce::KeyboardFocusTraverser
{
public:
    RootTraverser(juce::Component& r, std::function<juce::Component*()> c) : root(r), choose(std::move(c)) {}

    juce::Component* getDefaultComponent(juce::Component* parent) override
    {
        if (parent == &root)
            if (auto* c = choose())
                return c;
        return KeyboardFocusTraverser::getDefaultComponent(parent);
    }

private:
    juce::Component& root;
    std::function<juce::Component*()> choose;
};
} // namespace

void returnFocusAfterMenu(juce::Component* focused, juce::Component* window, bool chosen, std::function<void()> then)
{
    auto* peer = window != nullptr ? window->getPeer() : nullptr;
    // Still the active window: a choice was made in the menu (whatever a window manager focuses for
    // the moment after the menu's own window went), or the focus is in the window or on none at all.
    // Not after a click into another application's window: the focus stays there, and JUCE gives it
    // back to what had it once the musician returns.
    const bool active = peer != nullptr && (chosen || windowFocusOf(*peer) != WindowFocus::elsewhere);
    if (!active)
    {
        if (then)
            then();
        return;
    }
    if (!peer->isFocused())
        peer->grabFocus();
    FocusReturn::start(focused, window, std::move(then));
}

FocusKeeper::FocusKeeper(juce::Component& r, juce::Component& h) : root(r), home(h)
{
    // first wherever JUCE looks for a component to focus, also from above the root
    home.setExplicitFocusOrder(1);
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

FocusKeeper::~FocusKeeper()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
}

std::unique_ptr<juce::ComponentTraverser> FocusKeeper::makeTraverser()
{
    return std::make_unique<RootTraverser>(root, [this] { return defaultComponent(); });
}

juce::Component* FocusKeeper::defaultComponent() const
{
    if (auto* source = dragSource.getComponent(); source != nullptr && source->isShowing() && source->getWantsKeyboardFocus())
        return source;
    return home.isShowing() ? &home : nullptr;
}

void FocusKeeper::dragStarted(juce::Component* source)
{
    dragSource = source;
}

void FocusKeeper::dragEnded()
{
    dragSource = nullptr;
}

void FocusKeeper::claimFromWindow()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && focused != &root && focused->isParentOf(&root) && home.isShowing()
        && !home.isCurrentlyBlockedByAnotherModalComponent())
        home.grabKeyboardFocus();
}
} // namespace mvx::ui
