/*
 * Reads the fixtures of a data folder and renders per-account replies from them. load fills the
 * public fields from service.json and accounts.json, and keeps the catalogue and the beta list as
 * private templates. renderCatalogue writes each item's "owned" flag for the account and then
 * swaps every "{{SERVER}}" for the origin. renderBetaProducts re-parses the stored beta JSON, sets
 * "user_id" and empties "products" for accounts that are not beta testers. Both render methods
 * rely on an earlier successful load, because until then the templates are empty.
 */
#include "Fixtures.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace devservice
{

namespace
{
    // Opens in binary mode so the bytes reach the caller unchanged; on failure the error names the
    // path that could not be opened.
    bool readFile (const std::string& path, std::string& content, std::string& error)
    {
        std::ifstream stream (path, std::ios::binary);

        if (!stream)
        {
            error = "cannot read " + path;
            return false;
        }

        std::ostringstream buffer;
        buffer << stream.rdbuf();
        content = buffer.str();
        return true;
    }

    bool readJson (const std::string& path, nlohmann::ordered_json& json, std::string& error)
    {
        std::string text;

        if (!readFile (path, text, error))
            return false;

        // Parsing with exceptions off yields a discarded value on bad text instead of throwing, so
        // malformed JSON and a valid non-object both end up as the same error.
        json = nlohmann::ordered_json::parse (text, nullptr, false);

        if (json.is_discarded() || !json.is_object())
        {
            error = path + " is not a JSON object";
            return false;
        }

        return true;
    }

    // A missing or non-object agreement gives version 0 and an empty url; a key that is present
    // with the wrong type throws a json exception, which load's try block catches.
    AgreementInfo readAgreement (const nlohmann::ordered_json& json)
    {
        AgreementInfo info;

        if (json.is_object())
        {
            info.version = json.value ("version", 0);
            info.url = json.value ("url", std::string());
        }

        return info;
    }

    /** Adds the account's "owned" flag after each item's "id", replacing any "owned"
        element already in the template.
    */
    std::string addOwnedFlags (const std::string& catalogue, const Account& account)
    {
        // Copies the text between items verbatim and rebuilds each item, from "<item>" up to just
        // before "</item>", before appending it.
        std::string result;
        size_t position = 0;

        for (;;)
        {
            const auto itemStart = catalogue.find ("<item>", position);
            const auto itemEnd =
                itemStart == std::string::npos ? std::string::npos : catalogue.find ("</item>", itemStart);

            // Stops at the first "<item>" that has no later "</item>"; that item and everything
            // after it are copied unchanged further down.
            if (itemEnd == std::string::npos)
                break;

            std::string item = catalogue.substr (itemStart, itemEnd - itemStart);

            // Searches again from the start after each erase, because erasing shifts positions; an
            // "<owned>" without a closing tag ends the loop and stays in place.
            for (auto owned = item.find ("<owned>"); owned != std::string::npos; owned = item.find ("<owned>"))
            {
                const auto ownedEnd = item.find ("</owned>", owned);

                if (ownedEnd == std::string::npos)
                    break;

                // When only blanks precede "<owned>" on its line, the cut starts at the newline so
                // the whole line goes; 8 is the length of "</owned>".
                auto lineStart = item.rfind ('\n', owned);
                const bool blankBefore =
                    lineStart != std::string::npos && item.find_first_not_of (" \t", lineStart + 1) == owned;
                const auto cutFrom = blankBefore ? lineStart : owned;
                item.erase (cutFrom, ownedEnd + 8 - cutFrom);
            }

            // Only the first "<id>" counts, and an item without one gets no flag. The indent is
            // the text between the preceding newline and "<id>", so "\n  <id>p1</id>" becomes "\n
            // <id>p1</id>\n  <owned>1</owned>" for an owner; 5 is the length of "</id>".
            const auto idStart = item.find ("<id>");
            const auto idEnd = idStart == std::string::npos ? std::string::npos : item.find ("</id>", idStart);

            if (idEnd != std::string::npos)
            {
                const auto id = item.substr (idStart + 4, idEnd - idStart - 4);
                const auto lineStart = item.rfind ('\n', idStart);
                const auto indent = lineStart == std::string::npos
                                        ? std::string()
                                        : item.substr (lineStart + 1, idStart - lineStart - 1);
                const auto flag =
                    std::string ("\n") + indent + "<owned>" + (account.owns (id) ? "1" : "0") + "</owned>";
                item.insert (idEnd + 5, flag);
            }

            result += catalogue.substr (position, itemStart - position);
            result += item;
            // Leaves position at "</item>", so the closing tag is copied with the next gap or with
            // the tail.
            position = itemEnd;
        }

        result += catalogue.substr (position);
        return result;
    }
} // namespace

std::string toLowerAscii (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(),
                    [] (char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; });

    return text;
}

bool Account::owns (const std::string& productId) const
{
    return std::find (ownedProductIds.begin(), ownedProductIds.end(), productId) != ownedProductIds.end();
}

bool Fixtures::load (const std::string& folder, std::string& error)
{
    // Set before anything is read, so it holds the folder even when load fails.
    dataFolder = folder;

    nlohmann::ordered_json service, accountList, beta;

    // Short-circuits at the first failure, so error keeps that file's message.
    if (!readJson (folder + "/service.json", service, error) ||
        !readJson (folder + "/accounts.json", accountList, error) ||
        !readJson (folder + "/beta-products.json", beta, error) ||
        !readFile (folder + "/catalogue.xml", catalogueTemplate, error))
        return false;

    // at() and get() throw when a required key is missing or has the wrong type; the catch turns
    // this into an error message naming the folder.
    try
    {
        basePath = service.value ("base_path", std::string ("/keld/"));
        minimumApiVersion = service.value ("min_downloader_version", 1);
        versionMessage = service.value ("version_message", std::string());
        versionUrl = service.value ("version_url", std::string());
        displayMessage = service.value ("display_message", std::string());
        eula = readAgreement (service.value ("eula", nlohmann::ordered_json()));
        nda = readAgreement (service.value ("nda", nlohmann::ordered_json()));
        browserLoginEmail = service.value ("browser_login_email", std::string());

        accounts.clear();

        // Every entry needs "email" and "password"; the other keys have defaults.
        for (const auto& entry : accountList.at ("accounts"))
        {
            Account account;
            account.email = entry.at ("email").get<std::string>();
            account.password = entry.at ("password").get<std::string>();
            account.ownedProductIds = entry.value ("owned", std::vector<std::string>());
            account.betaTester = entry.value ("beta_tester", false);
            account.userId = entry.value ("user_id", 0);
            account.subscribed = entry.value ("subscribed", false);
            accounts.push_back (std::move (account));
        }

        // Stored as a two-space-indented dump; ordered_json keeps the fixture's key order in every
        // reply.
        if (!beta.contains ("products") || !beta["products"].is_object())
        {
            error = folder + "/beta-products.json has no \"products\" object";
            return false;
        }

        betaProductsTemplate = beta.dump (2);
    }
    catch (const nlohmann::json::exception& e)
    {
        error = "bad fixture in " + folder + ": " + e.what();
        return false;
    }

    // At least one account is required, because the demo account and the default browserLoginEmail
    // are both taken from the first one.
    if (accounts.empty())
    {
        error = folder + "/accounts.json lists no account";
        return false;
    }

    // Normalises the base path so it starts and ends with "/": "keld" becomes "/keld/". An empty
    // path becomes "/", so back() is never called on an empty string.
    if (basePath.empty() || basePath.front() != '/')
        basePath = "/" + basePath;

    if (basePath.back() != '/')
        basePath += "/";

    if (browserLoginEmail.empty())
        browserLoginEmail = accounts.front().email;

    return true;
}

const Account* Fixtures::findAccount (const std::string& email) const
{
    // Linear search on lower-cased addresses; when two accounts differ only in case, the first one
    // listed wins.
    const auto wanted = toLowerAscii (email);

    for (const auto& account : accounts)
        if (toLowerAscii (account.email) == wanted)
            return &account;

    return nullptr;
}

std::string Fixtures::renderCatalogue (const Account& account, const std::string& origin) const
{
    return substituteServer (addOwnedFlags (catalogueTemplate, account), origin);
}

std::string Fixtures::renderBetaProducts (const Account& account, const std::string& origin) const
{
    // Re-parsed on each call, so every reply starts from a fresh copy of the template; "user_id"
    // is added or overwritten.
    auto reply = nlohmann::ordered_json::parse (betaProductsTemplate);
    reply["user_id"] = account.userId;

    // Non-testers keep every other key but get an empty "products" object.
    if (!account.betaTester)
        reply["products"] = nlohmann::ordered_json::object();

    return substituteServer (reply.dump (2), origin);
}

std::string Fixtures::substituteServer (std::string text, const std::string& origin)
{
    static const std::string placeholder = "{{SERVER}}";

    // The search resumes after the inserted origin, so an origin that contains the placeholder
    // cannot loop forever.
    for (auto position = text.find (placeholder); position != std::string::npos;
         position = text.find (placeholder, position + origin.size()))
        text.replace (position, placeholder.size(), origin);

    return text;
}

} // namespace devservice
