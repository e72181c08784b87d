# Every value fixed when the launcher is built. Each is a cache variable, so a
# build for a real service overrides it with -DVORA_<NAME>=..., and tools and
# tests outside the code read the values back from the build's CMakeCache.txt.
# The values below are the development defaults; none of them is a secret of
# a real service.

function(vora_setting name value doc)
  set(VORA_${name} "${value}" CACHE STRING "${doc}")
endfunction()

vora_setting(PRODUCT_NAME        "Vora 游戏加速器"                          "Product display name (shortcut and window title)")
vora_setting(WINDOW_CLASS        "Vora"                                    "X11 class of the launcher's windows, named by StartupWMClass in its menu entries")

# Operations service base URLs (each ends with "/"), production list in its fixed order.
vora_setting(PROD_BASE_URL_0     "https://ops.vora-play.com/"              "Production base URL, retry index 0")
vora_setting(PROD_BASE_URL_1     "http://47.96.121.38:8080/"               "Production base URL, retry index 1 (plain HTTP, address and port)")
vora_setting(PROD_BASE_URL_2     "https://ops-api.vora-play.net/"          "Production base URL, retry index 2")
vora_setting(PROD_BASE_URL_3     "https://ops-bk2.vora-play.com/"          "Production base URL, retry index 3")
vora_setting(PROD_BASE_URL_4     "https://ops-bk3.vora-play.cn/"           "Production base URL, retry index 4")
vora_setting(PROD_DEFAULT_BASE_URL "https://ops-api.vora-play.net/"        "Production default base URL (same host as retry index 2)")
vora_setting(TEST_BASE_URL_1     "http://127.0.0.1:18790/"                 "First test environment base URL (launch mode 1)")
vora_setting(TEST_BASE_URL_2     "http://127.0.0.1:18791/"                 "Second test environment base URL (launch mode 2)")
vora_setting(NETBAR_BASE_URL     "https://netbar-ops.vora-play.com/"       "Net-bar production base URL")
vora_setting(NETBAR_TEST_BASE_URL_1 "http://127.0.0.1:18792/"              "Net-bar first test base URL")
vora_setting(NETBAR_TEST_BASE_URL_2 "http://127.0.0.1:18793/"              "Net-bar second test base URL")
vora_setting(ANALYTICS_BASE_URL  "https://sa.vora-play.com/"               "Analytics collector base URL")
vora_setting(NETBAR_ANALYTICS_URL "https://sa-netbar.vora-play.com/sa?project=netbar" "Net-bar analytics collector URL")

# Client identity pairs (application identifier, business type), 18 to 20 characters.
vora_setting(APP_ID_DEFAULT      "vora_pc_client_2019"                     "Default application identifier")
vora_setting(BUSI_TYPE_DEFAULT   "vora_busi_desktop01"                     "Default business type")
vora_setting(APP_ID_NETBAR       "vora_netbar_client8"                     "Net-bar application identifier")
vora_setting(BUSI_TYPE_NETBAR    "vora_busi_netbar001"                     "Net-bar business type")
vora_setting(APP_ID_THIRD        "vora_lite_client_07"                     "Third application identifier")
vora_setting(BUSI_TYPE_THIRD     "vora_busi_lite0007"                      "Third business type")

# Keys. Development values; a release build passes its own with -D.
vora_setting(SIGNING_KEY         "k7m2q9x4b8n3v6c1z5h0j2w7r4t9y3p6"         "Request signing key (32 lower-case letters/digits)")
vora_setting(USER_INFO_KEY       "3f9a1c7e5b2d8046af13c9e7b5d20864"         "User-info key (32 lower-case hex)")
vora_setting(LAUNCH_KEY          "583016"                                  "Launch key: RC4 key of start data and relaunch token (6 digits)")
vora_setting(PROOF_WORD          "lanterns"                                "Fixed word of the daily launch proof (8 lower-case letters)")
vora_setting(LOG_KEY             "{5C3A9E21-7B4D-4F08-9A6E-1D2C3B4A5F60}"  "Hiding key of enciphered log lines (braced GUID)")

# Publisher keys of signed releases: Base64 Ed25519 public keys ("vora-release
# keygen" writes one), separated by commas while keys roll over. Empty: update
# lists are not verified. Set: only lists signed by one of them are installed.
vora_setting(UPDATE_PUBLIC_KEY   ""                                        "Publisher public keys for signed releases (comma-separated; empty: not verified)")

vora_setting(FALLBACK_RESOLVERS  "223.5.5.5,119.29.29.29,114.114.114.114,8.8.8.8" "Public DNS resolvers for the fallback request")
vora_setting(SERVICE_PAGE_URL    "https://www.vora-play.com/service"       "Customer-service page opened by the failure dialog")

# Build switches ("0" off, "1" on).
vora_setting(NETBAR_EDITION      "0"                                       "Net-bar edition switch")
vora_setting(CHANNEL_BRANDING    "0"                                       "Channel branding switch")

# The up-to-date filter trusts its digest cache for files whose metadata is
# unchanged, but hashes every file again once its last full pass is this many
# days old (whole days, 0: every start hashes everything).
vora_setting(DIGEST_FULL_PASS_DAYS "7"                                     "Days between full re-hashes of the installed files")
if(NOT VORA_DIGEST_FULL_PASS_DAYS MATCHES "^[0-9]+$")
  message(FATAL_ERROR "VORA_DIGEST_FULL_PASS_DAYS must be a whole number of days, not '${VORA_DIGEST_FULL_PASS_DAYS}'")
endif()
