#pragma once

#include <juce_core/juce_core.h>

/** Why a connection to the privileged helper ended. */
enum HelperConnectionError
{
    serviceInvalidated = 0,      ///< nothing serves the helper's socket (missing, refused, or the helper died)
    connectionInterrupted = 1,   ///< an established connection ended
    connectionCreationFailed = 2 ///< no connection could be created at all
};

/** The log text of a connection error ("unknown error" for values outside the enumeration). */
juce::String getHelperConnectionErrorText (HelperConnectionError error);
