// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Internal to the Linux audio backend: the PipeWire graph as far as sample
// rates go. Not part of the platform interface.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace q480::platform::linux_audio
{

/** Which PipeWire nodes stand for one audio device: the capture (Audio/Source)
    or playback (Audio/Sink) nodes of one ALSA card, or the node of that name. */
struct NodeSelector
{
    bool capture = false;
    int alsaCard = -1;     ///< >= 0: nodes whose ALSA card number is this
    juce::String nodeName; ///< otherwise: the node with this node.name
};

/** A node that is not an ALSA card's (for example a null sink): listed as a device of its own. */
struct StandaloneNode
{
    juce::String nodeName;
    juce::String name;
    juce::String manufacturer;
    bool capture = false;
    bool playback = false;
};

/** One client connection to the PipeWire daemon of this session, made when
    first needed and again after the daemon went away. All calls are thread-safe
    and must not be made from the change callback. No call waits for the daemon
    longer than 1.5 s in all; after a daemon failed to answer in time (stopped,
    or stuck) every call fails at once until it answers again. */
class PipeWireGraph
{
public:
    /** onChange runs on PipeWire's own thread whenever something that can change
        a rate happened (settings, node state, format or props); it must only
        signal. soundCards is the kernel's folder of sound-card descriptions,
        where the rates a card's hardware takes are read. */
    explicit PipeWireGraph(std::function<void()> onChange, juce::File soundCards = juce::File("/proc/asound"));
    ~PipeWireGraph();

    /** The nodes' running rate, else the rate they were given, else the graph's. */
    bool readRate(const NodeSelector& nodes, double& hz);

    /** Gives the card's own ALSA nodes this rate and makes them reopen at it;
        waits (within the call's 1.5 s) for nodes in use to run at it. False,
        with the old rate kept, when there are no such nodes, the hardware does
        not take the rate, or the daemon did not confirm it in time: then the
        old rate is queued behind the change, so that a daemon that handles the
        change later (a stopped one that runs again) ends at the old rate.
        Other nodes are never touched, but for the card's other side when
        PipeWire fails to start it again (then it is suspended once). */
    bool setRate(const NodeSelector& nodes, double hz);

    std::vector<StandaloneNode> standaloneNodes();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace q480::platform::linux_audio
