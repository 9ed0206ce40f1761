// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualQ480Rig.h"

#include "UsbBed.h"
#include "VirtualQ480Usb.h"
#include "hidUmockdevQ480.h"

#include <umockdev.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Puts a virtual USB device with its HID node and sound card on a umockdev testbed and takes them
// off again. plug() hands the device to the bed and waits; busChanged(), on the bed's bus thread,
// adds the child interfaces and wakes it. Removal runs the other way, children first, from
// unplug() or the departure hook. Both threads share the port, the device and childrenPlugged
// under one non-recursive mutex, so the bed's plug and unplug calls are made without holding it.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    // A failed removal returns non-zero, which ends the walk and leaves the rest in place.
    return ::remove(path);
}

void removeTree(const std::string& dir)
{
    // Contents go before their folder, since remove() takes only an empty one, and symbolic links
    // are removed rather than followed.
    if (!dir.empty())
        ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}
} // namespace

bool VirtualQ480Rig::preloadActive()
{
    return q480dev::UsbBed::preloadActive();
}

bool VirtualQ480Rig::ensureUmockdevPreload(char** argv)
{
    // The re-executed program comes through here again; without this check it would exec itself
    // endlessly.
    if (preloadActive())
        return true;
    const char* pre = std::getenv("LD_PRELOAD");
    std::string v = "libumockdev-preload.so.0";
    // Libraries already preloaded stay, behind umockdev's: "libfoo.so" becomes
    // "libumockdev-preload.so.0:libfoo.so".
    if (pre != nullptr && *pre)
        v += std::string(":") + pre;
    ::setenv("LD_PRELOAD", v.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    // Reached only when execv() failed, as a successful one does not return.
    std::perror("re-exec with the umockdev preload");
    return false;
}

VirtualQ480Rig::VirtualQ480Rig(int major, int minor) : wantMajor(major), wantMinor(minor)
{
    const char* base = std::getenv("TMPDIR");
    // Unset and empty are told apart, so that the variable can be put back exactly as it was.
    hadTmp = base != nullptr;
    if (hadTmp)
        previousTmp = base;
    // The testbed makes its folder under $TMPDIR, so that it goes with ours.
    // GLib reads $TMPDIR once per process and keeps it: a later rig of the
    // same process makes its folder under the first rig's name again.
    static std::string firstFolder;
    // mkdir() succeeds only once the earlier rig has removed its folder. While that rig still
    // lives, this one gets a fresh name below.
    if (!firstFolder.empty() && ::mkdir(firstFolder.c_str(), 0700) == 0)
        tempFolder = firstFolder;
    else
    {
        // An empty TMPDIR counts as /tmp. mkdtemp() writes the final name over the X's, hence the
        // local, writable string.
        std::string templ = std::string(hadTmp && *base ? base : "/tmp") + "/q480-demo-XXXXXX";
        if (char* made = ::mkdtemp(templ.data()))
            tempFolder = made;
        if (firstFolder.empty())
            firstFolder = tempFolder;
    }
    ::setenv("TMPDIR", tempFolder.c_str(), 1);
    bed = std::make_unique<q480dev::UsbBed>();
    if (hadTmp)
        ::setenv("TMPDIR", previousTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    // The model is unplugged before its node is made, so the rig starts with an empty bus;
    // plugChildrenLocked() brings it back.
    hid.setFirmwareVersion(major, minor);
    hid.unplug();
    hidNode = std::make_unique<VirtualQ480HidUmockdev>(bed->testbed(), hid, 0);
    bed->setBusObserver([this](int p, bool arrived) { busChanged(p, arrived); });
    // The interfaces leave before their USB device does (a reset into DFU mode).
    bed->setDepartureHook([this](int p) {
        std::lock_guard<std::mutex> g(lock);
        if (p == port)
            unplugChildrenLocked();
    });
}

VirtualQ480Rig::~VirtualQ480Rig()
{
    // The order matters: unplug while the callbacks still work, then clear them because they
    // capture this. The HID node uses the bed's testbed and goes before it; the folder holding the
    // testbed goes last.
    unplug();
    bed->setBusObserver({});
    bed->setDepartureHook({});
    hidNode.reset();
    bed.reset();
    removeTree(tempFolder);
}

void VirtualQ480Rig::setChangeObserver(std::function<void()> f)
{
    std::lock_guard<std::mutex> g(lock);
    observer = std::move(f);
}

void VirtualQ480Rig::setPlainHidNode(bool plain)
{
    hidNode->setPlainNode(plain);
}

std::string VirtualQ480Rig::hidrawNode() const
{
    return hidNode->hidrawNode();
}

// The caller holds the lock. A second call, or one in DFU mode, does nothing, so busChanged() and
// plug() can both call it.
void VirtualQ480Rig::plugChildrenLocked()
{
    if (childrenPlugged || !usb || usb->inDfuMode())
        return;
    const std::string usbPath = q480dev::UsbBed::syspath(port);
    // The last path component names the interfaces: a path ending in /1-2 gives /1-2/1-2:1.0 for
    // the audio control interface.
    const std::string name = usbPath.substr(usbPath.find_last_of('/') + 1);
    const std::string n = std::to_string(soundCardNumber);
    // The audio control interface names the sound card; its capture and
    // playback PCMs make it an input and an output device. The PCMs get no
    // device nodes: umockdev cannot make the same node again after a replug,
    // and nothing here opens them.
    soundPaths[0] = usbPath + "/" + name + ":1.0";
    soundPaths[1] = soundPaths[0] + "/sound/card" + n;
    soundPaths[2] = soundPaths[1] + "/pcmC" + n + "D0c";
    soundPaths[3] = soundPaths[1] + "/pcmC" + n + "D0p";
    // The record wants paths without the leading "/sys", hence substr(4). Parents stand before
    // their children, and a blank line ends each device. The doubled backslashes leave a literal
    // \n for umockdev to turn into the attribute's newline.
    const std::string record =
        "P: " + soundPaths[0].substr(4) + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
                                          "A: bInterfaceClass=01\\n\nA: bInterfaceSubClass=01\\n\nA: bInterfaceNumber=00\\n\n"
                                          "A: interface="
        + soundCardName + "\\n\n\n"
                          "P: "
        + soundPaths[1].substr(4) + "\nE: SUBSYSTEM=sound\nA: number=" + n + "\\n\nA: id=Q480\\n\n\n"
                                                                             "P: "
        + soundPaths[2].substr(4) + "\nE: SUBSYSTEM=sound\n\n"
                                    "P: "
        + soundPaths[3].substr(4) + "\nE: SUBSYSTEM=sound\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(bed->testbed(), record.c_str(), &error))
    {
        std::fprintf(stderr, "virtual Q480: sound card: %s\n", error != nullptr ? error->message : "?");
        if (error != nullptr)
            g_error_free(error);
    }
    // The version comes from the USB device, so after an update the HID side answers with the new
    // one.
    hid.setFirmwareVersion(usb->firmwareMajor(), usb->firmwareMinor());
    // The model goes live before its node appears, because it refuses output reports while
    // unplugged.
    hid.replug();
    hidNode->setUsbParent(usbPath);
    hidNode->plug();
    childrenPlugged = true;
    childrenChanged.notify_all();
}

void VirtualQ480Rig::unplugChildrenLocked()
{
    // The departure hook, unplug() and busChanged() can all get here for one departure; the first
    // does the work.
    if (!childrenPlugged)
        return;
    childrenPlugged = false;
    childrenChanged.notify_all();
    hid.unplug();
    hidNode->unplug();
    // The remove event is sent while the card is still in the testbed. The loop then goes from the
    // PCMs up to the interface, children before parents.
    umockdev_testbed_uevent(bed->testbed(), soundPaths[1].c_str(), "remove");
    for (int i = 3; i >= 0; --i)
        umockdev_testbed_remove_device(bed->testbed(), soundPaths[i].c_str());
}

void VirtualQ480Rig::busChanged(int p, bool arrived)
{
    std::function<void()> f;
    {
        std::lock_guard<std::mutex> g(lock);
        if (p != port)
            return;
        // Leaving into DFU mode or back: the interfaces follow the device's mode.
        if (arrived)
        {
            // After an update from 1.3 to 1.4 this makes 1.4 the wanted version, so the next
            // plug() finds the same device and replugs it.
            if (usb && !usb->inDfuMode())
            {
                wantMajor = usb->firmwareMajor();
                wantMinor = usb->firmwareMinor();
            }
            plugChildrenLocked();
        }
        else
            unplugChildrenLocked();
        // Copied under the lock but called after its release, so the observer may call methods
        // such as isPlugged() that take the lock.
        f = observer;
    }
    if (f)
        f();
}

bool VirtualQ480Rig::plug()
{
    if (isPlugged())
        return true;
    // The same device object returns to its old port only if it is in run-time mode with the
    // wanted version. Otherwise a new one is built.
    const bool sameDevice = usb && !usb->inDfuMode() && usb->firmwareMajor() == wantMajor && usb->firmwareMinor() == wantMinor;
    if (sameDevice)
        bed->replug(port);
    else
    {
        q480dev::VirtualQ480Usb::Options o;
        o.major = std::uint8_t(wantMajor);
        o.minor = std::uint8_t(wantMinor);
        std::function<void(int)> blocks;
        q480dev::VirtualQ480Usb::Faults faults;
        {
            std::lock_guard<std::mutex> g(lock);
            faults.unplugAtBlock = unplugAtBlock;
            blocks = blockObserver;
        }
        auto fresh = std::make_shared<q480dev::VirtualQ480Usb>(o);
        fresh->setFaults(faults);
        fresh->setBlockObserver(blocks);
        {
            // Device and expected port are set before the bed gets the device: the arrival may
            // reach busChanged() before plug() returns, and it ignores other ports.
            std::lock_guard<std::mutex> g(lock);
            usb = fresh;
            // The next port: the bed numbers ports in the order devices are added.
            port = port + 1;
        }
        const int got = bed->plug(fresh);
        std::lock_guard<std::mutex> g(lock);
        // With a wrong guess busChanged() dropped the arrival, so the children are added here
        // under the real port.
        if (got != port)
        {
            port = got;
            plugChildrenLocked();
        }
    }
    // The interfaces are added on the bus thread right after the arrival.
    std::unique_lock<std::mutex> g(lock);
    // The wait releases the lock for the bus thread and returns at once if the children are
    // already there. After five seconds without them the result is false.
    return childrenChanged.wait_for(g, std::chrono::seconds(5), [this] { return childrenPlugged; });
}

void VirtualQ480Rig::unplug()
{
    int p;
    {
        std::lock_guard<std::mutex> g(lock);
        if (port == 0 || !bed->isPlugged(port))
            return;
        // The children go first, under the lock; the bed is called after its release, since the
        // departure hook takes the same lock.
        unplugChildrenLocked();
        p = port;
    }
    bed->unplug(p);
}

bool VirtualQ480Rig::isPlugged() const
{
    std::lock_guard<std::mutex> g(lock);
    // Port 0 means that nothing has been plugged yet.
    return port != 0 && bed->isPlugged(port);
}

void VirtualQ480Rig::setFirmwareVersion(int major, int minor)
{
    std::lock_guard<std::mutex> g(lock);
    wantMajor = major;
    wantMinor = minor;
}

int VirtualQ480Rig::firmwareMajor() const
{
    std::lock_guard<std::mutex> g(lock);
    return usb && bed->isPlugged(port) ? usb->firmwareMajor() : wantMajor;
}

int VirtualQ480Rig::firmwareMinor() const
{
    std::lock_guard<std::mutex> g(lock);
    return usb && bed->isPlugged(port) ? usb->firmwareMinor() : wantMinor;
}

bool VirtualQ480Rig::inDfuMode() const
{
    std::lock_guard<std::mutex> g(lock);
    return usb && usb->inDfuMode();
}

int VirtualQ480Rig::nextPlugMajor() const
{
    std::lock_guard<std::mutex> g(lock);
    return wantMajor;
}

int VirtualQ480Rig::nextPlugMinor() const
{
    std::lock_guard<std::mutex> g(lock);
    return wantMinor;
}

void VirtualQ480Rig::setUnplugAtBlock(int block)
{
    std::lock_guard<std::mutex> g(lock);
    unplugAtBlock = block;
}

void VirtualQ480Rig::setBlockObserver(std::function<void(int)> f)
{
    std::shared_ptr<q480dev::VirtualQ480Usb> now;
    {
        std::lock_guard<std::mutex> g(lock);
        // Kept for devices built later; the present device gets it too, outside the lock.
        blockObserver = f;
        now = usb;
    }
    if (now)
        now->setBlockObserver(std::move(f));
}
