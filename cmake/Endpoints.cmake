# The maker's endpoints are build settings so that tests can build the programs against local stand-ins.
set(QORVEL_MANIFEST_URL "https://office.qorvel.com/office/manifest.xml" CACHE STRING "Office add-in manifest address")
set(QORVEL_UPDATE_SERVICE_URL "https://update.qorvel.com" CACHE STRING "Base address of the update service")
# The add-in's test server on the local network, whose origin (https, port 9800) downloaded manifests
# have rewritten to the public one.
set(QORVEL_MANIFEST_TEST_SERVER "192.168.1.100" CACHE STRING "Private address of the add-in test server")
