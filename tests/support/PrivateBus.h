// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private D-Bus daemon for one test: the "session" or "system" bus of the
// code under test, with an open policy, in its own folder. A ScopedEnv on
// DBUS_*_BUS_ADDRESS points the process at it for the test's duration.
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "TestDaemon.h"

#include <cstdlib>
#include <memory>
#include <string>

class PrivateBus
{
public:
    /** type is "session" or "system". Check started() before use. */
    explicit PrivateBus(const char* type)
        : folder(q480test::makeTempFolder("q480-bus")),
          socket(folder.getChildFile("bus")),
          address("unix:path=" + socket.getFullPathName())
    {
        auto config = folder.getChildFile("bus.conf");
        config.replaceWithText(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>"
            + juce::String(type) + "</type>\n"
                                   "  <listen>"
            + address + "</listen>\n"
                        "  <auth>EXTERNAL</auth>\n"
                        "  <policy context=\"default\">\n"
                        "    <allow user=\"*\"/>\n"
                        "    <allow own=\"*\"/>\n"
                        "    <allow send_type=\"signal\"/>\n"
                        "    <allow send_destination=\"*\"/>\n"
                        "    <allow receive_sender=\"*\"/>\n"
                        "  </policy>\n"
                        "</busconfig>\n");
        start();
    }

    ~PrivateBus()
    {
        daemon.reset();
        folder.deleteRecursively();
    }

    bool started() const { return ready; }

    /** Ends the daemon: its clients lose the bus. */
    void stop() { daemon->stop(); }

    /** A new daemon at the same address, as a session bus that is restarted
        (its earlier clients are not connected to it). False when it did not
        come up. */
    bool restart()
    {
        daemon.reset();
        socket.deleteFile();
        start();
        return ready;
    }

    /** Sends the daemon a signal: SIGSTOP freezes it (it still accepts
        connections into its socket, and answers nothing), SIGCONT thaws it. */
    bool signal(int number) const { return daemon->signal(number); }

    juce::File folder, socket;
    juce::String address;

private:
    std::unique_ptr<TestDaemon> daemon;
    bool ready = false;

    void start()
    {
        daemon = std::make_unique<TestDaemon>(std::vector<std::string> {
            "/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--nosyslog",
            ("--config-file=" + folder.getChildFile("bus.conf").getFullPathName()).toStdString() });
        ready = TestDaemon::waitForSocket(socket);
    }
};
