// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared by the demo's system tests: a private X server, polling, and what the
// virtual Q480 received from the panel.
#include "DemoSession.h"
#include "VirtualQ480Rig.h"
#include "Waiting.h"
#include "XServer.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace demotest
{
using q480test::XServer;

// The demo's arrangement without its window, for a test's fixture: a desktop
// (a private X server with openbox), the virtual Q480 and a session for the
// panel. The desktop goes last, with the object.
struct PanelArrangement
{
    q480test::Desktop screen;
    std::unique_ptr<VirtualQ480Rig> rig;
    std::unique_ptr<DemoSession> session;

    // The desktop, a device at firmware major.minor (not plugged yet) and the
    // session (no panel yet). What did not come up; empty when all did.
    std::string arrange(int major, int minor)
    {
        if (!VirtualQ480Rig::preloadActive())
            return "run under the umockdev preload";
        if (auto missing = screen.start(); !missing.empty())
            return missing;
        rig = std::make_unique<VirtualQ480Rig>(major, minor);
        session = std::make_unique<DemoSession>(rig->folder(), rig->folder() + "/config");
        return {};
    }

    // The panel first, then the device.
    void takeDown()
    {
        if (session)
            session->stop();
        session.reset();
        rig.reset();
    }
};

inline bool isVersionQuery(const VirtualQ480Hid::Report& r)
{
    return r == VirtualQ480Hid::Report { 1, 0, 0 };
}

inline bool hasVersionQuery(const std::vector<VirtualQ480Hid::Report>& reports)
{
    for (auto& r : reports)
        if (isVersionQuery(r))
            return true;
    return false;
}

// The codes sent up to and including the first version query. The panel asks
// again whenever its refresh count runs out before the answer came back, so
// what follows the first query depends on timing.
inline std::vector<int> codes(const std::vector<VirtualQ480Hid::Report>& reports)
{
    std::vector<int> c;
    for (auto& r : reports)
    {
        c.push_back(r.empty() ? -1 : r[0]);
        if (isVersionQuery(r))
            break;
    }
    return c;
}

// The record the panel sends on arrival, in order, before asking for the
// firmware version with [1,0,0].
inline const std::vector<int> arrivalCodes { 6, 7, 8, 9, 17, 15, 14, 10, 2, 3, 4, 11, 12, 13, 1 };

// The panel's saved Vol12, or -1 when there is none yet.
inline int savedVol12(const DemoSession& session)
{
    auto xml = juce::parseXML(juce::File(session.settingsFile()));
    if (xml == nullptr)
        return -1;
    for (auto* value : xml->getChildIterator())
        if (value->getStringAttribute("name") == "Vol12")
            return value->getIntAttribute("val", -1);
    return -1;
}
} // namespace demotest
