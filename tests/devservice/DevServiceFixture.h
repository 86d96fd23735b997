#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "devservice/DevService.h"

#include <cstdlib>

/** What one HTTP exchange gave back to JUCE's client. */
struct HttpReply
{
    bool opened = false; /**< a stream was obtained */
    int status = 0;
    juce::StringPairArray headers;
    juce::MemoryBlock data;

    juce::String text() const { return data.toString(); }
    std::unique_ptr<juce::XmlElement> xml() const { return juce::XmlDocument::parse (text()); }
};

/** GETs (or POSTs, with the URL's parameters as the form body) through juce::URL. */
HttpReply fetch (const juce::URL& url, bool post = false, int redirectsToFollow = 5);

/** Sends a raw request and returns every byte the server wrote back before closing. */
juce::MemoryBlock rawBytes (int port, const juce::String& request);

/** rawBytes as text, for replies that are text. */
juce::String rawExchange (int port, const juce::String& request);

/** A new folder in the temporary folder whose name starts with `prefix`, made atomically, so
    that test processes side by side never share one; an empty file when none could be made.
*/
juce::File makeUniqueTemporaryFolder (const juce::String& prefix);

/**
    Starts the simulator on a free loopback port with the demo data set and a temporary
    packages folder holding a public and a private package.
*/
class DevServiceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::URL serviceUrl (const juce::String& name) const;
    juce::URL siteUrl (const juce::String& path) const;

    /** Signs in through get-session-cookie.php and returns the cookie (empty on failure). */
    juce::String signIn (const juce::String& email, const juce::String& password) const;

    juce::URL catalogueUrl (const juce::String& email, const juce::String& cookie) const;

    static juce::File demoData();

    juce::File packages;
    juce::MemoryBlock publicPackage, privatePackage;
    std::unique_ptr<devservice::DevService> service;

    static constexpr const char* demoEmail = "demo@tarvex.test";
    static constexpr const char* demoPassword = "tarvex-demo";
    static constexpr const char* betaEmail = "beta@tarvex.test";
    static constexpr const char* betaPassword = "tarvex-beta";
};
