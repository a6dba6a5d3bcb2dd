# The maker's endpoints are build settings so that tests can build the programs against local stand-ins.
set(QORVEL_MANIFEST_URL "https://office.qorvel.com/office/manifest.xml" CACHE STRING "Office add-in manifest address")
set(QORVEL_UPDATE_SERVICE_URL "https://update.qorvel.com" CACHE STRING "Base address of the update service")
set(QORVEL_WPS_ADDON_URL "https://wps.qorvel.com/addons/qorvel_wps_ai/" CACHE STRING "Base address of the WPS add-in host, ending in /")
# The assistant's own version: compared with the update service's releases and handed to the updater.
set(QORVEL_APP_VERSION "v0.1.3" CACHE STRING "The assistant's version")
# The add-in's test server on the local network, whose origin (https, port 9800) downloaded manifests
# have rewritten to the public one.
set(QORVEL_MANIFEST_TEST_SERVER "192.168.1.100" CACHE STRING "Private address of the add-in test server")
