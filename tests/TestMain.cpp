#include <JuceHeader.h>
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
} // namespace

int main (int argc, char** argv)
{
    // A web view runs its browser in a process started from this executable, as in the
    // application; forking this many-threaded test process instead can deadlock the child.
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce::juce_gtkWebkitMain (argc, (const char**) argv);

    // Makes JUCE treat the tests as the standalone program they stand in for.
    juce::JUCEApplicationBase::createInstance = &noApplication;

    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
