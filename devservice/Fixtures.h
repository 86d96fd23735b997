#pragma once

#include <string>
#include <vector>

namespace devservice
{

/** One customer account of the simulated shop. */
struct Account
{
    std::string email;
    std::string password;
    std::vector<std::string> ownedProductIds;
    bool betaTester = false;
    int userId = 0;
    bool subscribed = false; /**< on the mailing list when the service starts */

    bool owns (const std::string& productId) const;
};

/** Version and page address of one agreement, as its info.xml publishes them. */
struct AgreementInfo
{
    int version = 0;
    std::string url; /**< absolute, or relative to the folder of info.xml */
};

/**
    The data folder the simulator serves from. Layout:

    - service.json: "base_path", "min_downloader_version", "version_message", "version_url",
      "display_message", "eula" and "nda" ({"version", "url"}), "browser_login_email".
    - accounts.json: {"accounts": [{"email", "password", "owned": [ids], "beta_tester",
      "user_id", "subscribed"}]}; the first account is the demo account.
    - catalogue.xml: the get-products.php reply; the server adds each item's "owned" flag
      for the signed-in account.
    - beta-products.json: the get-beta-products.php reply for beta testers; the server sets
      "user_id" (and answers an empty "products" object to other accounts).
    - images/: product pictures and the advert, served at /files/images/.
    - packages/: installer packages (the default packages folder), served at /files/public/
      and /files/private/.
    - site/: the vendor web site's pages, served at the site root.

    Every "{{SERVER}}" in the texts above is replaced by the running server's origin,
    for example "http://127.0.0.1:8765", so that their addresses point at the simulator.
*/
class Fixtures
{
public:
    Fixtures() = default;

    /** Reads the data folder. Returns false with a message in error when a file is
        missing or does not parse.
    */
    bool load (const std::string& dataFolder, std::string& error);

    /** The account with this e-mail address (compared ignoring ASCII case), or nullptr. */
    const Account* findAccount (const std::string& email) const;

    /** The get-products.php reply for this account. */
    std::string renderCatalogue (const Account& account, const std::string& origin) const;

    /** The get-beta-products.php reply for this account. */
    std::string renderBetaProducts (const Account& account, const std::string& origin) const;

    /** Replaces every "{{SERVER}}" in text by origin. */
    static std::string substituteServer (std::string text, const std::string& origin);

    std::string dataFolder;
    std::string basePath = "/keld/";
    int minimumApiVersion = 1;
    std::string versionMessage;
    std::string versionUrl;
    std::string displayMessage;
    AgreementInfo eula;
    AgreementInfo nda;
    std::string browserLoginEmail;
    std::vector<Account> accounts;

private:
    std::string catalogueTemplate;
    std::string betaProductsTemplate;
};

/** Lower-cases ASCII letters; e-mail addresses are compared this way. */
std::string toLowerAscii (std::string text);

} // namespace devservice
