# Throwaway code-signing certificates for the signature tests, made at build time: the test publisher,
# the same names on a new key (a renewed certificate), and another publisher. Each lands in a folder of
# its own under `out`: signer.pfx, password, signer.pem.
set(QORVEL_TEST_PUBLISHERS first renewed other)
set(qorvel_publisher_subject_first "/CN=Qorvel test signer/O=Qorvel")
set(qorvel_publisher_subject_renewed "/CN=Qorvel test signer/O=Qorvel")
set(qorvel_publisher_subject_other "/CN=Someone else/O=Other Publisher")

function(qorvel_test_publishers out)
  set(outputs)
  set(commands)
  foreach(publisher ${QORVEL_TEST_PUBLISHERS})
    list(APPEND outputs ${out}/${publisher}/signer.pfx)
    list(APPEND commands COMMAND bash ${PROJECT_SOURCE_DIR}/tests/release/make_signing_cert.sh
                                 ${out}/${publisher} ${qorvel_publisher_subject_${publisher}})
  endforeach()
  add_custom_command(OUTPUT ${outputs} ${commands}
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/release/make_signing_cert.sh
    COMMENT "Test code-signing certificates in ${out}" VERBATIM)
endfunction()

# Appends to `commands` (a list of COMMAND lines for add_custom_command) the signing of `in` into `out`
# with one of the publishers made in `certs`.
function(qorvel_sign_command commands certs publisher in out)
  find_program(QORVEL_TEST_OSSLSIGNCODE osslsigncode REQUIRED)
  list(APPEND ${commands} COMMAND ${QORVEL_TEST_OSSLSIGNCODE} sign -pkcs12 ${certs}/${publisher}/signer.pfx
       -readpass ${certs}/${publisher}/password -h sha256 -n qorvel-test -in ${in} -out ${out})
  set(${commands} ${${commands}} PARENT_SCOPE)
endfunction()
