#include "platform/DisplayEventWatch.h"

#include <JuceHeader.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace juce
{
extern int juce_gtkWebkitMain (int argc, const char* argv[]);
}

namespace
{
juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

/** CTest hands a test that asked for a display the one it allocated ("id:91,slots:1" names
    display :91); the test then has that X server to itself, keyboard focus included.
*/
void takeTheDisplayCTestAllocated()
{
    const auto allocated = juce::SystemStats::getEnvironmentVariable ("CTEST_RESOURCE_GROUP_0_DISPLAYS", {});

    for (auto& field : juce::StringArray::fromTokens (allocated, ",", {}))
        if (field.startsWith ("id:") && field.length() > 3 && field.substring (3).containsOnly ("0123456789"))
            (void) ::setenv ("DISPLAY", (":" + field.substring (3)).toRawUTF8(), 1);
}
} // namespace

int main (int argc, char** argv)
{
    // A web view runs its browser in a process started from this executable, as in the
    // application; forking this many-threaded test process instead can deadlock the child.
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce::juce_gtkWebkitMain (argc, (const char**) argv);

    // Makes JUCE treat the tests as the standalone program they stand in for.
    juce::JUCEApplicationBase::createInstance = &noApplication;

    takeTheDisplayCTestAllocated();
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    // The windows of the tests wait for replies all the time (whether they have the focus, say):
    // events read along with those replies are handled as in the application.
    auto watch = std::make_unique<platform::DisplayEventWatch>();
    const auto result = RUN_ALL_TESTS();
    watch.reset();
    return result;
}
