# SPDX-License-Identifier: GPL-3.0-or-later
# JUCE 7.0.5's image cache checks its pictures every 2 s for as long as it
# holds any, to drop those nobody else holds after 5 s unused. A picture that
# is held (the panel's pictures, the status item's icon) can never be dropped,
# so a cache holding only such pictures woke the timer thread and the message
# thread every 2 s for good. The patched cache stops checking when every
# picture it holds is also held elsewhere, and checks again from the next use
# of the cache (a fetch or an addition): a picture let go meanwhile is then
# dropped by the first check after that use (2 s) or 5 s after its own last
# use, whichever is later, instead of 5 s after it was let go.
# The program uses the cache at every resize, which is also what lets its
# pictures go.
#
# Uses q480_patch_file from gui_basics_patch.cmake (included first).
get_target_property(q480_graphics_cpp juce_graphics INTERFACE_SOURCES)
get_filename_component(q480_module_dir "${q480_graphics_cpp}" DIRECTORY)
set(q480_patched_dir "${CMAKE_BINARY_DIR}/juce-patched/juce_graphics")
file(COPY "${q480_module_dir}/" DESTINATION "${q480_patched_dir}"
    PATTERN "juce_ImageCache.cpp" EXCLUDE)

q480_patch_file(images/juce_ImageCache.cpp
[=[    Image getFromHashCode (const int64 hashCode) noexcept
    {
        const ScopedLock sl (lock);

        for (auto& item : images)
        {
            if (item.hashCode == hashCode)
            {
                item.lastUseTime = Time::getApproximateMillisecondCounter();
                return item.image;
            }
        }

        return {};
     }]=]
[=[    Image getFromHashCode (const int64 hashCode) noexcept
    {
        Image found;

        {
            const ScopedLock sl (lock);

            for (auto& item : images)
            {
                if (item.hashCode == hashCode)
                {
                    item.lastUseTime = Time::getApproximateMillisecondCounter();
                    found = item.image;
                    break;
                }
            }
        }

        // q480: a use of the cache resumes the checks (outside the lock, as
        // addImageToCache starts them).
        if (found.isValid() && ! isTimerRunning())
            startTimer (2000);

        return found;
     }]=]
[=[        for (int i = images.size(); --i >= 0;)
        {
            auto& item = images.getReference(i);

            if (item.image.getReferenceCount() <= 1)
            {
                if (now > item.lastUseTime + cacheTimeout || now < item.lastUseTime - 1000)
                    images.remove (i);
            }
            else
            {
                item.lastUseTime = now; // multiply-referenced, so this image is still in use.
            }
        }

        if (images.isEmpty())
            stopTimer();]=]
[=[        bool anyToDrop = false; // q480

        for (int i = images.size(); --i >= 0;)
        {
            auto& item = images.getReference(i);

            if (item.image.getReferenceCount() <= 1)
            {
                if (now > item.lastUseTime + cacheTimeout || now < item.lastUseTime - 1000)
                    images.remove (i);
                else
                    anyToDrop = true;
            }
            else
            {
                item.lastUseTime = now; // multiply-referenced, so this image is still in use.
            }
        }

        // q480: nothing left that a later check could drop.
        if (! anyToDrop)
            stopTimer();]=]
)

set_target_properties(juce_graphics PROPERTIES INTERFACE_SOURCES "${q480_patched_dir}/juce_graphics.cpp")
