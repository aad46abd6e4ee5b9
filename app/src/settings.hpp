// Build settings, compiled into the program by the build variant (never read at run time).
#pragma once

#include <string_view>

namespace korvanta::settings {

extern const std::string_view kHost;           // the web application's host
extern const std::string_view kSigninHost;     // Google account sign-in host
extern const std::string_view kSiteUrl;        // product web site, an https URL
extern const std::string_view kSupportEmail;   // shown in Help and opened as mailto:
extern const std::string_view kDownloadHost;   // first update endpoint's host
extern const std::string_view kSiteHost;       // second update endpoint's host
extern const std::string_view kUpdaterPubkey;  // base64 of a minisign public-key file

}  // namespace korvanta::settings
