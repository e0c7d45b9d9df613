# The connection side of the wire client: error state, network layer, lifecycle and master
# check, namespace check (client_connection_test), and the release paths in an executable that
# counts every C block taken and freed (client_connection_release_test). Test suites are named
# Connection*.
set(CLIENT_CONNECTION_DIR ${CMAKE_CURRENT_LIST_DIR}/connection)

brindle_test(client_connection_test
  SOURCES
    ${CLIENT_CONNECTION_DIR}/error_state_test.cc
    ${CLIENT_CONNECTION_DIR}/network_test.cc
    ${CLIENT_CONNECTION_DIR}/lifecycle_test.cc
    ${CLIENT_CONNECTION_DIR}/namespace_test.cc
  LIBS brindle_client brindle_test_server)
# The network tests script name resolution (network_test.cc): getaddrinfo is wrapped.
target_link_options(client_connection_test PRIVATE "LINKER:--wrap=getaddrinfo")

# Release paths, with every C block counted (tests/support/counted_blocks.h).
brindle_test(client_connection_release_test
  SOURCES ${CLIENT_CONNECTION_DIR}/release_test.cc
  LIBS brindle_client brindle_test_server)
brindle_count_allocations(client_connection_release_test)
