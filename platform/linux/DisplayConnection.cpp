/*
 * Tells whether an X11 display can be reached before any window is made, by loading libX11 at run
 * time and opening and closing one connection to the display that DISPLAY names. describeProblem
 * repeats the cheap checks in the same order to say which one stands in the way.
 */
#include "platform/DisplayConnection.h"

#include <dlfcn.h>

namespace platform
{
namespace
{
    // libX11 is opened at run time, as the framework opens it, so that nothing of it is needed
    // before a window is.
    struct X11Library
    {
        X11Library() : handle (dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL)) {}
        ~X11Library()
        {
            if (handle != nullptr)
                dlclose (handle);
        }

        X11Library (const X11Library&) = delete;
        X11Library& operator= (const X11Library&) = delete;

        template<typename Function>
        Function find (const char* name) const
        {
            // Without the library every symbol looks missing, so callers need only compare with
            // nullptr.
            return handle != nullptr ? reinterpret_cast<Function> (dlsym (handle, name)) : nullptr;
        }

        void* handle;
    };

    juce::String displayName()
    {
        const auto* name = std::getenv ("DISPLAY");
        return name != nullptr ? juce::String (name) : juce::String();
    }
} // namespace

bool DisplayConnection::isAvailable()
{
    if (displayName().isEmpty())
        return false;

    const X11Library x11;
    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    const auto open = x11.find<OpenDisplay> ("XOpenDisplay");
    const auto close = x11.find<CloseDisplay> ("XCloseDisplay");

    if (open == nullptr || close == nullptr)
        return false;

    // A null name makes XOpenDisplay use DISPLAY, the value checked above.
    auto* display = open (nullptr);

    if (display == nullptr)
        return false;

    (void) close (display);
    return true;
}

juce::String DisplayConnection::describeProblem()
{
    const auto name = displayName();

    if (name.isEmpty())
        return "DISPLAY is not set";

    // A temporary loads and unloads the library only to see whether it can be found; when it can,
    // the display itself is blamed.
    if (X11Library().handle == nullptr)
        return "the X11 library (libX11.so.6) could not be loaded";

    return "the display \"" + name + "\" did not answer";
}
} // namespace platform
