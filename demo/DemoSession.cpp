// SPDX-License-Identifier: GPL-3.0-or-later
#include "DemoSession.h"

#include "VirtualQ480Rig.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

bool exists(const std::string& path)
{
    struct stat st
    {};
    return ::stat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0755);
}

// Polls `done` every 20 ms until it holds or `limit` has passed.
template <typename F>
bool pollFor(std::chrono::milliseconds limit, F done)
{
    const auto end = Clock::now() + limit;
    while (!done())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool onPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string p = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size())
    {
        const size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

const char* pipewireConf = R"(# The demo's private PipeWire, with its stock clock settings (allowed rates
# [ 48000 ]): two ALSA nodes on alsa-lib's null PCM stand for the virtual
# Q480's sound card and claim its card number; "Demo Speakers", fed by "Demo
# Player", is another device of the machine that keeps its own rate.
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    log.level = 1
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    api.alsa.*      = alsa/libspa-alsa
    audiotestsrc    = audiotestsrc/libspa-audiotestsrc
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
@NODES@    { factory = adapter
      args = {
          factory.name = support.null-audio-sink
          node.name = "demo-speakers"
          node.description = "Demo Speakers"
          media.class = Audio/Sink
          node.driver = true
          audio.position = [ FL FR ]
          adapter.auto-port-config = { mode = dsp monitor = false position = preserve }
      }
    }
    { factory = adapter
      args = {
          factory.name = audiotestsrc
          node.name = "demo-player"
          node.description = "Demo Tone"
          media.class = Stream/Output/Audio
          node.autoconnect = false
          audio.position = [ FL FR ]
          adapter.auto-port-config = { mode = dsp monitor = false control = false position = preserve }
      }
    }
]
)";

// A private session bus for WirePlumber (it will not start without one).
const char* busConf = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>@ADDRESS@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

std::string node(const char* name, const char* factory, const char* mediaClass)
{
    return std::string("    { factory = adapter\n      args = {\n")
           + "          factory.name = " + factory + "\n"
           + "          node.name = \"" + name + "\"\n"
           + "          node.description = \"" + VirtualQ480Rig::soundCardName + "\"\n"
           + "          node.nick = \"" + VirtualQ480Rig::soundCardName + "\"\n"
           + "          node.vendor = \"Maravell\"\n          device.vendor.name = \"Maravell\"\n"
           + "          api.alsa.path = \"null\"\n"
           + "          api.alsa.card = " + std::to_string(VirtualQ480Rig::soundCardNumber) + "\n"
           + "          media.class = " + mediaClass + "\n"
           + "          node.driver = true\n          audio.channels = 2\n          audio.position = \"FL,FR\"\n"
           + "          adapter.auto-port-config = { mode = dsp monitor = false control = false position = preserve }\n"
           + "      }\n      flags = [ nofail ]\n    }\n";
}

// Runs a short command to its end; true when it succeeded.
template <typename Spawn>
bool runToEnd(Spawn spawnIt)
{
    const pid_t p = spawnIt();
    int status = 0;
    return p != 0 && ::waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace

DemoSession::DemoSession(const std::string& runtimeParent, const std::string& configHome)
    : runtime(runtimeParent + "/runtime"), config(configHome)
{
    ::mkdir(runtime.c_str(), 0700);
    ::chmod(runtime.c_str(), 0700);
    makeDirs(config);
}

DemoSession::~DemoSession()
{
    stop();
}

std::string DemoSession::settingsFile() const
{
    return config + "/Q480 Control Panel/Q480 Control Panel.settings";
}

pid_t DemoSession::spawn(const std::vector<std::string>& args, bool withPreload,
                         const std::vector<std::string>& extraEnv) const
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string kv = *e;
        const std::string key = kv.substr(0, kv.find('='));
        if (key == "XDG_CONFIG_HOME" || key == "XDG_RUNTIME_DIR" || key == "XDG_CACHE_HOME" || key == "PIPEWIRE_RUNTIME_DIR"
            || (key == "LD_PRELOAD" && !withPreload) || (key == "UMOCKDEV_DIR" && !withPreload))
            continue;
        env.push_back(kv);
    }
    env.push_back("XDG_CONFIG_HOME=" + config);
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    // The single-instance guard also locks in the cache folder: a private
    // one keeps the demo's panel apart from the user's own panel.
    env.push_back("XDG_CACHE_HOME=" + runtime);
    env.push_back("PIPEWIRE_RUNTIME_DIR=" + runtime);
    for (auto& kv : extraEnv)
        env.push_back(kv);
    std::vector<char*> envp, argv;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    for (auto& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // The program's path, found before the fork (the child may only make
    // async-signal-safe calls).
    std::string program = a[0];
    if (program.find('/') == std::string::npos)
    {
        const char* path = std::getenv("PATH");
        std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
        for (size_t start = 0; start <= dirs.size();)
        {
            const size_t end = std::min(dirs.find(':', start), dirs.size());
            const std::string candidate = dirs.substr(start, end - start) + "/" + a[0];
            if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            {
                program = candidate;
                break;
            }
            start = end + 1;
        }
    }
    // Each child leads its own process group, so that the lifeline can stop
    // it with whatever it started; and it is sent SIGTERM should the demo end
    // before it has told the lifeline about it (killed right after the
    // spawn). A demo that is already gone when the child gets there: it ends.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid > 0)
        ::setpgid(pid, pid); // also from here: the group exists before anyone signals it
    return pid > 0 ? pid : 0;
}

namespace
{
// The lifeline: reads lines until end of file, which comes when the demo has
// gone (its write end closes with it). "done" means a clean end: nothing to
// do. Otherwise it stops the recorded process groups (SIGTERM, SIGKILL after
// 5 s) and removes the folder.
const char* lifelineScript = R"(groups=""
folder=""
while IFS= read -r line; do
  case $line in
    "group "*) groups="$groups ${line#group }" ;;
    "ended "*) groups=$(printf '%s\n' $groups | grep -vx -- "${line#ended }" | tr '\n' ' ') ;;
    "folder "*) folder=${line#folder } ;;
    done) exit 0 ;;
  esac
done
for g in $groups; do kill -TERM "-$g" 2>/dev/null; done
for _ in $(seq 50); do
  alive=""
  for g in $groups; do kill -0 "-$g" 2>/dev/null && alive=1; done
  [ -z "$alive" ] && break
  sleep 0.1
done
for g in $groups; do kill -KILL "-$g" 2>/dev/null; done
[ -n "$folder" ] && rm -rf -- "$folder"
exit 0
)";
} // namespace

bool DemoSession::startLifeline(const std::string& folder)
{
    if (lifeline != 0)
        return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // Its own session: a terminal's Ctrl+C or a kill of the demo's group
    // leaves it running to clean up.
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = { "/bin/sh", "-c", lifelineScript, "q480-demo-lifeline", nullptr };
    const int failed = ::posix_spawn(&lifeline, "/bin/sh", &actions, &attr, const_cast<char**>(argv), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (failed != 0)
    {
        ::close(fds[1]);
        lifeline = 0;
        return false;
    }
    lifelineFd = fds[1];
    ::signal(SIGPIPE, SIG_IGN); // a lifeline that died must not take the demo along
    tellLifeline("folder " + folder);
    return true;
}

void DemoSession::tellLifeline(const std::string& line) const
{
    if (lifelineFd < 0)
        return;
    const std::string text = line + "\n";
    (void) !::write(lifelineFd, text.data(), text.size());
}

bool DemoSession::startPipeWire()
{
    if (pipewire != 0)
        return true;
    if (!onPath("pipewire"))
    {
        std::fprintf(stderr, "q480-demo: pipewire is not installed; the sample rate cannot be changed\n");
        return false;
    }
    std::string conf = pipewireConf;
    conf.replace(conf.find("@NODES@"), 7,
                 node(captureNode, "api.alsa.pcm.source", "Audio/Source")
                     + node(playbackNode, "api.alsa.pcm.sink", "Audio/Sink"));
    const std::string confPath = runtime + "/q480-demo-pipewire.conf";
    std::ofstream(confPath) << conf;
    pipewire = spawn({ "pipewire", "-c", confPath }, false);
    if (pipewire != 0)
        tellLifeline("group " + std::to_string(pipewire));
    if (pipewire == 0 || !pollFor(std::chrono::seconds(10), [this] { return exists(runtime + "/pipewire-0"); }))
    {
        std::fprintf(stderr, "q480-demo: the private PipeWire did not start\n");
        stopChild(pipewire);
        return false;
    }
    startWirePlumber();
    // Nodes run (and report their rate) only while linked.
    for (const char* ch : { "FL", "FR" })
    {
        const std::string c = ch;
        for (auto& [from, to] : { std::pair<std::string, std::string>(std::string(captureNode) + ":capture_" + c,
                                                                      std::string(playbackNode) + ":playback_" + c),
                                  std::pair<std::string, std::string>("demo-player:capture_" + c, std::string(otherNode) + ":playback_" + c) })
        {
            // Asked again until the ports exist (they appear as the nodes
            // start); only the last answer counts, so pw-link's complaints
            // about ports not there yet are kept off the terminal.
            const auto link = [&] {
                return runToEnd([&] { return spawn({ "sh", "-c", "exec pw-link \"$0\" \"$1\" 2>/dev/null", from, to }, false); });
            };
            if (!pollFor(std::chrono::seconds(5), link))
                std::fprintf(stderr, "q480-demo: cannot link %s to %s\n", from.c_str(), to.c_str());
        }
    }
    return true;
}

// The session manager of a stock desktop, on a session bus of its own; the
// demo goes on with plain PipeWire where it is not installed.
void DemoSession::startWirePlumber()
{
    if (!onPath("wireplumber") || !onPath("dbus-daemon"))
    {
        std::fprintf(stderr, "q480-demo: wireplumber is not installed; PipeWire runs without a session manager\n");
        return;
    }
    const std::string address = "unix:path=" + runtime + "/demo-bus";
    std::string conf = busConf;
    conf.replace(conf.find("@ADDRESS@"), 9, address);
    const std::string confPath = runtime + "/q480-demo-bus.conf";
    std::ofstream(confPath) << conf;
    bus = spawn({ "dbus-daemon", "--nofork", "--nopidfile", "--nosyslog", "--config-file=" + confPath }, false);
    if (bus != 0)
        tellLifeline("group " + std::to_string(bus));
    if (bus == 0 || !pollFor(std::chrono::seconds(10), [this] { return exists(runtime + "/demo-bus"); }))
    {
        std::fprintf(stderr, "q480-demo: the session bus for WirePlumber did not start\n");
        stopChild(bus);
        return;
    }
    // Its state stays in the runtime folder, never in the user's home.
    wireplumber = spawn({ "wireplumber" }, false,
                        { "DBUS_SESSION_BUS_ADDRESS=" + address, "XDG_STATE_HOME=" + runtime + "/state" });
    if (wireplumber != 0)
        tellLifeline("group " + std::to_string(wireplumber));
    else
        std::fprintf(stderr, "q480-demo: wireplumber did not start\n");
}

bool DemoSession::startPanel(const std::string& exe, bool bringForward, const std::vector<std::string>& arguments)
{
    if (panel != 0)
        return true;
    const std::string socket = runtime + "/Q480 Control Panel.socket";
    std::vector<std::string> command { exe };
    command.insert(command.end(), arguments.begin(), arguments.end());
    panel = spawn(command, true);
    if (panel == 0)
        return false;
    tellLifeline("group " + std::to_string(panel));
    if (!pollFor(std::chrono::seconds(15), [&] { return exists(socket) || !panelRunning(); }) || !panelRunning())
        return false;
    if (bringForward)
        bringPanelForward(exe);
    return true;
}

void DemoSession::bringPanelForward(const std::string& exe)
{
    // A normal start may stay in the background; a second start hands over
    // to the running panel, which comes forward.
    const pid_t second = spawn({ exe }, true);
    if (second != 0)
    {
        int status = 0;
        const bool ended = pollFor(std::chrono::seconds(15), [&] { return ::waitpid(second, &status, WNOHANG) == second; });
        if (!ended)
        {
            pid_t s = second;
            stopChild(s);
        }
    }
}

bool DemoSession::panelRunning()
{
    if (panel == 0)
        return false;
    int status = 0;
    if (::waitpid(panel, &status, WNOHANG) == panel)
    {
        panel = 0;
        return false;
    }
    return true;
}

bool DemoSession::stopChild(pid_t& pid)
{
    if (pid == 0)
        return true;
    ::kill(pid, SIGTERM);
    int status = 0;
    bool ended = pollFor(std::chrono::seconds(5), [&] { return ::waitpid(pid, &status, WNOHANG) != 0; });
    if (!ended)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = 0;
    return ended;
}

void DemoSession::stopPanel()
{
    const pid_t was = panel;
    stopChild(panel);
    if (was != 0)
        tellLifeline("ended " + std::to_string(was));
}

void DemoSession::stop()
{
    stopPanel();
    stopChild(wireplumber);
    stopChild(pipewire);
    stopChild(bus);
    if (lifelineFd >= 0)
    {
        tellLifeline("done");
        ::close(lifelineFd);
        lifelineFd = -1;
        ::waitpid(lifeline, nullptr, 0);
        lifeline = 0;
    }
}
