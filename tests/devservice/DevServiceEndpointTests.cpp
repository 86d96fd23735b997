// Each endpoint family of the simulator, asked through JUCE's HTTP client the way the
// application asks it.

#include "DevServiceFixture.h"
#include "platform/InstallLocations.h"

#include <set>

namespace
{
// Returns the first child element with that tag, or nullptr when there is none. Callers that
// dereference the result without a check depend on the service sending that element.
juce::XmlElement* child (juce::XmlElement& parent, const char* name)
{
    return parent.getChildByName (name);
}

// Gives the part after the last "/", for example "a/b/c.pkg" gives "c.pkg". It is used to compare
// download URLs with the file names in the package manifest.
juce::String fileNameOf (const juce::String& url)
{
    return url.fromLastOccurrenceOf ("/", false, false);
}
} // namespace

TEST_F (DevServiceTest, SessionCookieIsGrantedForTheRightPasswordOnly)
{
    const auto cookie = signIn (demoEmail, demoPassword);
    ASSERT_TRUE (cookie.isNotEmpty());
    // A 200 from the catalogue shows that the cookie opens a session for this same account.
    EXPECT_EQ (fetch (catalogueUrl (demoEmail, cookie)).status, 200);

    // A second sign-in gives a fresh cookie; both stay valid.
    const auto second = signIn ("DEMO@tarvex.test", demoPassword);
    EXPECT_TRUE (second.isNotEmpty());
    EXPECT_NE (second, cookie);
    EXPECT_EQ (fetch (catalogueUrl (demoEmail, cookie)).status, 200);

    struct Case
    {
        const char* email;
        const char* password;
    };
    // The refused cases are the right address with wrong passwords, an unknown address with the
    // right password, and both fields empty. Each must get the same error element, with code and
    // text "credentials", whichever field was wrong.
    const Case refused[] = {
        { demoEmail, "wrong" }, { demoEmail, "TARVEX-DEMO" }, { "nobody@tarvex.test", demoPassword }, { "", "" }
    };

    for (const auto& c : refused)
    {
        // The request is a form POST carrying all three fields, so the credentials are the only
        // thing that can be wrong.
        const auto reply = fetch (serviceUrl ("get-session-cookie.php")
                                      .withParameter ("email", c.email)
                                      .withParameter ("password", c.password)
                                      .withParameter ("mac", "test-device"),
                                  true);
        const auto root = reply.xml();
        ASSERT_NE (root, nullptr) << c.email;
        EXPECT_TRUE (root->hasTagName ("error")) << c.email;
        EXPECT_EQ (root->getStringAttribute ("code"), "credentials");
        EXPECT_EQ (root->getAllSubText(), "credentials");
    }

    // The exchange is a form POST; a GET or a form without its fields is refused.
    EXPECT_EQ (fetch (serviceUrl ("get-session-cookie.php")
                          .withParameter ("email", demoEmail)
                          .withParameter ("password", demoPassword)
                          .withParameter ("mac", "m"))
                   .status,
               405);
    // The same form without "mac" is a bad request (400), which is kept distinct from the 405 for
    // the wrong method.
    EXPECT_EQ (fetch (serviceUrl ("get-session-cookie.php")
                          .withParameter ("email", demoEmail)
                          .withParameter ("password", demoPassword),
                      true)
                   .status,
               400);
}

TEST_F (DevServiceTest, BrowserLoginCompletesOnceTheLoginPageIsOpened)
{
    // The application asks for a token and names the URL scheme the browser is sent back to. The
    // "token" element in the reply carries the token and the login page address.
    const auto created = fetch (serviceUrl ("create-browser-login-token.php")
                                    .withParameter ("mac", "test-device")
                                    .withParameter ("app_name", "Tarvex Software Manager")
                                    .withParameter ("return_url", "tarvexsoftwaremanager://complete"),
                                true);
    const auto tokenElement = created.xml();
    ASSERT_NE (tokenElement, nullptr);
    ASSERT_TRUE (tokenElement->hasTagName ("token"));

    const auto token = tokenElement->getStringAttribute ("token");
    const auto loginPage = tokenElement->getStringAttribute ("url");
    ASSERT_TRUE (token.isNotEmpty());
    // The login page lives under the service's base URL, with the token in its query.
    EXPECT_TRUE (loginPage.startsWith (juce::String (service->getBaseUrl()) + "login?token="));

    // Returns the parsed reply, or nullptr when the body is not XML. The root tag name is the
    // token's state.
    auto check = [this] (const juce::String& t)
    { return fetch (serviceUrl ("check-browser-login-token.php").withParameter ("token", t)).xml(); };

    // Before the page is opened, the state must be neither "complete" nor "expired"; its exact tag
    // is left open.
    auto pending = check (token);
    ASSERT_NE (pending, nullptr);
    EXPECT_FALSE (pending->hasTagName ("complete"));
    EXPECT_FALSE (pending->hasTagName ("expired"));

    // The browser opens the page: it signs in the demo account and sends the browser back
    // to the application's URL scheme.
    const auto page = fetch (juce::URL (loginPage), false, 0);
    EXPECT_EQ (page.status, 302);
    EXPECT_EQ (page.headers["Location"], "tarvexsoftwaremanager://complete");

    // After the page is opened the token is complete. It carries the signed-in address and a
    // session cookie that must open that account's catalogue.
    auto complete = check (token);
    ASSERT_NE (complete, nullptr);
    ASSERT_TRUE (complete->hasTagName ("complete"));
    EXPECT_EQ (complete->getStringAttribute ("email"), demoEmail);
    EXPECT_EQ (fetch (catalogueUrl (demoEmail, complete->getStringAttribute ("cookie"))).status, 200);

    // A completed token is handed out once; unknown tokens and reused pages are expired.
    auto again = check (token);
    ASSERT_NE (again, nullptr);
    EXPECT_TRUE (again->hasTagName ("expired"));

    // A well-formed token that was never issued reads the same as a used one.
    auto unknown = check ("0123456789abcdef");
    ASSERT_NE (unknown, nullptr);
    EXPECT_TRUE (unknown->hasTagName ("expired"));

    // The login page works only once: opening it again after completion gives 404.
    EXPECT_EQ (fetch (juce::URL (loginPage), false, 0).status, 404);
}

TEST_F (DevServiceTest, VersionCheckAcceptsThisApplicationAndCarriesTheDisplayMessage)
{
    // The reply names the minimum version number the service expects (6), with a message and a
    // download URL on the simulator, followed by the display message.
    const auto reply = fetch (serviceUrl ("required-version.php").withParameter ("this_version", "1.4.0"));
    EXPECT_EQ (reply.status, 200);
    const auto root = reply.xml();
    ASSERT_NE (root, nullptr);

    auto* minimum = child (*root, "min_downloader_version");
    ASSERT_NE (minimum, nullptr);
    EXPECT_EQ (minimum->getAllSubText().getIntValue(), 6);
    EXPECT_TRUE (minimum->getStringAttribute ("message").isNotEmpty());
    EXPECT_TRUE (minimum->getStringAttribute ("url").startsWith (service->getOrigin()));

    auto* message = child (*root, "display_message");
    ASSERT_NE (message, nullptr);
    EXPECT_TRUE (message->getAllSubText().isNotEmpty());

    // The display message is live service state, so the next reply carries the new text. The "&"
    // comes back unescaped once the XML is parsed.
    service->setDisplayMessage ("Maintenance tonight & tomorrow");
    const auto changed = fetch (serviceUrl ("required-version.php").withParameter ("this_version", "1.4.0")).xml();
    ASSERT_NE (changed, nullptr);
    ASSERT_NE (child (*changed, "display_message"), nullptr);
    EXPECT_EQ (child (*changed, "display_message")->getAllSubText(), "Maintenance tonight & tomorrow");

    // An empty message removes the display_message element altogether instead of sending it empty.
    service->setDisplayMessage ({});
    const auto none = fetch (serviceUrl ("required-version.php").withParameter ("this_version", "1.4.0")).xml();
    ASSERT_NE (none, nullptr);
    EXPECT_EQ (child (*none, "display_message"), nullptr);
}

TEST_F (DevServiceTest, CatalogueCarriesEachAccountsOwnershipAndPointsAtTheSimulator)
{
    const auto origin = juce::String (service->getOrigin());

    struct Expectation
    {
        const char* email;
        const char* password;
        std::set<juce::String> owned;
    };
    // The demo account owns nine products and the new account owns none. Both must still see the
    // full catalogue, checked by the same loop.
    const Expectation accounts[] = {
        { demoEmail,
          demoPassword,
          { "tvx-ondine", "tvx-tessel", "tvx-corvid", "tvx-halden", "tvx-brisk", "tvx-gauge", "tvx-halden-ir",
            "tvx-wren", "tvx-petrel" } },
        { "new@tarvex.test", "tarvex-new", {} },
    };

    for (const auto& account : accounts)
    {
        const auto cookie = signIn (account.email, account.password);
        const auto reply = fetch (catalogueUrl (account.email, cookie));
        EXPECT_EQ (reply.status, 200);

        const auto root = reply.xml();
        ASSERT_NE (root, nullptr);
        ASSERT_TRUE (root->hasTagName ("catalogue"));
        auto* mac = child (*root, "mac");
        ASSERT_NE (mac, nullptr);

        std::set<juce::String> owned, sections, ids;
        int items = 0, privateItems = 0, publicUnowned = 0, privateUnowned = 0, replacing = 0;

        // Tallies each item's ownership, download kind and replacement link, so the totals can be
        // checked after the loop.
        for (auto* item : mac->getChildWithTagNameIterator ("item"))
        {
            ++items;
            const auto id = child (*item, "id")->getAllSubText();
            ids.insert (id);

            const auto* ownedElement = child (*item, "owned");
            ASSERT_NE (ownedElement, nullptr) << id;
            // Only the text "1" counts as owned; any other text means not owned.
            const bool isOwned = ownedElement->getAllSubText() == "1";

            if (isOwned)
                owned.insert (id);

            // private_download is compared against "yes" without case.
            const bool isPrivate = child (*item, "private_download")->getAllSubText().equalsIgnoreCase ("yes");
            privateItems += isPrivate ? 1 : 0;
            publicUnowned += (!isPrivate && !isOwned) ? 1 : 0;
            privateUnowned += (isPrivate && !isOwned) ? 1 : 0;
            replacing += child (*item, "replaces") != nullptr ? 1 : 0;

            const auto url = child (*item, "url")->getAllSubText();
            // The folder in the download URL must follow private_download: private files sit under
            // /files/private/ and public ones under /files/public/.
            EXPECT_TRUE (url.startsWith (origin + (isPrivate ? "/files/private/" : "/files/public/"))) << url;
            EXPECT_TRUE (fileNameOf (url).endsWithIgnoreCase (".pkg")) << url;

            auto* ui = child (*item, "ui");
            ASSERT_NE (ui, nullptr) << id;
            sections.insert (child (*ui, "section_title")->getAllSubText());
            EXPECT_TRUE (child (*ui, "image")->getAllSubText().startsWith (origin + "/files/images/"));
            // Each listed size is at least 100000.
            EXPECT_GE (child (*ui, "size")->getAllSubText().getLargeIntValue(), 100000);
            EXPECT_NE (child (*item, "install_checks"), nullptr) << id;
        }

        // The owned set must equal the account's expected set exactly, with none missing and none
        // extra.
        EXPECT_EQ (owned, account.owned) << account.email;
        EXPECT_GE (items, 12);
        EXPECT_GE (sections.size(), 3u);
        // Exactly one item in the whole catalogue names a product it replaces.
        EXPECT_EQ (replacing, 1);
        EXPECT_GT (privateItems, 0);

        // Only an account that owns something is required to also see both public and private
        // products it does not own.
        if (!account.owned.empty())
        {
            EXPECT_GT (publicUnowned, 0) << "a demo-only product";
            EXPECT_GT (privateUnowned, 0) << "a shop-only product";
        }

        auto* advert = child (*root, "advert");
        ASSERT_NE (advert, nullptr);
        EXPECT_TRUE (advert->getStringAttribute ("image").startsWith (origin));
        EXPECT_TRUE (advert->getStringAttribute ("url").startsWith (origin));
        // No "{{SERVER}}" marker may remain anywhere in the body.
        EXPECT_FALSE (reply.text().contains ("{{SERVER}}"));
    }

    // Sessions belong to one account: a cookie does not open another account's catalogue.
    const auto demoCookie = signIn (demoEmail, demoPassword);
    // The demo cookie used with the beta address gets 401, as do an invented cookie and an empty
    // one.
    EXPECT_EQ (fetch (catalogueUrl (betaEmail, demoCookie)).status, 401);
    EXPECT_EQ (fetch (catalogueUrl (demoEmail, "not-a-session")).status, 401);
    EXPECT_EQ (fetch (catalogueUrl (demoEmail, "")).status, 401);

    // Closing all sessions voids cookies already handed out. openSession then issues a working
    // cookie directly, without the password exchange.
    service->closeAllSessions();
    EXPECT_EQ (fetch (catalogueUrl (demoEmail, demoCookie)).status, 401);

    const auto opened = service->openSession (demoEmail);
    EXPECT_EQ (fetch (catalogueUrl (demoEmail, opened)).status, 200);
}

/** True for a path that a payload of the maker's may write: inside a plug-in folder, or below the
    maker's own folder in the shared data folder.
*/
static bool isInsideAnInstallFolder (const juce::String& path)
{
    for (const auto& location : platform::InstallLocations::all)
    {
        // systemFolder is given as data and size, so the string is built from both. The trailing
        // "/" keeps a folder from matching a sibling that only shares its prefix, for example
        // "/Lib" against "/Library".
        auto folder = juce::String (location.systemFolder.data(), location.systemFolder.size()) + "/";

        // For these locations a path counts only when it lies below the maker's own subfolder.
        if (location.vendorFoldersOnly)
            folder += "Tarvex/";

        // The length check refuses the folder itself: the path must name something inside it.
        if (location.payloadMayWrite && path.startsWith (folder) && path.length() > folder.length())
            return true;
    }

    return false;
}

TEST_F (DevServiceTest, EveryFileTheDemoCatalogueNamesIsListedForThePackageBuild)
{
    // The manifest from the demo data folder. Each entry must be at least 100000 bytes and install
    // somewhere a payload may write, and its file name is collected into "listed".
    const auto manifest = juce::JSON::parse (demoData().getChildFile ("packages.json"));
    std::set<juce::String> listed;

    for (const auto& entry : *manifest["packages"].getArray())
    {
        listed.insert (entry["file"].toString());
        EXPECT_GE ((juce::int64) entry["size"], 100000) << entry["file"].toString();
        EXPECT_TRUE (isInsideAnInstallFolder (entry["install_path"].toString())) << entry["file"].toString();
    }

    // The beta tester's catalogue is used, and the file name of every item's download URL must be
    // in the manifest.
    const auto catalogue = fetch (catalogueUrl (betaEmail, signIn (betaEmail, betaPassword))).xml();
    ASSERT_NE (catalogue, nullptr);

    for (auto* item : child (*catalogue, "mac")->getChildWithTagNameIterator ("item"))
    {
        EXPECT_EQ (listed.count (fileNameOf (child (*item, "url")->getAllSubText())), 1u)
            << child (*item, "url")->getAllSubText();

        // Every picture is a real image.
        const auto picture = fetch (juce::URL (child (*child (*item, "ui"), "image")->getAllSubText()));
        EXPECT_EQ (picture.status, 200);
        EXPECT_TRUE (juce::ImageFileFormat::loadFrom (picture.data.getData(), picture.data.getSize()).isValid());
    }

    const auto advert = fetch (juce::URL (child (*catalogue, "advert")->getStringAttribute ("image")));
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (advert.data.getData(), advert.data.getSize()).isValid());

    // Beta products come as JSON. The release taken is latest_release when present, otherwise
    // latest_dev, and its Mac installer file must also be in the manifest.
    const auto beta = juce::JSON::parse (fetch (serviceUrl ("get-beta-products.php")
                                                    .withParameter ("email", betaEmail)
                                                    .withParameter ("cookie", signIn (betaEmail, betaPassword)))
                                             .text());

    for (const auto& product : beta["products"].getDynamicObject()->getProperties())
    {
        const auto release = product.value.hasProperty ("latest_release") ? product.value["latest_release"]
                                                                          : product.value["latest_dev"];
        EXPECT_EQ (listed.count (release["installers"]["Mac"]["filename"].toString()), 1u);
    }
}

TEST_F (DevServiceTest, BetaBuildsAreOfferedToTestersOnly)
{
    auto betaReply = [this] (const juce::String& email, const juce::String& cookie)
    {
        return fetch (
            serviceUrl ("get-beta-products.php").withParameter ("email", email).withParameter ("cookie", cookie));
    };

    // The tester must get user id 1002 and exactly two products, each with a version, a private
    // download URL and a .pkg file name.
    const auto tester = betaReply (betaEmail, signIn (betaEmail, betaPassword));
    EXPECT_EQ (tester.status, 200);
    const auto json = juce::JSON::parse (tester.text());
    ASSERT_TRUE (json.isObject());
    EXPECT_EQ ((int) json["user_id"], 1002);
    ASSERT_TRUE (json["products"].isObject());

    const auto& products = json["products"].getDynamicObject()->getProperties();
    EXPECT_EQ (products.size(), 2);

    for (const auto& product : products)
    {
        // latest_release wins when both keys exist; latest_dev is used only when there is no
        // release.
        const auto release = product.value.hasProperty ("latest_release") ? product.value["latest_release"]
                                                                          : product.value["latest_dev"];
        ASSERT_TRUE (release.isObject()) << product.name.toString();
        EXPECT_TRUE (release["version"].toString().isNotEmpty());
        const auto mac = release["installers"]["Mac"];
        EXPECT_TRUE (
            mac["download_url"].toString().startsWith (juce::String (service->getOrigin()) + "/files/private/"));
        EXPECT_TRUE (mac["filename"].toString().endsWith (".pkg"));
    }

    // An account with no beta access still gets 200, with its own id 1001 and an empty products
    // object instead of an error.
    const auto other = betaReply (demoEmail, signIn (demoEmail, demoPassword));
    EXPECT_EQ (other.status, 200);
    const auto empty = juce::JSON::parse (other.text());
    EXPECT_EQ ((int) empty["user_id"], 1001);
    ASSERT_TRUE (empty["products"].isObject());
    EXPECT_EQ (empty["products"].getDynamicObject()->getProperties().size(), 0);

    // A cookie that names no session gets 401.
    EXPECT_EQ (betaReply (betaEmail, "expired").status, 401);
}

TEST_F (DevServiceTest, MailingListRemembersEachAddress)
{
    // Every call is a form POST; the GET at the end shows that the endpoint answers that method
    // with 405.
    auto send = [this] (const juce::String& email, const juce::String& action)
    {
        return fetch (serviceUrl ("mailing-list.php").withParameter ("email", email).withParameter ("action", action),
                      true);
    };

    struct Step
    {
        const char* email;
        const char* action;
        const char* reply;
    };
    // The steps run in order and share the service's state. The demo address starts unsubscribed,
    // reads YES after subscribing, also YES when written in other case, and NO again after
    // unsubscribing. The beta address starts subscribed, and an unknown address can subscribe.
    const Step steps[] = {
        { demoEmail, "status", "NO" },
        { demoEmail, "subscribe", "OK" },
        { demoEmail, "status", "YES" },
        { "Demo@Tarvex.test", "status", "YES" },
        { demoEmail, "unsubscribe", "OK" },
        { demoEmail, "status", "NO" },
        { betaEmail, "status", "YES" },
        { "stranger@example.org", "status", "NO" },
        { "stranger@example.org", "subscribe", "OK" },
        { "stranger@example.org", "status", "YES" },
    };

    for (const auto& step : steps)
    {
        const auto reply = send (step.email, step.action);
        EXPECT_EQ (reply.status, 200);
        EXPECT_EQ (reply.text(), step.reply) << step.email << " " << step.action;
    }

    // The same answers show in the service's own state, not just in the replies.
    EXPECT_TRUE (service->isSubscribed ("stranger@example.org"));
    EXPECT_FALSE (service->isSubscribed (demoEmail));

    // Signed out, the application asks with an empty address: neither YES nor NO.
    const auto anonymous = send ("", "status").text();
    EXPECT_NE (anonymous, "YES");
    EXPECT_NE (anonymous, "NO");

    // An unknown action gets 400.
    EXPECT_EQ (send (demoEmail, "delete").status, 400);
    EXPECT_EQ (
        fetch (serviceUrl ("mailing-list.php").withParameter ("email", demoEmail).withParameter ("action", "status"))
            .status,
        405);
}

TEST_F (DevServiceTest, AgreementInfoAndSitePagesAreServed)
{
    // Each agreement has an info.xml with its root tag and version number. The EULA lives on the
    // site and the NDA under the service path.
    struct Agreement
    {
        juce::URL info;
        const char* root;
        int version;
    };
    const Agreement agreements[] = {
        { siteUrl ("/eula/info.xml"), "eula", 3 },
        { serviceUrl ("nda/info.xml"), "nda", 1 },
    };

    for (const auto& agreement : agreements)
    {
        const auto root = fetch (agreement.info).xml();
        ASSERT_NE (root, nullptr);
        EXPECT_EQ (root->getTagName(), agreement.root);
        EXPECT_EQ (child (*root, "version")->getAllSubText().trim().getIntValue(), agreement.version);

        // The page address is absolute, or relative to the folder that holds info.xml.
        auto page = child (*root, "url")->getAllSubText().trim();

        // A relative address is resolved against the info file's folder. For example, "page.html"
        // next to ".../nda/info.xml" becomes ".../nda/page.html"; the true argument keeps the "/".
        if (!page.contains ("://"))
            page = agreement.info.toString (false).upToLastOccurrenceOf ("/", true, false) + page;

        const auto reply = fetch (juce::URL (page));
        EXPECT_EQ (reply.status, 200) << page;
        EXPECT_TRUE (reply.text().startsWith ("<!DOCTYPE html>")) << page;
    }

    // setEulaInfo takes a version and an absolute page address, and the next info.xml fetch
    // reflects both.
    service->setEulaInfo ({ 4, "https://example.org/eula-4.html" });
    const auto changed = fetch (siteUrl ("/eula/info.xml")).xml();
    ASSERT_NE (changed, nullptr);
    EXPECT_EQ (child (*changed, "version")->getAllSubText().getIntValue(), 4);
    EXPECT_EQ (child (*changed, "url")->getAllSubText(), "https://example.org/eula-4.html");

    struct Page
    {
        const char* path;
        int status;
    };
    // Known site pages give 200, and unknown or dot-prefixed paths give 404. Every reply, the 404s
    // included, carries an HTML body.
    const Page pages[] = {
        { "/", 200 },
        { "/license", 200 },
        { "/privacy-policy/", 200 },
        { "/register/", 200 },
        { "/my-account/lost-password/", 200 },
        { "/downloads", 200 },
        { "/shop/?product=tvx-sorrel", 200 },
        { "/beta-nda/", 200 },
        { "/no-such-page/", 404 },
        { "/.hidden", 404 },
    };

    for (const auto& page : pages)
    {
        const auto reply = fetch (siteUrl (page.path));
        EXPECT_EQ (reply.status, page.status) << page.path;
        EXPECT_TRUE (reply.text().containsIgnoreCase ("<html")) << page.path;
    }
}

TEST_F (DevServiceTest, AnalyticsHitsAreAcceptedAndLoggedInOrder)
{
    // An analytics hit is a GET with all its fields in the query, including the empty
    // kv_additional_info.
    const auto hit = siteUrl ("/write_log.php")
                         .withParameter ("source", "tarvex")
                         .withParameter ("product", "Tarvex Software Manager")
                         .withParameter ("kv_additional_info", "")
                         .withParameter ("name", "app_launched");
    EXPECT_EQ (fetch (hit).status, 200);

    // The log keeps arrival order, so this hit is the last entry. Its query pairs must match in
    // the order sent, with the empty value kept.
    const auto log = service->getRequestLog();
    ASSERT_FALSE (log.empty());
    EXPECT_EQ (log.back().method, "GET");
    EXPECT_EQ (log.back().path, "/write_log.php");
    const devservice::FieldList expected { { "source", "tarvex" },
                                           { "product", "Tarvex Software Manager" },
                                           { "kv_additional_info", "" },
                                           { "name", "app_launched" } };
    EXPECT_EQ (log.back().query, expected);
}

TEST_F (DevServiceTest, PackagesAndPicturesAreDownloadable)
{
    const auto origin = juce::String (service->getOrigin());

    // Public packages need no credentials, and the body must equal the fixture's publicPackage
    // bytes.
    const auto open = fetch (juce::URL (origin + "/files/public/KestrelKeys-1.1.5.pkg"));
    EXPECT_EQ (open.status, 200);
    EXPECT_EQ (open.data, publicPackage);

    // Private downloads need the account's e-mail address and a live session cookie;
    // otherwise the service answers with its login page, as for an expired session.
    const auto cookie = signIn (demoEmail, demoPassword);
    const auto privateUrl = juce::URL (origin + "/files/private/OndineSynth-2.3.0.pkg");

    const auto granted = fetch (privateUrl.withParameter ("email", demoEmail).withParameter ("cookie", cookie));
    EXPECT_EQ (granted.status, 200);
    EXPECT_EQ (granted.data, privatePackage);

    // The refused cases are no fields at all, the address alone, a stale cookie, and a live cookie
    // paired with another account's address.
    const juce::URL refused[] = {
        privateUrl,
        privateUrl.withParameter ("email", demoEmail),
        privateUrl.withParameter ("email", demoEmail).withParameter ("cookie", "stale"),
        privateUrl.withParameter ("email", betaEmail).withParameter ("cookie", cookie),
    };

    for (const auto& url : refused)
    {
        const auto reply = fetch (url);
        // A refusal is not an error status: the reply is 200 with an HTML page, and it stays under
        // 100000 bytes, so it is not the package.
        EXPECT_EQ (reply.status, 200) << url.toString (true);
        EXPECT_TRUE (reply.text().startsWith ("<!DOCTYPE html>")) << url.toString (true);
        EXPECT_LT (reply.data.getSize(), 100000u);
    }

    // Files the data folder names but the packages folder lacks are missing.
    EXPECT_EQ (fetch (juce::URL (origin + "/files/public/SorrelEQ-3.0.1.pkg")).status, 404);
    // A missing image is likewise 404, while a known image decodes.
    EXPECT_EQ (fetch (juce::URL (origin + "/files/images/no-such.png")).status, 404);

    const auto picture = fetch (juce::URL (origin + "/files/images/tvx-ondine.png"));
    EXPECT_EQ (picture.status, 200);
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (picture.data.getData(), picture.data.getSize()).isValid());
}
