# Read by cpack for each package it makes, with CPACK_GENERATOR naming it.
# Perl's package owns /usr/bin/corelist and its manual page (a lister of
# Perl's core modules), so the Debian package installs under /opt: the
# workflow puts /opt/corebat-corelist/bin in front of its PATH, and man finds
# the pages through that entry. An archive holds bin/ and share/ under its
# one top directory, for any prefix a user unpacks it into.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/${CPACK_PACKAGE_NAME})
endif()
