# The purge as an ordinary user in the test guest (label "guest"): through the helper where polkit
# allows it, else the user's own delegated cgroup v2 group. Included once tests/guest has defined
# corvane_add_guest_test.
corvane_add_guest_test(NAME guest.PurgeAsAnOrdinaryUser SCENARIO plain TIMEOUT 240
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/guest_purge_checks.sh ${CMAKE_BINARY_DIR})
