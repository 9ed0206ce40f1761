// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The programs around the virtual Q480 in the demo: a private PipeWire daemon
// (with WirePlumber on a private session bus where it is installed) whose two
// ALSA nodes on the null PCM stand for the device's sound card (they claim its
// ALSA card number, so the panel's Linux backend ties the card's capture and
// playback sides to them and the sample rate works) beside another running
// device, and the real control panel started inside the testbed with its own
// settings folder and a private runtime folder (its single-instance socket and
// PipeWire live there).
//
// Children inherit the process's environment (UMOCKDEV_DIR and LD_PRELOAD of
// the testbed) with XDG_CONFIG_HOME, XDG_RUNTIME_DIR and PIPEWIRE_RUNTIME_DIR
// replaced; the PipeWire daemon runs without the umockdev preload.
#include <string>
#include <sys/types.h>
#include <vector>

class DemoSession
{
public:
    // `runtimeParent` gets the private runtime folder (mode 0700);
    // `configHome` is the panel's XDG_CONFIG_HOME (made if missing).
    DemoSession(const std::string& runtimeParent, const std::string& configHome);
    ~DemoSession(); // stop()

    // Starts `pipewire -c <conf>` and WirePlumber, and links the nodes so that they run.
    // false when pipewire is missing or did not come up (rates then fail).
    bool startPipeWire();
    // Starts the panel, waits for its single-instance socket, then (with
    // bringForward) starts it a second time so that the running one brings
    // its window forward. false when it could not be started or did not come
    // up within 15 s. Without bringForward the panel stays in the background.
    // `arguments` go to the first start (for example "--headless").
    bool startPanel(const std::string& panelExecutable, bool bringForward = true,
                    const std::vector<std::string>& arguments = {});
    // Starts the panel a second time and waits for that start to end: the
    // running panel shows its window.
    void bringPanelForward(const std::string& panelExecutable);
    bool panelRunning();
    pid_t panelPid() const { return panel; }

    // SIGTERM to the panel, then WirePlumber, PipeWire and the bus; waits for
    // each (SIGKILL after 5 s). Also tells the lifeline that nothing is left
    // to clean up.
    void stop();

    // A helper process that outlives this one: should this process end
    // without stop() (SIGKILL, a crash), it stops the children started here
    // (their whole process groups: the panel's loader too) and removes
    // `folder` (the testbed). Start it before the children.
    bool startLifeline(const std::string& folder);
    void stopPanel();

    std::string runtimeDir() const { return runtime; }
    std::string configHome() const { return config; }
    // The panel's settings file in configHome.
    std::string settingsFile() const;

    // Names of the PipeWire nodes (for tests).
    static constexpr const char* captureNode = "q480-demo-capture";
    static constexpr const char* playbackNode = "q480-demo-playback";
    static constexpr const char* otherNode = "demo-speakers";

private:
    pid_t spawn(const std::vector<std::string>& args, bool withPreload,
                const std::vector<std::string>& extraEnv = {}) const;
    void startWirePlumber();
    static bool stopChild(pid_t& pid);

    void tellLifeline(const std::string& line) const;

    std::string runtime, config;
    pid_t pipewire = 0, panel = 0, wireplumber = 0, bus = 0;
    pid_t lifeline = 0;
    int lifelineFd = -1; // write end of the lifeline's standard input
};
