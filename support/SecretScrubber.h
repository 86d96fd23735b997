#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/** Removes secrets from text that leaves the machine (the support bundle).

    Two kinds are removed, each replaced by "[removed]":
    - the secrets given by name (the session cookie, a password): in every form the application
      or a server writes them, plain, percent-encoded (either case of hex digits, space as "+" or
      "%20"), JSON-escaped and XML-escaped;
    - the value of anything named like a secret (cookie, token, password, passwd, passphrase, pass,
      pwd, secret, session, auth, credential, api key, private key), written as a query parameter
      or form field (also percent-encoded), an attribute, "name = value" or "name: value", or a JSON
      member: a quoted value whole, up to its closing quote; an authorisation scheme (Bearer,
      Basic, Digest, Negotiate) stays and its credentials go; a whole Cookie or Set-Cookie header's
      value; the value of a name="..." val="..." pair whose name is a secret's (JUCE's properties
      files); and any Bearer credentials anywhere.

    Plain functions of their input; callable from any thread. Linear in the text's length.
*/
struct SecretScrubber
{
    static constexpr const char* removed = "[removed]";

    /** `text` without the given secrets (those shorter than 4 characters are ignored, as they
        would match ordinary text) and without the values of anything named like a secret.
    */
    static juce::String scrub (const juce::String& text, const juce::StringArray& secrets);

    /** The forms in which `secret` may be written: plain, percent-encoded, JSON- and XML-escaped. */
    static juce::StringArray formsOf (const juce::String& secret);
};
} // namespace downloader
