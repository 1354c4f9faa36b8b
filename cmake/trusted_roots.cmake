# The upload client trusts only the public roots compiled in here, taken from Debian's
# ca-certificates (the Mozilla list) when configuring; the system store is never consulted.
file(GLOB KESTROVA_ROOT_FILES /usr/share/ca-certificates/mozilla/*.crt)
list(SORT KESTROVA_ROOT_FILES)
if(NOT KESTROVA_ROOT_FILES AND EXISTS /etc/ssl/certs/ca-certificates.crt)
  set(KESTROVA_ROOT_FILES /etc/ssl/certs/ca-certificates.crt)
endif()
if(NOT KESTROVA_ROOT_FILES)
  message(FATAL_ERROR "no root certificates found: install the ca-certificates package")
endif()
set(KESTROVA_ROOTS_PEM "")
foreach(root_file ${KESTROVA_ROOT_FILES})
  file(READ ${root_file} root_pem)
  string(APPEND KESTROVA_ROOTS_PEM "${root_pem}\n")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KESTROVA_ROOT_FILES})
set(KESTROVA_ROOTS_SOURCE ${CMAKE_BINARY_DIR}/generated/trusted_roots_pem.cpp)
# Split into pieces: one string literal of the whole list would pass compilers' limits.
string(LENGTH "${KESTROVA_ROOTS_PEM}" roots_length)
set(roots_pieces "")
set(offset 0)
while(offset LESS roots_length)
  string(SUBSTRING "${KESTROVA_ROOTS_PEM}" ${offset} 16000 piece)
  string(APPEND roots_pieces "R\"pem(${piece})pem\"\n")
  math(EXPR offset "${offset} + 16000")
endwhile()
file(CONFIGURE OUTPUT ${KESTROVA_ROOTS_SOURCE} CONTENT
"// Generated when configuring from the ca-certificates package; do not edit.
#include \"upload/trust_store.h\"

namespace kestrova::upload {
namespace {
constexpr char kRoots[] =
${roots_pieces};
}  // namespace

std::string_view compiled_root_certificates() { return {kRoots, sizeof kRoots - 1}; }

}  // namespace kestrova::upload
" @ONLY)
target_sources(kestrova_core PRIVATE ${KESTROVA_ROOTS_SOURCE})
