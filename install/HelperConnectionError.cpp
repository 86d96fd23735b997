/*
 * Maps each helper connection error to the text written in log lines; a value outside the
 * enumeration falls through to a generic text.
 */
#include "install/HelperConnectionError.h"

juce::String getHelperConnectionErrorText (HelperConnectionError error)
{
    switch (error)
    {
        case serviceInvalidated:
            return "XPC service invalidated (crashed or unloaded)";
        case connectionInterrupted:
            return "XPC connection interrupted";
        case connectionCreationFailed:
            return "XPC connection creation failed";
    }

    return "unknown error";
}
