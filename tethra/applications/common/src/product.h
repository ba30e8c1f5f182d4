#pragma once
// The product's names and the settings the implementer chose for it.

namespace vekt {

// Shown in titles, the error dialog and the data folder's name.
constexpr const char* PRODUCT_NAME = "Tethra 3";
constexpr const char* PRODUCT_VERSION = "v3.26";
// Version and platform, as the error dialog and crash reports show them.
constexpr const char* PRODUCT_IDENTIFIER = "Tethra 3 v3.26 (linux x64)";
// The first line of every log file.
constexpr const char* PRODUCT_BANNER = "Tethra 3 v3.26 (linux x64) vanilla";
// Qt's application name; also names the single-instance lock and the crash reports.
constexpr const char* PRODUCT_APPLICATION = "Tethra3";
constexpr const char* PRODUCT_ORGANISATION = "Zentrik";

// Settings: the organisation's web domain (Qt settings), where support is
// reached and where new versions are published, and the crash-report database.
constexpr const char* PRODUCT_ORGANISATION_DOMAIN = "zentrik.example";
constexpr const char* PRODUCT_SUPPORT_ADDRESS = "support@zentrik.example";
constexpr const char* PRODUCT_WEB_SITE = "https://www.zentrik.example/tethra";
constexpr const char* PRODUCT_CRASH_DATABASE = "tethra3";

}  // namespace vekt
