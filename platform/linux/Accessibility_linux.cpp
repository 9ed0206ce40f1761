// SPDX-License-Identifier: GPL-3.0-or-later
// The accessibility bridge as AT-SPI2 over D-Bus, what Orca and the other
// Linux screen readers speak: the application's root object
// /org/a11y/atspi/accessible/root (Accessible, Application) embedded in the
// registry's desktop, one object /org/a11y/atspi/accessible/<n> for each
// accessibility handler that a client has seen (Accessible, Component and, as
// the handler offers them, Action, Value, Text, EditableText), and the Cache
// at /org/a11y/atspi/cache.
//
// The accessibility bus is served on the message loop (BusOnMessageLoop), so
// every request runs on the message thread where the handlers live. The
// framework reports its events through the patched hooks
// (AccessibilityHooks.h); enablement and visibility through component
// listeners. An event becomes a signal only while the registry has a listener
// for it, so without assistive technology the bridge sends nothing and, as it
// has no timer and no thread, never wakes.
//
// An object's number is never reused: a client holding the path of a handler
// that is gone gets an error, never another control.
#include "platform/Accessibility.h"

#include "platform/AccessibilityHooks.h"
#include "platform/linux/BusOnMessageLoop_linux.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <limits>
#include <tuple>
#include <string>
#include <unordered_map>
#include <vector>

namespace q480::platform
{
namespace
{
using juce::AccessibilityActionType;
using juce::AccessibilityHandler;
using juce::AccessibilityRole;
using juce::Component;
using juce::String;

// Presents the program's accessibility handlers as objects on the accessibility bus and turns
// their changes into signals. AtspiBridge finds the bus address, connects and embeds the root;
// then onMethod() leads a client's call to the function for its interface, while event() and the
// component callbacks report changes. A handler gets its number when pathFor() first names it, and
// the maps served and byId tie the two together until forget(). Answers are computed from the
// handler at each call; the states and name last told are kept only to find what changed. Actions
// and text edits run after the answer, through later().
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
// rootPath begins with this prefix too, so a path has to be compared with rootPath before its end
// is read as a number.
constexpr const char* objectPrefix = "/org/a11y/atspi/accessible/";
// The reference to no object, sent for a child index out of range, for instance. It lies outside
// objectPrefix and cannot be taken for a handler's path.
constexpr const char* nullPath = "/org/a11y/atspi/null";
constexpr const char* cachePath = "/org/a11y/atspi/cache";
constexpr const char* registryName = "org.a11y.atspi.Registry";
constexpr const char* registryPath = "/org/a11y/atspi/registry";

constexpr const char* ifAccessible = "org.a11y.atspi.Accessible";
constexpr const char* ifApplication = "org.a11y.atspi.Application";
constexpr const char* ifComponent = "org.a11y.atspi.Component";
constexpr const char* ifAction = "org.a11y.atspi.Action";
constexpr const char* ifValue = "org.a11y.atspi.Value";
constexpr const char* ifText = "org.a11y.atspi.Text";
constexpr const char* ifEditableText = "org.a11y.atspi.EditableText";
constexpr const char* ifCache = "org.a11y.atspi.Cache";
constexpr const char* ifProperties = "org.freedesktop.DBus.Properties";

// AT-SPI2's role and state numbers (atspi-constants.h).
namespace role
{
// These values go over the bus as they are, in GetRole and in the cache items, so they must stay
// the standard's; the order of the lines has no meaning.
enum : uint32_t
{
    alert = 2,
    comboBox = 11,
    dialog = 16,
    frame = 23,
    image = 27,
    label = 29,
    list = 31,
    listItem = 32,
    menu = 33,
    menuBar = 34,
    menuItem = 35,
    checkMenuItem = 8,
    panel = 39,
    progressBar = 42,
    pushButton = 43,
    radioButton = 44,
    scrollBar = 48,
    slider = 51,
    table = 55,
    tableCell = 56,
    tableColumnHeader = 57,
    text = 61,
    toggleButton = 62,
    toolTip = 64,
    tree = 65,
    window = 69,
    application = 75,
    link = 88,
    tableRow = 90,
    treeItem = 91,
};
}

namespace state
{
// Each value is a bit position, not a mask; bit() makes the mask. The highest here is 43, so a set
// of states needs 64 bits.
enum : uint32_t
{
    active = 1,
    checked = 4,
    collapsed = 5,
    editable = 7,
    enabled = 8,
    expandable = 9,
    expanded = 10,
    focusable = 11,
    focused = 12,
    modal = 16,
    multiselectable = 18,
    pressed = 20,
    resizable = 21,
    selectable = 22,
    selected = 23,
    sensitive = 24,
    showing = 25,
    singleLine = 26,
    visible = 30,
    checkable = 41,
    readOnly = 43,
};
}

using StateBits = uint64_t;
// The 1 is widened before the shift, as a 32-bit one could not reach checkable at 41. bit(8) is
// 0x100.
constexpr StateBits bit(uint32_t s) { return StateBits(1) << s; }

// The states whose changes are told as events. A toggle button's pressed
// state goes with its checked one and is not told apart: a screen reader
// would say it twice.
constexpr StateBits announcedStates = bit(state::enabled) | bit(state::sensitive) | bit(state::showing)
                                      | bit(state::visible) | bit(state::checked) | bit(state::expanded)
                                      | bit(state::selected);

// Gives the detail text of a state-changed event. tellChanges() looks up the bits of
// announcedStates here, so a state added there needs a name here, or its event goes out with an
// empty detail.
const char* stateName(uint32_t s)
{
    switch (s)
    {
        case state::enabled: return "enabled";
        case state::sensitive: return "sensitive";
        case state::showing: return "showing";
        case state::visible: return "visible";
        case state::checked: return "checked";
        case state::pressed: return "pressed";
        case state::expanded: return "expanded";
        case state::selected: return "selected";
        case state::focused: return "focused";
        case state::active: return "active";
        default: return "";
    }
}

// Several framework roles share one number: static text is a label, a table header and a column
// are both a column header, and groups, ignored and unspecified handlers are panels.
uint32_t atspiRole(const AccessibilityHandler& h)
{
    switch (h.getRole())
    {
        case AccessibilityRole::button: return role::pushButton;
        case AccessibilityRole::toggleButton: return role::toggleButton;
        case AccessibilityRole::radioButton: return role::radioButton;
        case AccessibilityRole::comboBox: return role::comboBox;
        case AccessibilityRole::image: return role::image;
        case AccessibilityRole::slider: return role::slider;
        case AccessibilityRole::label:
        case AccessibilityRole::staticText: return role::label;
        case AccessibilityRole::editableText: return role::text;
        // The place of the item decides first: directly inside a component whose handler is a menu
        // bar it is a menu. Elsewhere a checkable item is a check menu item and the others are
        // plain ones.
        case AccessibilityRole::menuItem:
            if (auto* parent = h.getComponent().getParentComponent(); parent != nullptr)
                if (auto* ph = parent->getAccessibilityHandler(); ph != nullptr && ph->getRole() == AccessibilityRole::menuBar)
                    return role::menu;
            return h.getCurrentState().isCheckable() ? role::checkMenuItem : role::menuItem;
        case AccessibilityRole::menuBar: return role::menuBar;
        case AccessibilityRole::popupMenu: return role::menu;
        case AccessibilityRole::table: return role::table;
        case AccessibilityRole::tableHeader:
        case AccessibilityRole::column: return role::tableColumnHeader;
        case AccessibilityRole::row: return role::tableRow;
        case AccessibilityRole::cell: return role::tableCell;
        case AccessibilityRole::hyperlink: return role::link;
        case AccessibilityRole::list: return role::list;
        case AccessibilityRole::listItem: return role::listItem;
        case AccessibilityRole::tree: return role::tree;
        case AccessibilityRole::treeItem: return role::treeItem;
        case AccessibilityRole::progressBar: return role::progressBar;
        case AccessibilityRole::dialogWindow: return role::dialog;
        case AccessibilityRole::window: return role::frame;
        case AccessibilityRole::scrollBar: return role::scrollBar;
        case AccessibilityRole::tooltip: return role::toolTip;
        case AccessibilityRole::splashScreen: return role::window;
        case AccessibilityRole::group:
        case AccessibilityRole::ignored:
        case AccessibilityRole::unspecified: return role::panel;
    }
    // Reached only for a value outside the enumerators, and gives the function a result on every
    // path.
    return role::panel;
}

// Takes the number from atspiRole(), so that the name and the number sent for an object agree. The
// default covers role::panel, which has no case of its own.
const char* roleName(uint32_t r)
{
    switch (r)
    {
        case role::alert: return "alert";
        case role::comboBox: return "combo box";
        case role::dialog: return "dialog";
        case role::frame: return "frame";
        case role::image: return "image";
        case role::label: return "label";
        case role::list: return "list";
        case role::listItem: return "list item";
        case role::menu: return "menu";
        case role::menuBar: return "menu bar";
        case role::menuItem: return "menu item";
        case role::checkMenuItem: return "check menu item";
        case role::progressBar: return "progress bar";
        case role::pushButton: return "push button";
        case role::radioButton: return "radio button";
        case role::scrollBar: return "scroll bar";
        case role::slider: return "slider";
        case role::table: return "table";
        case role::tableCell: return "table cell";
        case role::tableColumnHeader: return "table column header";
        case role::text: return "text";
        case role::toggleButton: return "toggle button";
        case role::toolTip: return "tool tip";
        case role::tree: return "tree";
        case role::window: return "window";
        case role::application: return "application";
        case role::link: return "link";
        case role::tableRow: return "table row";
        case role::treeItem: return "tree item";
        default: return "panel";
    }
}

// The handler's actions in a fixed order, with their AT-SPI names.
struct ActionName
{
    AccessibilityActionType type;
    const char* name;
    const char* description;
};
// The order sets the index by which a client names an action. actionsOf() keeps it and leaves out
// what the handler lacks: a handler with only toggle and focus has toggle at 0 and focus at 1.
constexpr ActionName actionNames[] = {
    { AccessibilityActionType::press, "click", "Presses the control" },
    { AccessibilityActionType::toggle, "toggle", "Switches the control" },
    { AccessibilityActionType::focus, "focus", "Gives the control the focus" },
    { AccessibilityActionType::showMenu, "showMenu", "Shows the control's menu" },
};

std::vector<const ActionName*> actionsOf(const AccessibilityHandler& h)
{
    // The pointers lead into the static table and stay valid. An empty list makes interfacesOf()
    // leave out the Action interface.
    std::vector<const ActionName*> list;
    for (const auto& a : actionNames)
        if (h.getActions().contains(a.type))
            list.push_back(&a);
    return list;
}

// A numeric value: a value interface with a valid range.
juce::AccessibilityValueInterface* numericValue(const AccessibilityHandler& h)
{
    // The range separates number from text: a value with a valid range is served through Value,
    // one without through TextSource. The tests are opposites, so one value interface is never
    // offered both ways.
    auto* v = h.getValueInterface();
    return v != nullptr && v->getRange().isValid() ? v : nullptr;
}

// Text: the handler's text interface, or a value that is only text.
struct TextSource
{
    juce::AccessibilityTextInterface* text = nullptr;
    juce::AccessibilityValueInterface* value = nullptr;

    // An editable label's value is read-only to the framework, which edits
    // it in a text editor of its own; its text is set as that editor sets it.
    juce::Label* label = nullptr;

    explicit TextSource(const AccessibilityHandler& h)
    {
        // The text interface wins; the value is looked at only when there is none.
        text = h.getTextInterface();
        if (text == nullptr)
            if (auto* v = h.getValueInterface(); v != nullptr && !v->getRange().isValid())
                value = v;
        // Relies on value having been set just above. The label is kept only if its role is
        // editable text and the label itself can be edited; the const_cast is needed because set()
        // changes it.
        if (auto* l = dynamic_cast<juce::Label*>(&const_cast<Component&>(h.getComponent()));
            l != nullptr && value != nullptr && h.getRole() == AccessibilityRole::editableText && l->isEditable())
            label = l;
    }
    bool exists() const { return text != nullptr || value != nullptr; }
    bool writable() const
    {
        // With a text interface its own flag decides. Otherwise the value has to be writable or
        // have an editable label behind it. Without any text the answer is false.
        return text != nullptr ? !text->isReadOnly() : value != nullptr && (!value->isReadOnly() || label != nullptr);
    }
    String all() const
    {
        // Protected text becomes one asterisk per character, so six characters give ******. The
        // length stays that of the real text, and offsets and the caret still fit.
        if (text != nullptr)
            return text->isDisplayingProtectedText() ? String::repeatedString("*", text->getTotalNumCharacters())
                                                     : text->getText({ 0, text->getTotalNumCharacters() });
        return value != nullptr ? value->getCurrentValueAsString() : String();
    }
    // A value without a text interface has neither caret nor selection; it reports offset 0 and an
    // empty range.
    int caret() const { return text != nullptr ? text->getTextInsertionOffset() : 0; }
    juce::Range<int> selection() const { return text != nullptr ? text->getSelection() : juce::Range<int>(); }
    void set(const String& s) const
    {
        // Follows the same preference as writable(): the label comes before the value, because a
        // value with a label behind it may be read-only itself.
        if (text != nullptr)
            text->setText(s);
        else if (label != nullptr)
            label->setText(s, juce::sendNotificationSync); // as its editor's Return does
        else if (value != nullptr)
            value->setValueAsString(s);
    }
};

// The component's own title first: a label's handler gives its text as its
// title, which is read as its text already. A push button or a label whose
// value is a text (which output, a lamp on or off) is read with that text:
// "OUTPUT, Outputs 1+2".
String nameOf(const AccessibilityHandler& h)
{
    String name = h.getComponent().getTitle();
    const auto role = h.getRole();
    const bool textField = role == AccessibilityRole::editableText || h.getTextInterface() != nullptr;
    if (name.isEmpty() && !textField)
        name = h.getTitle();
    // A static text is read by its text.
    if (name.isEmpty() && (role == AccessibilityRole::label || role == AccessibilityRole::staticText))
        if (auto* t = h.getTextInterface(); t != nullptr && !t->isDisplayingProtectedText())
            name = t->getText({ 0, t->getTotalNumCharacters() });
    // Only windows and dialogs fall back on the component's name.
    if (name.isEmpty() && (role == AccessibilityRole::window || role == AccessibilityRole::dialogWindow))
        name = h.getComponent().getName();
    // Runs after the fallbacks, when the name is otherwise final. Text equal to the name is not
    // added again, and with an empty name the text stands alone. The title LAMP with the value On
    // gives "LAMP, On".
    if ((role == AccessibilityRole::button || role == AccessibilityRole::label || role == AccessibilityRole::staticText)
        && h.getTextInterface() == nullptr)
        if (auto* v = h.getValueInterface(); v != nullptr && !v->getRange().isValid())
            if (const auto text = v->getCurrentValueAsString(); text.isNotEmpty() && text != name)
                name = name.isEmpty() ? text : name + ", " + text;
    return name;
}

// The framework ignores its menu bar, whose items are the menus; a screen
// reader expects the bar.
bool exposed(const AccessibilityHandler* h)
{
    // collect() and parentOf() share this test. If they differed, an object's parent and that
    // parent's list of children would contradict each other.
    return h != nullptr && (!h->isIgnored() || h->getRole() == AccessibilityRole::menuBar);
}

String descriptionOf(const AccessibilityHandler& h)
{
    // The help text fills in for a missing description; it can also be read by itself as HelpText.
    const auto d = h.getDescription();
    return d.isNotEmpty() ? d : h.getHelp();
}

StateBits statesOf(const AccessibilityHandler& h)
{
    const auto& c = h.getComponent();
    const auto s = h.getCurrentState();
    // Built afresh at each call and not stored here. Callers send it or compare it with the states
    // kept in Served.
    StateBits b = 0;
    // Both bits are set and cleared together, so disabling a control changes two states.
    if (c.isEnabled())
        b |= bit(state::enabled) | bit(state::sensitive);
    if (c.isVisible())
        b |= bit(state::visible);
    if (c.isShowing())
        b |= bit(state::showing);
    // The framework calls everything focusable; the panel's lamps and meters
    // never take the focus.
    if (s.isFocusable() && (c.getWantsKeyboardFocus() || h.getRole() == AccessibilityRole::menuItem))
        b |= bit(state::focusable);
    // False asks about this handler alone. With its children included, the parents of a focused
    // field would count as focused too.
    if (h.hasFocus(false))
        b |= bit(state::focused);
    if (s.isCheckable())
        b |= bit(state::checkable);
    if (s.isChecked())
        b |= bit(state::checked) | (h.getRole() == AccessibilityRole::toggleButton ? bit(state::pressed) : 0);
    // An expandable item has exactly one of expanded and collapsed; other items have neither.
    if (s.isExpandable())
        b |= bit(state::expandable) | (s.isExpanded() ? bit(state::expanded) : bit(state::collapsed));
    if (s.isSelectable())
        b |= bit(state::selectable);
    if (s.isSelected())
        b |= bit(state::selected);
    if (s.isMultiSelectable())
        b |= bit(state::multiselectable);
    // Read-only is told of what shows a value or a text; a button's text
    // value is only how it is read.
    const TextSource text(h);
    const auto role = h.getRole();
    // A text field is editable or read-only, as writable() says. Labels and static texts are
    // read-only without asking, and a button's text value sets none of these bits.
    if (text.exists() && (role == AccessibilityRole::editableText || h.getTextInterface() != nullptr))
        b |= text.writable() ? bit(state::editable) | bit(state::singleLine) : bit(state::readOnly);
    else if (text.exists() && (role == AccessibilityRole::label || role == AccessibilityRole::staticText))
        b |= bit(state::readOnly);
    if (auto* v = numericValue(h); v != nullptr && v->isReadOnly())
        b |= bit(state::readOnly);
    // The states below belong to windows. getPeer() of an inner component gives the peer of its
    // window, so without this test the controls of the focused window would count as active as
    // well.
    if (c.isOnDesktop())
    {
        if (auto* peer = c.getPeer(); peer != nullptr && peer->isFocused())
            b |= bit(state::active);
        if (c.isCurrentlyModal(false))
            b |= bit(state::modal);
        if (auto* w = dynamic_cast<const juce::ResizableWindow*>(&c); w != nullptr && w->isResizable())
            b |= bit(state::resizable);
    }
    return b;
}

juce::Rectangle<int> physical(juce::Rectangle<int> logical)
{
    // JUCE counts in logical units, scaled for each display; clients get physical pixels. At scale
    // 2 a control of 100 by 20 becomes 200 by 40.
    return juce::Desktop::getInstance().getDisplays().logicalToPhysical(logical);
}

// Event names as the registry keeps its listeners: "object:state-changed:focused".
bool listenerMatches(const std::string& registered, const std::string& event)
{
    // Empty parts are kept: "focus:" gives "focus" and an empty string.
    auto split = [](const std::string& s) {
        std::vector<std::string> parts;
        size_t from = 0;
        for (;;)
        {
            const auto at = s.find(':', from);
            parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos)
                return parts;
            from = at + 1;
        }
    };
    const auto want = split(registered), have = split(event);
    for (size_t i = 0; i < want.size(); ++i)
    {
        // An empty part or a star accepts all that follows, so "object:state-changed:" matches
        // "object:state-changed:focused".
        if (want[i].empty() || want[i] == "*")
            return true;
        // A registration with more parts than the event does not match. One with fewer does, as
        // the loop ends after its last part: "object" matches "object:state-changed:focused".
        if (i >= have.size() || want[i] != have[i])
            return false;
    }
    return true;
}

// "Object:StateChanged:focused" -> "object:state-changed:focused".
std::string canonicalEvent(const std::string& s)
{
    std::string out;
    // A capital at the start of a part gets no hyphen: in StateChanged the S is only lowered,
    // while the C becomes "-c". A name already in the canonical form has no capitals and passes
    // unchanged.
    bool partStart = true;
    for (char c : s)
    {
        if (c == ':')
        {
            out += c;
            partStart = true;
            continue;
        }
        if (c >= 'A' && c <= 'Z')
        {
            if (!partStart)
                out += '-';
            out += char(c - 'A' + 'a');
        }
        else
            out += c;
        partStart = false;
    }
    return out;
}

class AtspiBridge;
// Set while an AtspiBridge lives; start() reads it so that a second one does not take over the
// hook pointer.
AtspiBridge* running = nullptr;

class AtspiBridge final : public AccessibilityBridge, private a11y_hooks::Hooks, private juce::ComponentListener
{
public:
    AtspiBridge()
    {
        running = this;
        // The hooks are in place before there is a connection. Until then event() returns early,
        // except for destroyed handlers, which it forgets.
        a11y_hooks::installed = this;
        // An address in the environment is used directly and the session bus is not opened. Unset
        // or empty, the address is asked for, and the connection follows in onAddress().
        if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != 0)
            connect(address);
        else
            askForAddress();
    }

    ~AtspiBridge() override
    {
        // The hooks go first, so that no event arrives while the rest is taken down.
        a11y_hooks::installed = nullptr;
        running = nullptr;
        *alive = false;
        // Components may outlive the bridge and would go on calling it, so the listener is taken
        // off each one. A component already deleted reads as null through its SafePointer.
        for (auto& [h, s] : served)
            if (auto* c = s.component.getComponent())
                c->removeComponentListener(this);
        served.clear();
        // Releasing a slot also cancels its pending reply, which would otherwise call into the
        // deleted bridge. The connections follow once their slots are gone.
        unrefSlots();
        a11y.close();
        session.close();
    }

private:
    // What is remembered of a handler that a client may know. The states and the name are those
    // last told, against which tellChanges() compares. The component is held by a SafePointer, as
    // it can be deleted while the entry still exists.
    struct Served
    {
        uint64_t id = 0;
        juce::Component::SafePointer<Component> component;
        std::string parentPath;
        int index = -1;
        StateBits states = 0;
        String name;
    };

    // --- connection ---------------------------------------------------------

    void askForAddress()
    {
        // Asks without blocking. If any step fails the bridge stays unconnected, wants() answers
        // false and no signal is sent.
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0)
            return;
        if (!session.serve(bus, [] {}))
            return;
        sd_bus_call_method_async(session.get(), &addressSlot, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                 &AtspiBridge::onAddress, this, "");
    }

    static int onAddress(sd_bus_message* reply, void* self, sd_bus_error*)
    {
        auto& b = *static_cast<AtspiBridge*>(self);
        const char* address = nullptr;
        if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "s", &address) >= 0 && address != nullptr)
            b.connect(address);
        // The session bus is needed no longer; it goes once this callback has returned.
        b.addressSlot = sd_bus_slot_unref(b.addressSlot);
        // Closing the connection here would take it from under the code that is dispatching this
        // reply. The token is tested first, because b may be gone when the message runs.
        juce::MessageManager::callAsync([token = b.alive, &b] {
            if (*token)
                b.session.close();
        });
        // A positive result tells sd-bus that the message has been handled.
        return 1;
    }

    void connect(const char* address)
    {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0)
            return;
        // The address is given by hand, as this is not one of the buses sd-bus opens by itself.
        // Being a bus client makes the connection introduce itself to the bus daemon, which
        // assigns the unique name read below.
        if (sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
        {
            // Not handed to serve() yet, so the bus is released here.
            sd_bus_unref(bus);
            return;
        }
        if (!a11y.serve(bus, [this] { unrefSlots(); }))
            return;
        const char* unique = nullptr;
        // The unique name is half of each reference sent out; without it no client could be
        // pointed to an object, so the connection is given up.
        if (sd_bus_get_unique_name(a11y.get(), &unique) < 0 || unique == nullptr)
        {
            a11y.close();
            return;
        }
        uniqueName = unique;
        // A fallback takes the calls for its path and everything below, so objects need no
        // registration as handlers come and go; dispatch() sorts the paths out.
        sd_bus_add_fallback(a11y.get(), &objectSlot, "/org/a11y/atspi", &AtspiBridge::onMethod, this);
        // Both signals are subscribed to before the present list is asked for, so a client that
        // registers in between is not missed.
        sd_bus_match_signal_async(a11y.get(), &registeredSlot, registryName, registryPath, registryName,
                                  "EventListenerRegistered", &AtspiBridge::onListenerRegistered, nullptr, this);
        sd_bus_match_signal_async(a11y.get(), &deregisteredSlot, registryName, registryPath, registryName,
                                  "EventListenerDeregistered", &AtspiBridge::onListenerDeregistered, nullptr, this);
        sd_bus_call_method_async(a11y.get(), &listenersSlot, registryName, registryPath, registryName,
                                 "GetRegisteredEvents", &AtspiBridge::onRegisteredEvents, this, "");
        // Hands the registry our root as a bus name and a path. The answer refers to the desktop,
        // which onEmbedded() keeps as the root's parent.
        sd_bus_call_method_async(a11y.get(), &embedSlot, registryName, rootPath, "org.a11y.atspi.Socket", "Embed",
                                 &AtspiBridge::onEmbedded, this, "(so)", uniqueName.c_str(), rootPath);
        a11y.process(); // sends what was queued
    }

    void unrefSlots()
    {
        // Unref accepts null and returns null, so this can run at any stage of connecting, and
        // more than once.
        for (auto** s : { &addressSlot, &objectSlot, &registeredSlot, &deregisteredSlot, &listenersSlot, &embedSlot })
            *s = sd_bus_slot_unref(*s);
    }

    static int onEmbedded(sd_bus_message* reply, void* self, sd_bus_error*)
    {
        auto& b = *static_cast<AtspiBridge*>(self);
        const char *name = nullptr, *path = nullptr;
        if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "(so)", &name, &path) >= 0)
        {
            // Copied into strings, since the pointers belong to the message and are valid only as
            // long as it is.
            b.desktopName = name;
            b.desktopPath = path;
        }
        b.embedSlot = sd_bus_slot_unref(b.embedSlot);
        return 1;
    }

    static int onRegisteredEvents(sd_bus_message* reply, void* self, sd_bus_error*)
    {
        auto& b = *static_cast<AtspiBridge*>(self);
        b.listenersSlot = sd_bus_slot_unref(b.listenersSlot);
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_enter_container(reply, 'a', "(ss)") < 0)
            return 1;
        const char *bus = nullptr, *event = nullptr;
        // The read gives 0 at the end of the array and a negative number on an error; both end the
        // loop.
        while (sd_bus_message_read(reply, "(ss)", &bus, &event) > 0)
            b.listeners.push_back({ bus, canonicalEvent(event) });
        return 1;
    }

    static int onListenerRegistered(sd_bus_message* m, void* self, sd_bus_error*)
    {
        const char *bus = nullptr, *event = nullptr;
        if (sd_bus_message_read(m, "ss", &bus, &event) >= 0)
            static_cast<AtspiBridge*>(self)->listeners.push_back({ bus, canonicalEvent(event) });
        return 1;
    }

    static int onListenerDeregistered(sd_bus_message* m, void* self, sd_bus_error*)
    {
        const char *bus = nullptr, *event = nullptr;
        if (sd_bus_message_read(m, "ss", &bus, &event) < 0)
            return 1;
        auto& list = static_cast<AtspiBridge*>(self)->listeners;
        const Listener gone { bus, canonicalEvent(event) };
        // Only the first equal entry goes: a client that registered an event twice still wants it
        // after one deregistration. Erasing invalidates the iterator, so the loop has to stop
        // there.
        for (auto i = list.begin(); i != list.end(); ++i)
            if (i->bus == gone.bus && i->event == gone.event)
            {
                list.erase(i);
                break;
            }
        return 1;
    }

    // --- objects ------------------------------------------------------------

    std::string pathFor(const AccessibilityHandler* h)
    {
        // Finds the handler's object or makes it. The first call takes a number, records states
        // and name for later comparison and starts listening to the component; later calls give
        // the same path.
        if (h == nullptr)
            return nullPath;
        auto found = served.find(h);
        if (found == served.end())
        {
            Served s;
            // Counts up from 1 and never goes back, so no number is given twice and 0 stays free.
            s.id = ++lastId;
            auto& c = const_cast<Component&>(h->getComponent());
            s.component = &c;
            c.addComponentListener(this);
            s.states = statesOf(*h);
            s.name = nameOf(*h);
            found = served.emplace(h, s).first;
            // byId has to be filled and emptied together with served; a leftover entry would lead
            // a path to a destroyed handler.
            byId[s.id] = const_cast<AccessibilityHandler*>(h);
        }
        return objectPrefix + std::to_string(found->second.id);
    }

    // The handler of a path; null for the root and for what is gone.
    AccessibilityHandler* handlerAt(const char* path, bool& isRoot)
    {
        // Both the root and a missing object give null; isRoot tells the caller which of the two
        // it is.
        isRoot = std::strcmp(path, rootPath) == 0;
        const size_t prefix = std::strlen(objectPrefix);
        if (isRoot || std::strncmp(path, objectPrefix, prefix) != 0)
            return nullptr;
        // The number follows the prefix in decimal, so ".../accessible/12" gives 12. Text that
        // does not begin with a number gives 0, which is no object's number.
        const auto id = std::strtoull(path + prefix, nullptr, 10);
        auto found = byId.find(id);
        return found != byId.end() ? found->second : nullptr;
    }

    static std::vector<AccessibilityHandler*> topLevels()
    {
        // The children of the root, in the desktop's order. An ignored window is left out together
        // with its contents.
        std::vector<AccessibilityHandler*> list;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent(i); c != nullptr && c->isVisible())
                if (auto* h = c->getAccessibilityHandler(); h != nullptr && !h->isIgnored())
                    list.push_back(h);
        return list;
    }

    // The tree is the components' own: the framework's handlers list as
    // children only what can take the focus now, so a disabled control, a
    // lamp or a meter would not be there at all. Here every visible,
    // accessible component with a handler that is not ignored is an object;
    // the others pass their children up. Siblings come in the framework's
    // focus order (explicit order first, then top to bottom, left to right),
    // so the controls come in their keyboard order.
    static void collect(const Component& parent, std::vector<AccessibilityHandler*>& out)
    {
        std::vector<Component*> kids;
        for (auto* c : parent.getChildren())
            if (c->isVisible() && c->isAccessible())
                kids.push_back(c);
        const auto order = [](const Component* c) {
            const auto explicitOrder = c->getExplicitFocusOrder();
            // Without an explicit order the key is the largest int, behind those that have one.
            // Then components always on top come first, then the smaller y, then the smaller x: of
            // two otherwise equal ones, (50, 10) precedes (0, 20).
            return std::make_tuple(explicitOrder > 0 ? explicitOrder : std::numeric_limits<int>::max(),
                                   c->isAlwaysOnTop() ? 0 : 1, c->getY(), c->getX());
        };
        // Stable, so components with equal keys keep their child order and an index means the same
        // at the next call.
        std::stable_sort(kids.begin(), kids.end(), [&](const Component* a, const Component* b) { return order(a) < order(b); });
        for (auto* c : kids)
        {
            // An exposed handler ends the descent, since its own children are listed when it is
            // asked for them. Otherwise the components inside take its place in the list, at its
            // position.
            if (auto* h = c->getAccessibilityHandler(); exposed(h))
                out.push_back(h);
            else
                collect(*c, out);
        }
    }

    static std::vector<AccessibilityHandler*> childrenOf(const AccessibilityHandler* h)
    {
        // Null stands for the root, here and in parentOf().
        if (h == nullptr)
            return topLevels();
        std::vector<AccessibilityHandler*> list;
        collect(h->getComponent(), list);
        return list;
    }

    static AccessibilityHandler* parentOf(const AccessibilityHandler& h)
    {
        // Skips the same components whose children collect() passes up, so the two directions
        // agree. Null means that the root is the parent.
        for (auto* p = h.getComponent().getParentComponent(); p != nullptr; p = p->getParentComponent())
            if (auto* ph = p->getAccessibilityHandler(); exposed(ph))
                return ph;
        return nullptr;
    }

    std::string parentPathOf(const AccessibilityHandler& h)
    {
        if (auto* p = parentOf(h))
            return pathFor(p);
        return rootPath;
    }

    static int indexOf(const AccessibilityHandler& h)
    {
        // Counted afresh among the siblings a client would be given; for a window these are the
        // top levels. A hidden handler is not among them and gives -1.
        const auto siblings = childrenOf(parentOf(h));
        for (size_t i = 0; i < siblings.size(); ++i)
            if (siblings[i] == &h)
                return (int) i;
        return -1;
    }

    std::vector<std::string> interfacesOf(const AccessibilityHandler& h)
    {
        // These tests must be the ones the interface functions use, so that a client is offered
        // what dispatch() can answer. EditableText comes only together with Text.
        std::vector<std::string> list { ifAccessible, ifComponent };
        if (!actionsOf(h).empty())
            list.push_back(ifAction);
        if (numericValue(h) != nullptr)
            list.push_back(ifValue);
        const TextSource text(h);
        if (text.exists())
        {
            list.push_back(ifText);
            if (text.writable())
                list.push_back(ifEditableText);
        }
        return list;
    }

    // --- message helpers ----------------------------------------------------

    int appendRef(sd_bus_message* m, const std::string& path)
    {
        return sd_bus_message_append(m, "(so)", uniqueName.c_str(), path.c_str());
    }

    static int appendStates(sd_bus_message* m, StateBits b)
    {
        // The set travels as two 32-bit words, the low one first. checkable, at 41, becomes bit 9
        // of the second word, 0x200. The 2 is the array length, which sd-bus expects before the
        // elements.
        return sd_bus_message_append(m, "au", 2, uint32_t(b & 0xffffffffu), uint32_t(b >> 32));
    }

    static int appendStrings(sd_bus_message* m, const std::vector<std::string>& list)
    {
        // The variable-argument form takes a number of items fixed in the code, so a list of any
        // length is appended one by one in an open container.
        sd_bus_message_open_container(m, 'a', "s");
        for (auto& s : list)
            sd_bus_message_append(m, "s", s.c_str());
        return sd_bus_message_close_container(m);
    }

    // Sends an answer whose body is written by fill. It returns 1 even if no reply could be made,
    // so the call still counts as handled.
    template <typename Fill>
    static int replyWith(sd_bus_message* call, Fill&& fill)
    {
        sd_bus_message* r = nullptr;
        if (sd_bus_message_new_method_return(call, &r) < 0)
            return 1;
        fill(r);
        // With no bus given, the message goes out on the connection it was made for.
        sd_bus_send(nullptr, r, nullptr);
        sd_bus_message_unref(r);
        return 1;
    }

    static int replyError(sd_bus_message* call, const char* name, const char* text)
    {
        // The text is passed through "%s" because it can be a property name sent by the client, in
        // which a percent sign must not act as a format.
        sd_bus_reply_method_errorf(call, name, "%s", text);
        return 1;
    }

    // --- dispatch -----------------------------------------------------------

    static int onMethod(sd_bus_message* m, void* self, sd_bus_error*)
    {
        auto& b = *static_cast<AtspiBridge*>(self);
        uint8_t type = 0;
        if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL)
            return 0;
        // Walking the tree for an answer can make the framework create handlers; event() reads
        // this flag and does not announce them as new. The old value returns on every way out.
        const juce::ScopedValueSetter<bool> inside(b.serving, true);
        return b.dispatch(m);
    }

    // Finds the object first, then the function for the interface. A positive result means
    // answered; 0 leaves the call to sd-bus, which sends its own error.
    int dispatch(sd_bus_message* m)
    {
        const char* path = sd_bus_message_get_path(m);
        const char* iface = sd_bus_message_get_interface(m);
        const char* member = sd_bus_message_get_member(m);
        if (path == nullptr || member == nullptr)
            return 0;
        // D-Bus lets a caller omit the interface; such a call is tried against the Accessible
        // methods only.
        const std::string in = iface != nullptr ? iface : "", name = member;

        if (std::strcmp(path, cachePath) == 0)
        {
            if (in == ifCache && name == "GetItems")
                return replyWith(m, [&](sd_bus_message* r) { appendCacheItems(r); });
            return 0;
        }

        bool isRoot = false;
        auto* h = handlerAt(path, isRoot);
        // A path in the objects' own range gets the error here. Other paths below the fallback
        // were never objects and return 0.
        if (!isRoot && h == nullptr)
            return std::strncmp(path, objectPrefix, std::strlen(objectPrefix)) == 0
                       ? replyError(m, "org.freedesktop.DBus.Error.UnknownObject", "The object is gone")
                       : 0;

        if (in == ifProperties)
            return properties(m, name, h);
        if (in == ifAccessible || in.empty())
            if (const int r = accessibleMethod(m, name, h); r != 0)
                return r;
        // The root leaves here, so from the next line on h is not null and can be passed as a
        // reference.
        if (isRoot)
            return in == ifApplication ? applicationMethod(m, name) : 0;
        if (in == ifComponent)
            return componentMethod(m, name, *h);
        if (in == ifAction)
            return actionMethod(m, name, *h);
        if (in == ifText)
            return textMethod(m, name, *h);
        if (in == ifEditableText)
            return editableTextMethod(m, name, *h);
        return 0;
    }

    int accessibleMethod(sd_bus_message* m, const std::string& name, AccessibilityHandler* h)
    {
        // A null h is the root, the application itself, here and in the answers below.
        if (name == "GetChildAtIndex")
        {
            int32_t i = 0;
            sd_bus_message_read(m, "i", &i);
            const auto children = childrenOf(h);
            // An index outside the list, negative ones included, gives null and so the reference
            // to nullPath, not an error.
            const AccessibilityHandler* child = i >= 0 && i < (int) children.size() ? children[(size_t) i] : nullptr;
            return replyWith(m, [&](sd_bus_message* r) { appendRef(r, pathFor(child)); });
        }
        if (name == "GetChildren")
            return replyWith(m, [&](sd_bus_message* r) {
                sd_bus_message_open_container(r, 'a', "(so)");
                for (auto* c : childrenOf(h))
                    appendRef(r, pathFor(c));
                sd_bus_message_close_container(r);
            });
        if (name == "GetIndexInParent")
            return replyWith(m, [&](sd_bus_message* r) { sd_bus_message_append(r, "i", h == nullptr ? 0 : indexOf(*h)); });
        // The 0 is the number of elements, so an empty array is sent.
        if (name == "GetRelationSet")
            return replyWith(m, [](sd_bus_message* r) { sd_bus_message_append(r, "a(ua(so))", 0); });
        if (name == "GetRole")
            return replyWith(m, [&](sd_bus_message* r) { sd_bus_message_append(r, "u", h == nullptr ? role::application : atspiRole(*h)); });
        if (name == "GetRoleName" || name == "GetLocalizedRoleName")
            return replyWith(m, [&](sd_bus_message* r) {
                sd_bus_message_append(r, "s", roleName(h == nullptr ? role::application : atspiRole(*h)));
            });
        if (name == "GetState")
            return replyWith(m, [&](sd_bus_message* r) { appendStates(r, h == nullptr ? 0 : statesOf(*h)); });
        if (name == "GetAttributes")
            return replyWith(m, [](sd_bus_message* r) { sd_bus_message_append(r, "a{ss}", 1, "toolkit", "JUCE"); });
        if (name == "GetApplication")
            return replyWith(m, [&](sd_bus_message* r) { appendRef(r, rootPath); });
        if (name == "GetInterfaces")
            return replyWith(m, [&](sd_bus_message* r) {
                appendStrings(r, h == nullptr ? std::vector<std::string> { ifAccessible, ifApplication } : interfacesOf(*h));
            });
        return 0;
    }

    int applicationMethod(sd_bus_message* m, const std::string& name)
    {
        if (name == "GetLocale")
            return replyWith(m, [](sd_bus_message* r) { sd_bus_message_append(r, "s", ""); });
        // Answered with an empty reply and otherwise ignored: the listeners that count come from
        // the registry's list and signals.
        if (name == "RegisterEventListener" || name == "DeregisterEventListener")
            return replyWith(m, [](sd_bus_message*) {});
        if (name == "GetApplicationBusAddress")
            return replyWith(m, [](sd_bus_message* r) { sd_bus_message_append(r, "s", ""); });
        return 0;
    }

    juce::Rectangle<int> extents(const AccessibilityHandler& h, uint32_t coordType)
    {
        const auto& c = h.getComponent();
        auto r = physical(c.getScreenBounds());
        // Both rectangles are made physical before the subtraction. A control at (120, 80) in a
        // window at (100, 50) is at (20, 30). Any other type is treated as screen coordinates.
        if (coordType == 1) // relative to the window
            if (auto* top = c.getTopLevelComponent())
                r -= physical(top->getScreenBounds()).getPosition();
        return r;
    }

    juce::Point<int> logicalScreenPoint(const AccessibilityHandler& h, int x, int y, uint32_t coordType)
    {
        // The way back from extents(): the client's point is physical, so the window's physical
        // corner is added first and only the sum is turned into logical units.
        juce::Point<int> p(x, y);
        if (coordType == 1)
            if (auto* top = h.getComponent().getTopLevelComponent())
                p += physical(top->getScreenBounds()).getPosition();
        return juce::Desktop::getInstance().getDisplays().physicalToLogical(p);
    }

    int componentMethod(sd_bus_message* m, const std::string& name, AccessibilityHandler& h)
    {
        uint32_t coord = 0;
        int32_t x = 0, y = 0;
        if (name == "GetExtents")
        {
            sd_bus_message_read(m, "u", &coord);
            const auto r = extents(h, coord);
            return replyWith(m, [&](sd_bus_message* out) { sd_bus_message_append(out, "(iiii)", r.getX(), r.getY(), r.getWidth(), r.getHeight()); });
        }
        if (name == "GetPosition")
        {
            sd_bus_message_read(m, "u", &coord);
            const auto r = extents(h, coord);
            return replyWith(m, [&](sd_bus_message* out) { sd_bus_message_append(out, "ii", r.getX(), r.getY()); });
        }
        if (name == "GetSize")
        {
            const auto r = extents(h, 0);
            return replyWith(m, [&](sd_bus_message* out) { sd_bus_message_append(out, "ii", r.getWidth(), r.getHeight()); });
        }
        if (name == "Contains")
        {
            sd_bus_message_read(m, "iiu", &x, &y, &coord);
            const bool inside = h.getComponent().getScreenBounds().contains(logicalScreenPoint(h, x, y, coord));
            return replyWith(m, [&](sd_bus_message* out) { sd_bus_message_append(out, "b", inside ? 1 : 0); });
        }
        if (name == "GetAccessibleAtPoint")
        {
            sd_bus_message_read(m, "iiu", &x, &y, &coord);
            auto* child = h.getChildAt(logicalScreenPoint(h, x, y, coord));
            return replyWith(m, [&](sd_bus_message* out) { appendRef(out, pathFor(child)); });
        }
        if (name == "GetLayer")
            return replyWith(m, [&](sd_bus_message* out) { sd_bus_message_append(out, "u", h.getComponent().isOnDesktop() ? 7u : 3u); });
        if (name == "GetMDIZOrder")
            return replyWith(m, [](sd_bus_message* out) { sd_bus_message_append(out, "n", int16_t(0)); });
        if (name == "GetAlpha")
            return replyWith(m, [](sd_bus_message* out) { sd_bus_message_append(out, "d", 1.0); });
        if (name == "GrabFocus")
        {
            // The answer says whether the handler can take the focus; the focus itself moves only
            // after the reply.
            const bool can = h.getCurrentState().isFocusable();
            replyWith(m, [&](sd_bus_message* out) { sd_bus_message_append(out, "b", can ? 1 : 0); });
            if (can)
                later(h, [](AccessibilityHandler& target) { target.grabFocus(); });
            return 1;
        }
        // Moving, resizing and scrolling from outside are declined with false, which is still a
        // regular answer.
        if (name == "SetExtents" || name == "SetPosition" || name == "SetSize" || name == "ScrollTo" || name == "ScrollToPoint")
            return replyWith(m, [](sd_bus_message* out) { sd_bus_message_append(out, "b", 0); });
        return 0;
    }

    // Runs `act` on the handler after this request has been answered: an
    // action may open a modal loop, and the client waits for its answer. The
    // component's handler of that moment acts: the framework may have made
    // it a new one meanwhile.
    void later(const AccessibilityHandler& h, std::function<void(AccessibilityHandler&)> act)
    {
        // The component is held rather than the handler. If it has been deleted by the time the
        // message runs, or has no handler then, the action is dropped.
        juce::Component::SafePointer<Component> target(&const_cast<Component&>(h.getComponent()));
        juce::MessageManager::callAsync([token = alive, target, act = std::move(act)] {
            if (!*token)
                return;
            if (auto* c = target.getComponent())
                if (auto* now = c->getAccessibilityHandler())
                    act(*now);
        });
    }

    int actionMethod(sd_bus_message* m, const std::string& name, AccessibilityHandler& h)
    {
        const auto list = actionsOf(h);
        int32_t i = 0;
        // Takes the index out of the message, so it can be called once per request, and only for
        // methods that begin with an index.
        auto at = [&]() -> const ActionName* {
            sd_bus_message_read(m, "i", &i);
            return i >= 0 && i < (int) list.size() ? list[(size_t) i] : nullptr;
        };
        if (name == "GetName" || name == "GetLocalizedName" || name == "GetDescription" || name == "GetKeyBinding")
        {
            const auto* a = at();
            // An index out of range gives an empty string, not an error. Key bindings are not
            // reported, so that text is empty too.
            const char* text = a == nullptr || name == "GetKeyBinding" ? "" : name == "GetDescription" ? a->description
                                                                                                       : a->name;
            return replyWith(m, [&](sd_bus_message* r) { sd_bus_message_append(r, "s", text); });
        }
        if (name == "GetActions")
            return replyWith(m, [&](sd_bus_message* r) {
                sd_bus_message_open_container(r, 'a', "(sss)");
                for (auto* a : list)
                    sd_bus_message_append(r, "(sss)", a->name, a->description, "");
                sd_bus_message_close_container(r);
            });
        if (name == "DoAction")
        {
            const auto* a = at();
            replyWith(m, [&](sd_bus_message* r) { sd_bus_message_append(r, "b", a != nullptr ? 1 : 0); });
            // The type is captured and not the index, because the list of actions could have
            // changed when the message runs.
            if (a != nullptr)
                later(h, [type = a->type](AccessibilityHandler& target) { target.getActions().invoke(type); });
            return 1;
        }
        return 0;
    }

    // Keeps an offset within the text, its end included: with length 5, -1 gives 0 and 9 gives 5.
    static int clampOffset(int offset, int length) { return juce::jlimit(0, length, offset); }

    int textMethod(sd_bus_message* m, const std::string& name, AccessibilityHandler& h)
    {
        const TextSource src(h);
        if (!src.exists())
            return 0;
        // The offsets below count characters of this string, whose length is also what
        // CharacterCount reports.
        const String all = src.all();
        const int length = all.length();
        int32_t a = 0, b = 0;
        uint32_t kind = 0;
        if (name == "GetText")
        {
            sd_bus_message_read(m, "ii", &a, &b);
            // A negative end means the end of the text. In "Hello" 1 and 3 give "el", and 1 and -1
            // give "ello"; an end before the start gives an empty string, through the jmax.
            if (b < 0)
                b = length;
            a = clampOffset(a, length);
            b = clampOffset(b, length);
            const String part = all.substring(a, juce::jmax((int) a, (int) b));
            return replyWith(m, [&](sd_bus_message* r) { sd_bus_message_append(r, "s", part.toRawUTF8()); });
        }
        if (name == "GetTextAtOffset" || name == "GetTextBeforeOffset" || name == "GetTextAfterOffset" || name == "GetStringAtOffset")
        {
            sd_bus_message_read(m, "iu", &a, &kind);
            // Characters for the character boundary, the whole (single) line otherwise.
            int from = 0, to = length;
            const bool character = (name == "GetStringAtOffset") ? kind == 0 : kind == 0;
            if (character)
            {
                // Before and after move the position by one character: in "abc" offset 1 gives "a"
                // before, "b" at and "c" after it, the last with the range 2 to 3.
                const int at = name == "GetTextBeforeOffset" ? a - 1 : name == "GetTextAfterOffset" ? a + 1
                                                                                                    : a;
                from = clampOffset(at, length);
                to = clampOffset(at + 1, length);
                // Beyond either end the range shrinks to an empty one there: the text after offset
                // 2 of "abc" has from and to at 3.
                if (at < 0 || at >= length)
                    from = to = clampOffset(at, length);
            }
            else if (name != "GetTextAtOffset" && name != "GetStringAtOffset")
                from = to = name == "GetTextBeforeOffset" ? 0 : length;
            const String part = all.substring(from, to);
            return replyWith(m, [&](sd_bus_message* r) { sd_bus_message_append(r, "sii", part.toRawUTF8(), from, to); });
        }
        if (name == "GetCharacterAtOffset")
        {
            sd_bus_message_read(m, "i", &a);
            // 0 stands for no character when the offset lies outside the text.
            const int32_t c = a >= 0 && a < length ? (int32_t) all[a] : 0;
            return replyWith(m, [&](sd_bus_message* r) { sd_bus_message_append(r, "i", c); });
        }
        // There is at most one selection, and an empty one counts as none.
        if (name == "GetNSelections")
            return replyWith(m, [&](sd_bus_message* r) { sd_bus_message_append(r, "i", src.selection().isEmpty() ? 0 : 1); });
        if (name == "GetSelection")
        {
            const auto s = src.selection();
            return replyWith(m, [&](sd_bus_message* r) { sd_bus_message_append(r, "ii", s.getStart(), s.getEnd()); });
        }
        if (name == "SetSelection" || name == "AddSelection")
        {
            int32_t n = 0;
            // SetSelection has the selection's number in front; it is read to get to the offsets
            // and then not used, as there is only one selection.
            if (name == "SetSelection")
                sd_bus_message_read(m, "iii", &n, &a, &b);
            else
                sd_bus_message_read(m, "ii", &a, &b);
            const bool can = src.text != nullptr;
            // Ends given the wrong way round are put in order, so 5 and 2 select 2 to 5.
            if (can)
                src.text->setSelection({ clampOffset(juce::jmin(a, b), length), clampOffset(juce::jmax(a, b), length) });
            return replyWith(m, [&](sd_bus_message* r) { sd_bus_message_append(r, "b", can ? 1 : 0); });
        }
        if (name == "RemoveSelection" || name == "SetCaretOffset")
        {
            sd_bus_message_read(m, "i", &a);
            const bool can = src.text != nullptr;
            if (can)
            {
                // Both calls set an empty selection: SetCaretOffset at the new offset,
                // RemoveSelection where the caret already is.
                const int at = name == "SetCaretOffset" ? clampOffset(a, length) : src.caret();
                src.text->setSelection({ at, at });
            }
            return replyWith(m, [&](sd_bus_message* r) { sd_bus_message_append(r, "b", can ? 1 : 0); });
        }
        if (name == "GetCharacterExtents" || name == "GetRangeExtents")
        {
            if (name == "GetCharacterExtents")
            {
                sd_bus_message_read(m, "iu", &a, &kind);
                b = a + 1;
            }
            else
                sd_bus_message_read(m, "iiu", &a, &b, &kind);
            // The bounds of the whole component are the answer unless a text interface gives
            // bounds for the range that are not empty.
            auto r = extents(h, kind);
            if (src.text != nullptr)
            {
                const auto bounds = src.text->getTextBounds({ clampOffset(a, length), clampOffset(b, length) }).getBounds();
                if (!bounds.isEmpty())
                {
                    r = physical(bounds);
                    if (kind == 1)
                        if (auto* top = h.getComponent().getTopLevelComponent())
                            r -= physical(top->getScreenBounds()).getPosition();
                }
            }
            return replyWith(m, [&](sd_bus_message* out) { sd_bus_message_append(out, "iiii", r.getX(), r.getY(), r.getWidth(), r.getHeight()); });
        }
        if (name == "GetOffsetAtPoint")
        {
            sd_bus_message_read(m, "iiu", &a, &b, &kind);
            const int at = src.text != nullptr ? src.text->getOffsetAtPoint(logicalScreenPoint(h, a, b, kind)) : -1;
            return replyWith(m, [&](sd_bus_message* r) { sd_bus_message_append(r, "i", at); });
        }
        if (name == "GetAttributes" || name == "GetAttributeRun")
        {
            sd_bus_message_read(m, "i", &a);
            // A single run without attributes, reaching from 0 to the end of the text. The first 0
            // is the number of dictionary entries.
            return replyWith(m, [&](sd_bus_message* r) { sd_bus_message_append(r, "a{ss}ii", 0, 0, length); });
        }
        if (name == "GetDefaultAttributes" || name == "GetDefaultAttributeSet")
            return replyWith(m, [](sd_bus_message* r) { sd_bus_message_append(r, "a{ss}", 0); });
        if (name == "GetAttributeValue")
            return replyWith(m, [](sd_bus_message* r) { sd_bus_message_append(r, "s", ""); });
        return 0;
    }

    int editableTextMethod(sd_bus_message* m, const std::string& name, AccessibilityHandler& h)
    {
        const TextSource src(h);
        // False too when the handler has no text at all, so the edits below can rely on there
        // being one.
        if (!src.writable())
            return 0;
        const String all = src.all();
        const int length = all.length();
        const char* text = nullptr;
        int32_t a = 0, b = 0;
        bool done = true;
        // Each edit is worked out as a complete new text, and the field is set once as a whole. An
        // edit that changes nothing leaves the field alone.
        String result = all;
        if (name == "SetTextContents")
        {
            sd_bus_message_read(m, "s", &text);
            result = String::fromUTF8(text != nullptr ? text : "");
        }
        else if (name == "InsertText")
        {
            sd_bus_message_read(m, "isi", &a, &text, &b);
            // Inserts at most b characters, with a negative b taken as 0. "Hello" with offset 5,
            // the text " you there" and b at 4 becomes "Hello you".
            const auto inserted = String::fromUTF8(text != nullptr ? text : "").substring(0, juce::jmax(0, (int) b));
            a = clampOffset(a, length);
            result = all.substring(0, a) + inserted + all.substring(a);
        }
        else if (name == "DeleteText" || name == "CutText")
        {
            sd_bus_message_read(m, "ii", &a, &b);
            a = clampOffset(a, length);
            // A negative end reaches to the end of the text. Deleting 1 to 3 of "Hello" leaves
            // "Hlo"; an end that is not after the start deletes nothing.
            b = b < 0 ? length : clampOffset(b, length);
            if (b > a)
            {
                // The clipboard is filled at once, while the text itself changes after the reply.
                if (name == "CutText")
                    juce::SystemClipboard::copyTextToClipboard(all.substring(a, b));
                result = all.substring(0, a) + all.substring(b);
            }
        }
        else if (name == "CopyText")
        {
            sd_bus_message_read(m, "ii", &a, &b);
            juce::SystemClipboard::copyTextToClipboard(all.substring(clampOffset(a, length), b < 0 ? length : clampOffset(b, length)));
            // Copying changes no text, so it leaves here; its reply has no body, unlike the
            // boolean of the edits.
            return replyWith(m, [](sd_bus_message*) {});
        }
        else if (name == "PasteText")
        {
            sd_bus_message_read(m, "i", &a);
            a = clampOffset(a, length);
            result = all.substring(0, a) + juce::SystemClipboard::getTextFromClipboard() + all.substring(a);
        }
        else
            return 0;
        replyWith(m, [&](sd_bus_message* r) { sd_bus_message_append(r, "b", done ? 1 : 0); });
        // The result is captured by value, and a new TextSource is made from the handler that
        // exists when the message runs; src refers to the present one.
        if (result != all)
            later(h, [result](AccessibilityHandler& target) { TextSource(target).set(result); });
        return 1;
    }

    // --- properties ---------------------------------------------------------

    // The property names of an interface of the object.
    static std::vector<const char*> propertyNames(const std::string& iface, bool isRoot)
    {
        // The names GetAll lists. Each has to be known to appendProperty(), or its entry goes out
        // as an empty string.
        if (iface == ifAccessible)
            return { "Name", "Description", "Parent", "ChildCount", "Locale", "AccessibleId", "HelpText" };
        if (iface == ifApplication && isRoot)
            return { "ToolkitName", "Version", "AtspiVersion", "Id" };
        if (iface == ifAction)
            return { "NActions" };
        if (iface == ifValue)
            return { "MinimumValue", "MaximumValue", "MinimumIncrement", "CurrentValue", "Text" };
        if (iface == ifText)
            return { "CharacterCount", "CaretOffset" };
        return {};
    }

    // Appends the property as a variant; false when the object has none of that name.
    bool appendProperty(sd_bus_message* r, const std::string& iface, const std::string& name, AccessibilityHandler* h)
    {
        // Returns true so that each property is a single return statement. The temporary strings
        // whose raw pointers are passed live until this call is over, and sd-bus copies their text
        // into the message.
        auto variant = [r](const char* type, auto&&... values) {
            sd_bus_message_open_container(r, 'v', type);
            sd_bus_message_append(r, type, values...);
            sd_bus_message_close_container(r);
            return true;
        };
        if (iface == ifAccessible)
        {
            if (name == "Name")
                return variant("s", h == nullptr ? juce::JUCEApplicationBase::getInstance() != nullptr
                                                       ? juce::JUCEApplicationBase::getInstance()->getApplicationName().toRawUTF8()
                                                       : ""
                                                 : nameOf(*h).toRawUTF8());
            if (name == "Description")
                return variant("s", h == nullptr ? "" : descriptionOf(*h).toRawUTF8());
            if (name == "HelpText")
                return variant("s", h == nullptr ? "" : h->getHelp().toRawUTF8());
            if (name == "Parent")
            {
                // The root's parent is the desktop from the answer to Embed. Until that has come,
                // the registry's name and nullPath are sent in its place.
                const std::string parent = h == nullptr ? desktopPath : parentPathOf(*h);
                const std::string bus = h == nullptr ? desktopName : uniqueName;
                return variant("(so)", bus.empty() ? registryName : bus.c_str(), parent.empty() ? nullPath : parent.c_str());
            }
            if (name == "ChildCount")
                return variant("i", (int32_t) childrenOf(h).size());
            if (name == "Locale")
                return variant("s", "");
            if (name == "AccessibleId")
                return variant("s", h == nullptr ? "" : h->getComponent().getComponentID().toRawUTF8());
            return false;
        }
        // Only Application is left for the root here; below this block h is not null.
        if (h == nullptr)
        {
            if (iface != ifApplication)
                return false;
            if (name == "ToolkitName")
                return variant("s", "JUCE");
            if (name == "Version")
                return variant("s", juce::SystemStats::getJUCEVersion().fromFirstOccurrenceOf("v", false, false).toRawUTF8());
            if (name == "AtspiVersion")
                return variant("s", "2.1");
            if (name == "Id")
                return variant("i", applicationId);
            return false;
        }
        if (iface == ifAction && name == "NActions")
            return variant("i", (int32_t) actionsOf(*h).size());
        // Without a numeric value nothing matches and the result is false, which Get answers with
        // an error.
        if (iface == ifValue)
            if (auto* v = numericValue(*h))
            {
                const auto range = v->getRange();
                if (name == "MinimumValue")
                    return variant("d", range.getMinimumValue());
                if (name == "MaximumValue")
                    return variant("d", range.getMaximumValue());
                if (name == "MinimumIncrement")
                    return variant("d", range.getInterval());
                if (name == "CurrentValue")
                    return variant("d", v->getCurrentValue());
                if (name == "Text")
                    return variant("s", v->getCurrentValueAsString().toRawUTF8());
            }
        if (iface == ifText)
            if (const TextSource src(*h); src.exists())
            {
                if (name == "CharacterCount")
                    return variant("i", (int32_t) src.all().length());
                if (name == "CaretOffset")
                    return variant("i", (int32_t) src.caret());
            }
        return false;
    }

    int properties(sd_bus_message* m, const std::string& method, AccessibilityHandler* h)
    {
        const char *iface = nullptr, *name = nullptr;
        if (method == "Get")
        {
            if (sd_bus_message_read(m, "ss", &iface, &name) < 0)
                return 0;
            sd_bus_message* r = nullptr;
            if (sd_bus_message_new_method_return(m, &r) < 0)
                return 1;
            // The property is written straight into the reply, so the reply is made first. For an
            // unknown name it is dropped unsent and an error goes out in its place.
            if (!appendProperty(r, iface, name, h))
            {
                sd_bus_message_unref(r);
                return replyError(m, "org.freedesktop.DBus.Error.UnknownProperty", name);
            }
            sd_bus_send(nullptr, r, nullptr);
            sd_bus_message_unref(r);
            return 1;
        }
        if (method == "GetAll")
        {
            if (sd_bus_message_read(m, "s", &iface) < 0)
                return 0;
            const std::string in = iface;
            return replyWith(m, [&](sd_bus_message* r) {
                sd_bus_message_open_container(r, 'a', "{sv}");
                for (auto* p : propertyNames(in, h == nullptr))
                {
                    sd_bus_message_open_container(r, 'e', "sv");
                    sd_bus_message_append(r, "s", p);
                    // The key is already written and the entry needs a value, so an empty string
                    // keeps the dictionary well formed.
                    if (!appendProperty(r, in, p, h))
                        sd_bus_message_append(r, "v", "s", "");
                    sd_bus_message_close_container(r);
                }
                sd_bus_message_close_container(r);
            });
        }
        if (method == "Set")
        {
            if (sd_bus_message_read(m, "ss", &iface, &name) < 0)
                return 0;
            const std::string in = iface, prop = name;
            if (h == nullptr && in == ifApplication && prop == "Id")
            {
                // The only property the root lets a client write; the number is kept and given
                // back when Id is read.
                sd_bus_message_read(m, "v", "i", &applicationId);
                return replyWith(m, [](sd_bus_message*) {});
            }
            if (h != nullptr && in == ifValue && prop == "CurrentValue")
                if (auto* v = numericValue(*h); v != nullptr && !v->isReadOnly())
                {
                    double value = 0;
                    if (sd_bus_message_read(m, "v", "d", &value) < 0)
                        return replyError(m, "org.freedesktop.DBus.Error.InvalidArgs", "CurrentValue is a double");
                    const auto range = v->getRange();
                    // Tested before the clamp, which could not bring NaN into the range and would
                    // turn infinity into one of its ends.
                    if (!std::isfinite(value))
                        return replyError(m, "org.freedesktop.DBus.Error.InvalidArgs", "CurrentValue is not a number");
                    // A value outside goes to the nearer end: in a range of 0 to 10, 12 sets 10.
                    value = juce::jlimit(range.getMinimumValue(), range.getMaximumValue(), value);
                    // Answered before the value is set, so the client does not wait for whatever
                    // the change sets off.
                    replyWith(m, [](sd_bus_message*) {});
                    v->setValue(value);
                    return 1;
                }
            // Reached for a read-only value and for a property that does not exist alike.
            return replyError(m, "org.freedesktop.DBus.Error.PropertyReadOnly", name);
        }
        return 0;
    }

    // --- cache --------------------------------------------------------------

    void appendCacheItem(sd_bus_message* r, const AccessibilityHandler& h, const std::string& parent, int index)
    {
        // The appends must follow this signature: object, application, parent, index, number of
        // children, interfaces, name, role, description and states.
        sd_bus_message_open_container(r, 'r', "(so)(so)(so)iiassusau");
        appendRef(r, pathFor(&h));
        appendRef(r, rootPath);
        appendRef(r, parent);
        sd_bus_message_append(r, "ii", index, (int32_t) childrenOf(&h).size());
        appendStrings(r, interfacesOf(h));
        sd_bus_message_append(r, "sus", nameOf(h).toRawUTF8(), atspiRole(h), descriptionOf(h).toRawUTF8());
        appendStates(r, statesOf(h));
        sd_bus_message_close_container(r);
    }

    void appendCacheItems(sd_bus_message* r)
    {
        sd_bus_message_open_container(r, 'a', "((so)(so)(so)iiassusau)");
        // A std::function, because the lambda has to call itself.
        std::function<void(const AccessibilityHandler&, const std::string&, int)> walk;
        walk = [&](const AccessibilityHandler& h, const std::string& parent, int index) {
            // A parent goes before its children. Naming a handler also starts serving it, so after
            // GetItems the whole exposed tree is served and its changes can be told.
            appendCacheItem(r, h, parent, index);
            const auto self = pathFor(&h);
            const auto children = childrenOf(&h);
            for (size_t i = 0; i < children.size(); ++i)
                walk(*children[i], self, (int) i);
        };
        const auto tops = topLevels();
        for (size_t i = 0; i < tops.size(); ++i)
            walk(*tops[i], rootPath, (int) i);
        sd_bus_message_close_container(r);
    }

    // --- events -------------------------------------------------------------

    bool wants(const std::string& event) const
    {
        // emit() needs a connection; it is called only after this function has said yes, so the
        // test is made here for all events.
        if (a11y.get() == nullptr)
            return false;
        for (auto& l : listeners)
            if (listenerMatches(l.event, event))
                return true;
        return false;
    }

    // Sends an event in the common layout: a detail, two numbers, a variant and an empty
    // dictionary. The variant is already open when any runs, so it has to append exactly one value
    // of anyType.
    template <typename Any>
    void emit(const std::string& path, const char* iface, const char* member, const char* detail, int32_t d1, int32_t d2,
              const char* anyType, Any&& any)
    {
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_signal(a11y.get(), &m, path.c_str(), iface, member) < 0)
            return;
        sd_bus_message_append(m, "sii", detail, d1, d2);
        sd_bus_message_open_container(m, 'v', anyType);
        any(m);
        sd_bus_message_close_container(m);
        sd_bus_message_append(m, "a{sv}", 0);
        sd_bus_send(a11y.get(), m, nullptr);
        sd_bus_message_unref(m);
    }

    void emitInt(const std::string& path, const char* iface, const char* member, const char* detail, int32_t d1 = 0, int32_t d2 = 0)
    {
        // The layout demands a variant, so an integer 0 fills it where the event has nothing to
        // put there.
        emit(path, iface, member, detail, d1, d2, "i", [](sd_bus_message* m) { sd_bus_message_append(m, "i", 0); });
    }

    void emitChildrenChanged(const std::string& parent, bool added, int index, const std::string& child)
    {
        // The caller's arguments are evaluated before this test, so the child has got its number
        // from pathFor() even if nobody listens.
        if (!wants(added ? "object:children-changed:add" : "object:children-changed:remove"))
            return;
        emit(parent, "org.a11y.atspi.Event.Object", "ChildrenChanged", added ? "add" : "remove", index, 0, "(so)",
             [&](sd_bus_message* m) { appendRef(m, child); });
    }

    // Tells the changes of the served object's states and name since last told.
    void tellChanges(const AccessibilityHandler& h)
    {
        auto found = served.find(&h);
        if (found == served.end())
            return;
        auto& s = found->second;
        const auto path = objectPrefix + std::to_string(s.id);
        const auto now = statesOf(h);
        // The exclusive or leaves the bits that differ, the mask those that are told. Disabling a
        // control clears enabled and sensitive, which makes two events, each with 0.
        const auto changed = (now ^ s.states) & announcedStates;
        // Stored whether or not anyone listens, so the same change is not told again next time.
        s.states = now;
        for (uint32_t n = 0; n < 64; ++n)
            if ((changed & bit(n)) != 0 && wants(std::string("object:state-changed:") + stateName(n)))
                emitInt(path, "org.a11y.atspi.Event.Object", "StateChanged", stateName(n), (now & bit(n)) != 0 ? 1 : 0);
        // The text value of a button or a label is part of its name, so a lamp going from Off to
        // On is told here.
        const auto name = nameOf(h);
        if (name != s.name)
        {
            s.name = name;
            if (wants("object:property-change:accessible-name"))
                emit(path, "org.a11y.atspi.Event.Object", "PropertyChange", "accessible-name", 0, 0, "s",
                     [&](sd_bus_message* m) { sd_bus_message_append(m, "s", name.toRawUTF8()); });
        }
    }

    static const AccessibilityHandler* windowOf(const AccessibilityHandler& h)
    {
        // Climbs to the outermost exposed handler; one without a parent is its own window.
        const AccessibilityHandler* top = &h;
        while (auto* p = parentOf(*top))
            top = p;
        return top;
    }

    void setActiveWindow(const AccessibilityHandler* window)
    {
        // Runs each time a handler gains the focus; while that stays within one window nothing is
        // sent.
        if (window == activeWindow)
            return;
        // The old window is looked up by address first, because pathFor() would make a new object
        // for one that is no longer served.
        if (activeWindow != nullptr && served.count(activeWindow) != 0 && wants("window:deactivate"))
            emit(pathFor(activeWindow), "org.a11y.atspi.Event.Window", "Deactivate", "", 0, 0, "s",
                 [](sd_bus_message* m) { sd_bus_message_append(m, "s", ""); });
        activeWindow = window;
        if (window != nullptr && wants("window:activate"))
            emit(pathFor(window), "org.a11y.atspi.Event.Window", "Activate", "", 0, 0, "s",
                 [&](sd_bus_message* m) { sd_bus_message_append(m, "s", nameOf(*window).toRawUTF8()); });
    }

    void event(const AccessibilityHandler& h, a11y_hooks::Event e) override
    {
        using E = a11y_hooks::Event;
        // Comes before the test for a connection: the maps must lose a dying handler even when
        // there is nobody to tell.
        if (e == E::destroyed)
        {
            forget(h);
            return;
        }
        if (a11y.get() == nullptr || listeners.empty())
            return; // nobody to tell; what a client asks later is read afresh
        switch (e)
        {
            // Told only when the parent is already served. A client that has not seen the parent
            // finds the child when it asks.
            case E::created:
                // A handler made while answering a client is nothing new on screen.
                if (!serving)
                    if (auto* parent = parentOf(h); parent != nullptr && served.count(parent) != 0)
                        emitChildrenChanged(pathFor(parent), true, indexOf(h), pathFor(&h));
                break;
            case E::focusChanged:
            {
                // The event does not say which way the focus went, so the handler is asked.
                const bool focused = h.hasFocus(false);
                const auto path = pathFor(&h);
                // The window is activated before the focus event is sent, so a client knows the
                // window first.
                if (focused)
                    setActiveWindow(windowOf(h));
                // focused is not among announcedStates, so tellChanges() does not tell it; its bit
                // is brought up to date here.
                if (auto found = served.find(&h); found != served.end())
                    found->second.states = (found->second.states & ~bit(state::focused)) | (focused ? bit(state::focused) : 0);
                if (wants("object:state-changed:focused"))
                    emitInt(path, "org.a11y.atspi.Event.Object", "StateChanged", "focused", focused ? 1 : 0);
                if (focused && wants("focus:"))
                    emitInt(path, "org.a11y.atspi.Event.Focus", "Focus", "");
                break;
            }
            case E::windowOpened:
            {
                const auto path = pathFor(&h);
                emitChildrenChanged(rootPath, true, indexOf(h), path);
                if (wants("window:create"))
                    emit(path, "org.a11y.atspi.Event.Window", "Create", "", 0, 0, "s",
                         [&](sd_bus_message* m) { sd_bus_message_append(m, "s", nameOf(h).toRawUTF8()); });
                // The window may have the system's focus already when it is announced; it then
                // becomes the active one at once.
                if (auto* peer = h.getComponent().getPeer(); peer != nullptr && peer->isFocused())
                    setActiveWindow(&h);
                break;
            }
            case E::windowClosed:
            {
                // No client has been told of a window that is not served, so there is nothing to
                // take back.
                if (served.count(&h) == 0)
                    break;
                const auto path = pathFor(&h);
                // Sends Deactivate while the window is still served, and before its Destroy.
                if (activeWindow == &h)
                    setActiveWindow(nullptr);
                if (wants("window:destroy"))
                    emit(path, "org.a11y.atspi.Event.Window", "Destroy", "", 0, 0, "s",
                         [&](sd_bus_message* m) { sd_bus_message_append(m, "s", nameOf(h).toRawUTF8()); });
                emitChildrenChanged(rootPath, false, -1, path);
                break;
            }
            case E::valueChanged:
            {
                if (served.count(&h) == 0)
                    break;
                const auto path = pathFor(&h);
                // Only a number is sent as a value. For a button or a label whose value is text,
                // tellChanges() reports the change as a new name.
                if (auto* v = numericValue(h); v != nullptr && wants("object:property-change:accessible-value"))
                    emit(path, "org.a11y.atspi.Event.Object", "PropertyChange", "accessible-value", 0, 0, "d",
                         [v](sd_bus_message* m) { sd_bus_message_append(m, "d", v->getCurrentValue()); });
                tellChanges(h);
                break;
            }
            case E::titleChanged:
            case E::structureChanged:
            case E::textChanged:
                tellChanges(h);
                break;
            case E::destroyed:
            case E::movedOrResized:
            case E::textSelectionChanged:
            case E::rowSelectionChanged:
                break;
        }
    }

    void announcement(const String& text) override
    {
        // Sent from the root, as the hook passes a text and no handler.
        if (wants("object:announcement"))
            emit(rootPath, "org.a11y.atspi.Event.Object", "Announcement", "", 0, 0, "s",
                 [&](sd_bus_message* m) { sd_bus_message_append(m, "s", text.toRawUTF8()); });
    }

    // A handler is going: its object goes with it. Only its address is used.
    void forget(const AccessibilityHandler& h)
    {
        // A new handler could be given the same address, and a pointer left here would be mistaken
        // for it.
        if (activeWindow == &h)
            activeWindow = nullptr;
        auto found = served.find(&h);
        if (found == served.end())
            return;
        // A copy, because erasing destroys the entry while its number and component are still
        // needed.
        const auto s = found->second;
        served.erase(found);
        byId.erase(s.id);
        if (auto* c = s.component.getComponent())
        {
            // Another handler of the same component (a replaced one) may still be served.
            bool stillServed = false;
            for (auto& [other, o] : served)
                stillServed = stillServed || o.component.getComponent() == c;
            if (!stillServed)
                c->removeComponentListener(this);
        }
        if (a11y.get() == nullptr || listeners.empty())
            return;
        // Built from the saved number; pathFor() would take the dying handler in again under a new
        // one.
        const auto path = objectPrefix + std::to_string(s.id);
        if (wants("object:state-changed:defunct"))
            emitInt(path, "org.a11y.atspi.Event.Object", "StateChanged", "defunct", 1);
        if (wants("cache:remove") || wants("object:children-changed:remove"))
        {
            // Made by hand, since the body of RemoveAccessible is just the reference and not the
            // layout of emit().
            sd_bus_message* m = nullptr;
            if (sd_bus_message_new_signal(a11y.get(), &m, cachePath, ifCache, "RemoveAccessible") >= 0)
            {
                appendRef(m, path);
                sd_bus_send(a11y.get(), m, nullptr);
                sd_bus_message_unref(m);
            }
        }
    }

    // Enablement and visibility reach the component and everything inside it.
    void tellChangesWithin(Component& c)
    {
        // Gathered first, so that no iterator into served is held while tellChanges() calls into
        // the handlers.
        std::vector<const AccessibilityHandler*> affected;
        for (auto& [h, s] : served)
            if (auto* sc = s.component.getComponent(); sc == &c || (sc != nullptr && c.isParentOf(sc)))
                affected.push_back(h);
        for (auto* h : affected)
            tellChanges(*h);
    }

    void componentEnablementChanged(Component& c) override
    {
        // Without a listener the kept states are not refreshed either; the first tellChanges()
        // after one has registered compares with the older ones.
        if (!listeners.empty())
            tellChangesWithin(c);
    }

    void componentVisibilityChanged(Component& c) override
    {
        if (!listeners.empty())
            tellChangesWithin(c);
    }

    // Only the listener goes here. The entry in served stays until the handler's own destroyed
    // event leads to forget().
    void componentBeingDeleted(Component& c) override { c.removeComponentListener(this); }

    struct Listener
    {
        std::string bus, event;
    };

    // session serves only to ask for the address and is closed after the answer; a11y carries
    // everything else.
    linux_bus::BusOnMessageLoop session, a11y;
    sd_bus_slot *addressSlot = nullptr, *objectSlot = nullptr, *registeredSlot = nullptr, *deregisteredSlot = nullptr,
                *listenersSlot = nullptr, *embedSlot = nullptr;
    // The desktop's name and path stay empty until the registry has answered Embed.
    std::string uniqueName, desktopName, desktopPath;
    std::vector<Listener> listeners;
    // Keyed by the handler's address, so an entry has to go when its handler does.
    std::unordered_map<const AccessibilityHandler*, Served> served;
    std::unordered_map<uint64_t, AccessibilityHandler*> byId;
    uint64_t lastId = 0;
    int32_t applicationId = 0;
    const AccessibilityHandler* activeWindow = nullptr;
    bool serving = false;
    // Captured by queued messages and set to false in the destructor, so that one running later
    // does not touch the bridge.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// Does nothing; it gives the caller of a second start() an object to hold.
class IdleBridge final : public AccessibilityBridge
{
};
} // namespace

std::unique_ptr<AccessibilityBridge> AccessibilityBridge::start()
{
    // The hooks have room for one bridge. An idle one does not take over when the running one
    // goes; start() has to be called again for that.
    if (running != nullptr)
        return std::make_unique<IdleBridge>();
    return std::make_unique<AtspiBridge>();
}
} // namespace q480::platform
