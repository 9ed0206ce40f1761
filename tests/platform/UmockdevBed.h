// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A umockdev testbed for one test, kept in a temporary folder that is removed
// afterwards. The test program must run under the umockdev preload (the ctest
// command does that through under-umockdev.sh).
#include <juce_core/juce_core.h>
#include <gtest/gtest.h>
#include <umockdev.h>
#include "UeventSender.h"

#include <cstdlib>
#include "ScopedEnv.h"
#include "TempFolder.h"

class UmockdevBed
{
public:
    UmockdevBed()
    {
        folder.createDirectory();
        q480dev::uevents::requireInterposed();
        bed = umockdev_testbed_new();
    }

    ~UmockdevBed()
    {
        g_object_unref(bed);
        folder.deleteRecursively();
    }

    static bool preloaded()
    {
        auto* preload = std::getenv("LD_PRELOAD");
        return preload != nullptr && juce::String(preload).contains("umockdev-preload");
    }

    /** Adds the devices of a umockdev record; false on a malformed record. */
    bool add(const char* record)
    {
        GError* error = nullptr;
        bool ok = umockdev_testbed_add_from_string(bed, record, &error);
        if (error != nullptr)
        {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        return ok;
    }

    /** Unplugs: a "remove" uevent, then the device goes. */
    void remove(const char* sysfsPath)
    {
        umockdev_testbed_uevent(bed, sysfsPath, "remove");
        umockdev_testbed_remove_device(bed, sysfsPath);
    }

    UMockdevTestbed* get() const { return bed; }

private:
    juce::File folder = q480test::makeTempFolder("q480-umockdev");
    const ScopedEnv tmp { "TMPDIR", folder.getFullPathName() }; // where the testbed lives
    UMockdevTestbed* bed = nullptr;
};
