// SPDX-License-Identifier: GPL-3.0-or-later
// Sample rate through PipeWire, per device: the interface's own ALSA nodes
// (found by their card number) are given Props audio.rate, then suspended so
// that they reopen at that rate when next used. Nothing machine-wide is
// touched: other devices keep their rate, and PipeWire resamples between them
// where the graph runs at another rate. A rate is read from a running node's
// Format, else its audio.rate, else the graph's clock. Nodes are found by
// their properties, never by id.
#include "platform/linux/AudioDevices_linux_pipewire.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/format-utils.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/parser.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace q480::platform::linux_audio
{
namespace
{
// The longest a public call waits for the daemon, connecting, asking and a
// running node reopening at its new rate included. Callers are the message
// thread among others: a daemon that is stopped or stuck must not hold them.
constexpr int64_t callBoundNs = 1500 * SPA_NSEC_PER_MSEC;

std::vector<int> parseRates(const std::string& text)
{
    // "[ 44100, 48000 ]" or a single number
    std::vector<int> rates;
    for (auto& t : juce::StringArray::fromTokens(juce::String(text), "[], \t", ""))
        if (t.getIntValue() > 0)
            rates.push_back(t.getIntValue());
    return rates;
}
} // namespace

struct PipeWireGraph::Impl
{
    struct Node
    {
        Impl* owner = nullptr;
        uint32_t id = 0;
        pw_proxy* proxy = nullptr;
        spa_hook nodeHook {};
        std::map<std::string, std::string> props;
        pw_node_state state = PW_NODE_STATE_CREATING;
        uint32_t formatRate = 0; // valid while running
        uint32_t propsRate = 0;  // the node's audio.rate; 0 = it follows the graph

        std::string prop(const char* key) const
        {
            auto it = props.find(key);
            return it == props.end() ? std::string() : it->second;
        }

        int alsaCard() const
        {
            for (auto* key : { "api.alsa.card", "api.alsa.pcm.card", "alsa.card" })
                if (auto v = prop(key); !v.empty())
                    return juce::String(v).getIntValue();
            return -1;
        }

        // The ALSA PCM nodes of a sound card: the only ones whose audio.rate is the hardware's.
        bool isAlsaPcm() const { return prop("factory.name").rfind("api.alsa.pcm.", 0) == 0; }

        bool isCapture() const
        {
            auto c = prop("media.class");
            return c == "Audio/Source" || c == "Audio/Duplex";
        }
        bool isPlayback() const
        {
            auto c = prop("media.class");
            return c == "Audio/Sink" || c == "Audio/Duplex";
        }
    };

    std::function<void()> onChange;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_proxy* metadata = nullptr;
    uint32_t metadataId = SPA_ID_INVALID;
    spa_hook coreHook {}, registryHook {}, metadataHook {};
    bool broken = false;
    std::set<int> doneSeqs; // sync answers not yet taken by their waiter (several threads may wait)
    // Syncs whose waiter gave up: the daemon did not answer in time. Until it
    // answers one of them every call fails at once instead of waiting again.
    std::set<int> abandonedSeqs;
    int primed = 0; // round trips done on this connection (two bring the nodes' infos)
    std::map<uint32_t, std::unique_ptr<Node>> nodes;
    std::map<std::string, std::string> settings;
    juce::File soundCards; // the kernel's sound-card folder (/proc/asound)

    pw_core_events coreEvents {};
    pw_registry_events registryEvents {};
    pw_node_events nodeEvents {};
    pw_metadata_events metadataEvents {};

    Impl(std::function<void()> changed, juce::File cards) : onChange(std::move(changed)), soundCards(std::move(cards))
    {
        static std::once_flag initOnce;
        std::call_once(initOnce, [] { pw_init(nullptr, nullptr); });

        coreEvents.version = PW_VERSION_CORE_EVENTS;
        coreEvents.done = [](void* data, uint32_t id, int seq) {
            auto* self = static_cast<Impl*>(data);
            if (id != PW_ID_CORE)
                return;
            if (self->abandonedSeqs.count(seq) != 0)
            {
                // The daemon answers again: what it did meanwhile is read anew.
                self->abandonedSeqs.clear();
                self->changed();
            }
            else
                self->doneSeqs.insert(seq);
            pw_thread_loop_signal(self->loop, false);
        };
        coreEvents.error = [](void* data, uint32_t id, int, int res, const char*) {
            auto* self = static_cast<Impl*>(data);
            // A suspended node answers the Format query with an error: harmless.
            if (id == PW_ID_CORE && res == -EPIPE)
            {
                self->broken = true;
                pw_thread_loop_signal(self->loop, false);
            }
        };

        registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
        registryEvents.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
            static_cast<Impl*>(data)->addGlobal(id, type, props);
        };
        registryEvents.global_remove = [](void* data, uint32_t id) {
            static_cast<Impl*>(data)->removeGlobal(id);
        };

        nodeEvents.version = PW_VERSION_NODE_EVENTS;
        nodeEvents.info = [](void* data, const pw_node_info* info) {
            auto* node = static_cast<Node*>(data);
            if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS)
                copyProps(info->props, node->props);
            if (info->state != PW_NODE_STATE_RUNNING)
                node->formatRate = 0;
            // The Format is not sent by itself: ask for it whenever the node says
            // its params changed and the Format can be read.
            if (info->change_mask & PW_NODE_CHANGE_MASK_PARAMS)
            {
                for (uint32_t i = 0; i < info->n_params; ++i)
                {
                    const auto id = info->params[i].id;
                    if (id != SPA_PARAM_Format && id != SPA_PARAM_Props)
                        continue;
                    if (info->params[i].flags & SPA_PARAM_INFO_READ)
                        pw_node_enum_params(reinterpret_cast<pw_node*>(node->proxy), 0, id, 0, UINT32_MAX, nullptr);
                    else if (id == SPA_PARAM_Format)
                        node->formatRate = 0;
                }
            }
            bool changed = node->state != info->state;
            node->state = info->state;
            if (changed)
                node->owner->changed();
        };
        nodeEvents.param = [](void* data, int, uint32_t paramId, uint32_t, uint32_t, const spa_pod* param) {
            auto* node = static_cast<Node*>(data);
            if (paramId == SPA_PARAM_Props)
            {
                if (param != nullptr && propsRate(param, node->propsRate))
                    node->owner->changed();
                return;
            }
            if (paramId != SPA_PARAM_Format)
                return;
            uint32_t mediaType = 0, mediaSubtype = 0;
            spa_audio_info_raw raw {};
            uint32_t rate = 0;
            if (param != nullptr && spa_format_parse(param, &mediaType, &mediaSubtype) >= 0
                && mediaType == SPA_MEDIA_TYPE_audio && mediaSubtype == SPA_MEDIA_SUBTYPE_raw
                && spa_format_audio_raw_parse(param, &raw) >= 0)
                rate = raw.rate;
            node->formatRate = rate;
            node->owner->changed();
        };

        metadataEvents.version = PW_VERSION_METADATA_EVENTS;
        metadataEvents.property = [](void* data, uint32_t subject, const char* key, const char*, const char* value) -> int {
            auto* self = static_cast<Impl*>(data);
            if (subject != PW_ID_CORE)
                return 0;
            if (key == nullptr)
                self->settings.clear();
            else if (value == nullptr)
                self->settings.erase(key);
            else
                self->settings[key] = value;
            if (key == nullptr || std::string(key).rfind("clock.", 0) == 0)
                self->changed();
            return 0;
        };

        loop = pw_thread_loop_new("q480-pipewire", nullptr);
        if (loop != nullptr)
        {
            context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
            if (context == nullptr || pw_thread_loop_start(loop) < 0)
            {
                if (context != nullptr)
                    pw_context_destroy(context);
                context = nullptr;
            }
        }
    }

    ~Impl()
    {
        if (loop == nullptr)
            return;
        if (context != nullptr)
        {
            pw_thread_loop_lock(loop);
            disconnect();
            pw_thread_loop_unlock(loop);
            pw_thread_loop_stop(loop);
            pw_context_destroy(context);
        }
        pw_thread_loop_destroy(loop);
    }

    // Props carry the node's settings as a struct of key/value pairs; true when
    // it held an audio.rate (0 = unset).
    static bool propsRate(const spa_pod* param, uint32_t& rate)
    {
        const spa_pod_prop* params = spa_pod_find_prop(param, nullptr, SPA_PROP_params);
        if (params == nullptr || !spa_pod_is_struct(&params->value))
            return false;
        spa_pod_parser parser;
        spa_pod_frame frame;
        spa_pod_parser_pod(&parser, &params->value);
        if (spa_pod_parser_push_struct(&parser, &frame) < 0)
            return false;
        const char* key = nullptr;
        while (spa_pod_parser_get_string(&parser, &key) >= 0)
        {
            spa_pod* value = nullptr;
            if (spa_pod_parser_get_pod(&parser, &value) < 0)
                break;
            int32_t v = 0;
            if (key != nullptr && std::string(key) == "audio.rate" && spa_pod_get_int(value, &v) >= 0)
            {
                rate = v > 0 ? (uint32_t) v : 0;
                return true;
            }
        }
        return false;
    }

    static void copyProps(const spa_dict* dict, std::map<std::string, std::string>& into)
    {
        if (dict == nullptr)
            return;
        const spa_dict_item* item;
        spa_dict_for_each(item, dict) if (item->key != nullptr && item->value != nullptr)
            into[item->key] = item->value;
    }

    // The rest runs with the loop locked (or on the loop's thread).

    void changed()
    {
        pw_thread_loop_signal(loop, false);
        if (onChange)
            onChange();
    }

    void addGlobal(uint32_t id, const char* type, const spa_dict* props)
    {
        const std::string t(type != nullptr ? type : "");
        if (t == PW_TYPE_INTERFACE_Node)
        {
            auto* cls = props != nullptr ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
            if (cls == nullptr || std::string(cls).rfind("Audio/", 0) != 0)
                return;
            auto node = std::make_unique<Node>();
            node->owner = this;
            node->id = id;
            copyProps(props, node->props);
            node->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
            if (node->proxy == nullptr)
                return;
            pw_node_add_listener(reinterpret_cast<pw_node*>(node->proxy), &node->nodeHook, &nodeEvents, node.get());
            uint32_t ids[] = { SPA_PARAM_Format, SPA_PARAM_Props };
            pw_node_subscribe_params(reinterpret_cast<pw_node*>(node->proxy), ids, 2);
            nodes[id] = std::move(node);
            changed();
        }
        else if (t == PW_TYPE_INTERFACE_Metadata && metadata == nullptr)
        {
            auto* name = props != nullptr ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
            if (name == nullptr || std::string(name) != "settings")
                return;
            metadata = static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (metadata == nullptr)
                return;
            metadataId = id;
            pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(metadata), &metadataHook, &metadataEvents, this);
        }
    }

    void removeGlobal(uint32_t id)
    {
        if (auto it = nodes.find(id); it != nodes.end())
        {
            spa_hook_remove(&it->second->nodeHook);
            pw_proxy_destroy(it->second->proxy);
            nodes.erase(it);
            changed();
        }
        else if (id == metadataId && metadata != nullptr)
        {
            spa_hook_remove(&metadataHook);
            pw_proxy_destroy(metadata);
            metadata = nullptr;
            metadataId = SPA_ID_INVALID;
            settings.clear();
            changed();
        }
    }

    void disconnect()
    {
        for (auto& [id, node] : nodes)
        {
            spa_hook_remove(&node->nodeHook);
            pw_proxy_destroy(node->proxy);
        }
        nodes.clear();
        if (metadata != nullptr)
        {
            spa_hook_remove(&metadataHook);
            pw_proxy_destroy(metadata);
            metadata = nullptr;
            metadataId = SPA_ID_INVALID;
        }
        settings.clear();
        if (registry != nullptr)
        {
            spa_hook_remove(&registryHook);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            registry = nullptr;
        }
        if (core != nullptr)
        {
            spa_hook_remove(&coreHook);
            pw_core_disconnect(core);
            core = nullptr;
        }
        broken = false;
        doneSeqs.clear();
        abandonedSeqs.clear();
        primed = 0;
    }

    // The end of a public call that starts now.
    timespec deadlineFromNow() const
    {
        timespec deadline {};
        pw_thread_loop_get_time(loop, &deadline, callBoundNs);
        return deadline;
    }

    bool stalled() const { return !abandonedSeqs.empty(); }

    // Everything sent before this has been handled by the daemon, when true.
    // A daemon that does not answer by the deadline leaves the connection
    // stalled: the requests already sent stay queued, in order, for when it
    // runs again (callers queue an undo behind what they reported as failed).
    bool roundtrip(const timespec& deadline)
    {
        if (core == nullptr || broken || stalled())
            return false;
        const int seq = pw_core_sync(core, PW_ID_CORE, 0);
        while (doneSeqs.count(seq) == 0 && !broken)
        {
            if (pw_thread_loop_timed_wait_full(loop, const_cast<timespec*>(&deadline)) != 0 && doneSeqs.count(seq) == 0)
            {
                if (!broken)
                    abandonedSeqs.insert(seq);
                return false;
            }
        }
        doneSeqs.erase(seq);
        return !broken;
    }

    bool connected(const timespec& deadline)
    {
        if (context == nullptr)
            return false;
        if (core == nullptr || broken)
        {
            disconnect();
            core = pw_context_connect(context, nullptr, 0);
            if (core == nullptr)
                return false;
            pw_core_add_listener(core, &coreHook, &coreEvents, this);
            registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
            pw_registry_add_listener(registry, &registryHook, &registryEvents, this);
        }
        // First the globals, then the infos and settings of what was bound.
        // A daemon that accepted the connection but does not answer keeps it:
        // calls fail at once until it answers (see roundtrip).
        while (primed < 2)
        {
            if (!roundtrip(deadline))
            {
                if (broken)
                    disconnect();
                return false;
            }
            ++primed;
        }
        return !stalled();
    }

    std::vector<Node*> select(const NodeSelector& s)
    {
        std::vector<Node*> out;
        for (auto& [id, node] : nodes)
        {
            if (!(s.capture ? node->isCapture() : node->isPlayback()))
                continue;
            if (s.alsaCard >= 0 ? node->alsaCard() == s.alsaCard
                                : (s.nodeName.isNotEmpty() && node->prop(PW_KEY_NODE_NAME) == s.nodeName.toStdString()))
                out.push_back(node.get());
        }
        return out;
    }

    std::string setting(const char* key) const
    {
        auto it = settings.find(key);
        return it == settings.end() ? std::string() : it->second;
    }

    std::vector<int> allowedRates() const
    {
        auto allowed = parseRates(setting("clock.allowed-rates"));
        if (allowed.empty())
            allowed = parseRates(setting("clock.rate"));
        return allowed;
    }

    bool allowed(int rate) const
    {
        auto a = allowedRates();
        return std::find(a.begin(), a.end(), rate) != a.end();
    }

    // The rate the graph runs at when no node tells us better.
    int graphRate() const
    {
        const int forced = juce::String(setting("clock.force-rate")).getIntValue();
        if (forced > 0 && allowed(forced))
            return forced;
        return juce::String(setting("clock.rate")).getIntValue();
    }

    bool readRate(const NodeSelector& s, double& hz)
    {
        // The round trip makes the answer include every change the daemon had
        // made before this call (node state, format, props, settings).
        const auto deadline = deadlineFromNow();
        if (!connected(deadline) || !roundtrip(deadline))
            return false;
        auto matched = select(s);
        if (matched.empty())
            return false;
        for (auto* n : matched)
        {
            if (n->state == PW_NODE_STATE_RUNNING && n->formatRate > 0)
            {
                hz = n->formatRate;
                return true;
            }
        }
        for (auto* n : matched)
        {
            if (n->propsRate > 0)
            {
                hz = n->propsRate;
                return true;
            }
        }
        const int rate = graphRate();
        if (rate <= 0)
            return false;
        hz = rate;
        return true;
    }

    // The rates the card's hardware takes, from the kernel's USB audio stream
    // description ("Rates: 44100, 48000" or "Rates: 8000 - 48000 (continuous)").
    // Empty when the kernel does not say (no such file): then only the running
    // node can refuse.
    bool hardwareTakes(int card, int rate) const
    {
        bool described = false;
        for (auto& f : soundCards.getChildFile("card" + juce::String(card))
                           .findChildFiles(juce::File::findFiles, false, "stream*"))
        {
            juce::StringArray lines;
            f.readLines(lines);
            for (auto& line : lines)
            {
                if (!line.trim().startsWith("Rates:"))
                    continue;
                described = true;
                const auto list = line.fromFirstOccurrenceOf("Rates:", false, false);
                if (list.contains(" - "))
                {
                    if (rate >= list.upToFirstOccurrenceOf(" - ", false, false).trim().getIntValue()
                        && rate <= list.fromFirstOccurrenceOf(" - ", false, false).trim().getIntValue())
                        return true;
                }
                else
                {
                    for (auto& r : parseRates(list.toStdString()))
                        if (r == rate)
                            return true;
                }
            }
        }
        return !described;
    }

    std::vector<Node*> alsaNodes(const NodeSelector& s)
    {
        std::vector<Node*> out;
        for (auto* n : select(s))
            if (n->isAlsaPcm())
                out.push_back(n);
        return out;
    }

    // Sends the rate and the Suspend that makes it take effect; true when sent.
    bool sendRate(const std::vector<Node*>& targets, uint32_t rate)
    {
        uint8_t buffer[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        spa_pod_frame object, values;
        spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
        spa_pod_builder_prop(&b, SPA_PROP_params, 0);
        spa_pod_builder_push_struct(&b, &values);
        spa_pod_builder_string(&b, "audio.rate");
        spa_pod_builder_int(&b, (int32_t) rate);
        spa_pod_builder_pop(&b, &values);
        auto* props = static_cast<spa_pod*>(spa_pod_builder_pop(&b, &object));

        for (auto* n : targets)
            if (pw_node_set_param(reinterpret_cast<pw_node*>(n->proxy), SPA_PARAM_Props, 0, props) < 0 || !suspend(n))
                return false;
        return true;
    }

    // A change this call reports as failed must not take effect later: each
    // node gets its old rate back, queued behind the change, so the daemon
    // ends at the old rate whenever it gets to them (at once, or when a
    // stopped daemon runs again). Not waited for: a later call's round trip
    // comes after it.
    void undo(const std::map<uint32_t, uint32_t>& before)
    {
        if (core == nullptr || broken)
            return;
        for (auto& [id, rate] : before)
            if (auto it = nodes.find(id); it != nodes.end())
                sendRate({ it->second.get() }, rate);
    }

    bool setRate(const NodeSelector& s, double hz)
    {
        const int rate = (int) hz;
        const auto deadline = deadlineFromNow();
        if (rate != hz || rate <= 0 || !connected(deadline))
            return false;
        auto targets = alsaNodes(s);
        if (targets.empty() || !hardwareTakes(targets.front()->alsaCard(), rate))
            return false;

        std::map<uint32_t, uint32_t> before; // node id -> its audio.rate
        std::set<uint32_t> wereRunning;
        for (auto* n : targets)
        {
            before[n->id] = n->propsRate;
            if (n->state == PW_NODE_STATE_RUNNING)
                wereRunning.insert(n->id);
        }
        // The card's other side, when it runs, may share the targets' graph
        // (a capture linked to the playback): PipeWire pauses it while a target
        // reopens and starts it again. PipeWire's ALSA node drops its format when
        // its formats are enumerated while it is paused (the session manager
        // does so then), and its start then fails for good ("Start error:
        // Input/output error"), which also stops the targets it drives. Such a
        // node is suspended once, so that it opens afresh at its own rate, and
        // the targets with it: PipeWire leaves them idle otherwise.
        std::set<uint32_t> otherSide, suspendedAgain;
        for (auto* n : alsaNodes(otherSideOf(s)))
            if (n->state == PW_NODE_STATE_RUNNING)
                otherSide.insert(n->id);
        if (!sendRate(targets, (uint32_t) rate))
        {
            undo(before);
            return false;
        }
        if (!roundtrip(deadline))
        {
            undo(before);
            return false;
        }

        // Wait until every node carries the new rate and those in use have
        // reopened at it, so that a read right after this call tells the new
        // rate. A node that fails to reopen, or reopens at another rate, could
        // not take it: the old rate goes back. The other side is waited for
        // (while time is left) until it runs again.
        bool refused = false;
        for (;;)
        {
            bool settled = true;
            for (auto* n : alsaNodes(s))
            {
                if (n->state == PW_NODE_STATE_ERROR)
                    refused = true;
                if (n->propsRate != (uint32_t) rate)
                    settled = false;
                if (wereRunning.count(n->id) != 0 && (n->state != PW_NODE_STATE_RUNNING || n->formatRate != (uint32_t) rate))
                    settled = false;
            }
            bool othersBack = true;
            for (auto* n : alsaNodes(otherSideOf(s)))
            {
                if (otherSide.count(n->id) == 0)
                    continue;
                if (n->state == PW_NODE_STATE_ERROR && suspendedAgain.insert(n->id).second)
                {
                    suspend(n);
                    for (auto* t : alsaNodes(s))
                        suspend(t);
                }
                if (n->state != PW_NODE_STATE_RUNNING)
                    othersBack = false;
            }
            if ((settled && othersBack) || refused || broken)
                break;
            if (pw_thread_loop_timed_wait_full(loop, const_cast<timespec*>(&deadline)) != 0)
            {
                refused = !settled;
                break;
            }
        }
        if (broken)
            return false;
        if (refused)
        {
            undo(before);
            return false;
        }
        return true;
    }

    static NodeSelector otherSideOf(const NodeSelector& s) { return { !s.capture, s.alsaCard, s.nodeName }; }

    static bool suspend(Node* n)
    {
        const spa_command command = SPA_NODE_COMMAND_INIT(SPA_NODE_COMMAND_Suspend);
        return pw_node_send_command(reinterpret_cast<pw_node*>(n->proxy), &command) >= 0;
    }

    std::vector<StandaloneNode> standaloneNodes()
    {
        std::vector<StandaloneNode> out;
        if (!connected(deadlineFromNow()))
            return out;
        for (auto& [id, node] : nodes)
        {
            auto nodeName = node->prop(PW_KEY_NODE_NAME);
            if (node->alsaCard() >= 0 || nodeName.empty())
                continue;
            StandaloneNode s;
            s.nodeName = juce::String::fromUTF8(nodeName.c_str());
            for (auto* key : { "node.description", "node.nick", "node.name" })
                if (auto v = node->prop(key); s.name.isEmpty() && !v.empty())
                    s.name = juce::String::fromUTF8(v.c_str());
            for (auto* key : { "node.vendor", "device.vendor.name" })
                if (auto v = node->prop(key); s.manufacturer.isEmpty() && !v.empty())
                    s.manufacturer = juce::String::fromUTF8(v.c_str());
            s.capture = node->isCapture();
            s.playback = node->isPlayback();
            out.push_back(s);
        }
        return out;
    }
};

namespace
{
// Holds the loop lock for one public call.
struct LoopLock
{
    explicit LoopLock(pw_thread_loop* l) : loop(l)
    {
        if (loop != nullptr) pw_thread_loop_lock(loop);
    }
    ~LoopLock()
    {
        if (loop != nullptr) pw_thread_loop_unlock(loop);
    }
    pw_thread_loop* loop;
};
} // namespace

PipeWireGraph::PipeWireGraph(std::function<void()> onChange, juce::File soundCards)
    : impl(std::make_unique<Impl>(std::move(onChange), std::move(soundCards)))
{
}
PipeWireGraph::~PipeWireGraph() = default;

bool PipeWireGraph::readRate(const NodeSelector& nodes, double& hz)
{
    LoopLock l(impl->loop);
    return impl->loop != nullptr && impl->readRate(nodes, hz);
}

bool PipeWireGraph::setRate(const NodeSelector& nodes, double hz)
{
    LoopLock l(impl->loop);
    return impl->loop != nullptr && impl->setRate(nodes, hz);
}

std::vector<StandaloneNode> PipeWireGraph::standaloneNodes()
{
    LoopLock l(impl->loop);
    return impl->loop != nullptr ? impl->standaloneNodes() : std::vector<StandaloneNode> {};
}

} // namespace q480::platform::linux_audio
