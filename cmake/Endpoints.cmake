# The maker's endpoints are build settings so that tests can build the programs against local stand-ins.
set(QORVEL_MANIFEST_URL "https://office.qorvel.com/office/manifest.xml" CACHE STRING "Office add-in manifest address")
set(QORVEL_UPDATE_SERVICE_URL "https://update.qorvel.com" CACHE STRING "Base address of the update service")
# The assistant's own version: compared with the update service's releases and handed to the updater.
set(QORVEL_APP_VERSION "v0.1.3" CACHE STRING "The assistant's version")
