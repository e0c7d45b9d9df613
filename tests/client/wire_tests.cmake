# The wire side: messages and replies, cursors, commands and inserts, against a scripted peer
# and the test server.
brindle_test(client_wire_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/support/scripted_peer.cc
    ${CMAKE_CURRENT_LIST_DIR}/wire/message_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/wire/cursor_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/wire/command_insert_test.cc
  LIBS brindle_client brindle_test_server)
target_include_directories(client_wire_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_CURRENT_LIST_DIR}/wire)

# The cursor's reply blocks, counted (tests/memory/counted_blocks.h).
brindle_test(client_wire_blocks_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wire/blocks_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/../memory/counted_blocks.cc
    ${CMAKE_CURRENT_LIST_DIR}/support/scripted_peer.cc
  LIBS brindle_client)
target_include_directories(client_wire_blocks_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_CURRENT_LIST_DIR}/wire ${CMAKE_CURRENT_LIST_DIR}/../memory)
target_link_options(client_wire_blocks_test PRIVATE "LINKER:--wrap=malloc,--wrap=calloc,--wrap=free")
