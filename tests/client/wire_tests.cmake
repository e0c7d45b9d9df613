# The wire side: messages and replies, cursors, commands and inserts, against a scripted peer
# and the test server.
brindle_test(client_wire_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wire/message_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/wire/cursor_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/wire/command_insert_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/wire/unconnected_test.cc
  LIBS brindle_client brindle_test_server)

# The cursor's reply blocks, counted (tests/support/counted_blocks.h).
brindle_test(client_wire_blocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire/blocks_test.cc
  LIBS brindle_client)
brindle_count_allocations(client_wire_blocks_test)
