#pragma once

/** Where the production system lives. Tests and the demo replace the web service with "--url="
    and the vendor web site with "--site="; the analytics endpoint is passed to its destination.
*/
namespace downloader::deployment
{
/** The vendor web site: EULA information, licence, register, lost-password, privacy and shop pages. */
inline constexpr const char* vendorSite = "https://www.tarvexsoftware.com";

/** The web service's default base address, below the vendor web site. */
inline constexpr const char* servicePath = "/keld/";

/** The analytics endpoint. */
inline constexpr const char* analyticsEndpoint = "https://analytics.tarvexsoftware.com/write_log.php";

/** The address customers write to for support. */
inline constexpr const char* supportEmail = "support@tarvexsoftware.com";

/** The invitation to the beta testers' chat server. */
inline constexpr const char* testersChatInvite = "https://discord.gg/tarvex-testers";

/** The shop page, below the vendor web site. */
inline constexpr const char* shopPath = "/shop/";
} // namespace downloader::deployment
