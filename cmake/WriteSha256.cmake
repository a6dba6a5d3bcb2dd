# Writes <ARCHIVE>.sha256 beside the archive in sha256sum's format (the hash, two blanks, the file's
# name), so that `sha256sum -c` checks a download in the same folder.
#   cmake -DARCHIVE=<file> -P WriteSha256.cmake
file(SHA256 "${ARCHIVE}" hash)
get_filename_component(name "${ARCHIVE}" NAME)
file(WRITE "${ARCHIVE}.sha256" "${hash}  ${name}\n")
