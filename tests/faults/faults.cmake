# Fault tests: a misbehaving child, the program killed, the store on a full
# disk and shared by two instances, a server that never answers.
quintrel_test(NAME tst_faults_child SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_faults_child.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reference_cutter.h TIMEOUT 600 LABELS faults)
# The real program on an X session of the test's own, killed while its server runs.
quintrel_test(NAME tst_faults_kill SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_faults_kill.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_run.h TIMEOUT 300 LABELS faults)
# The store on a full disk, two instances (this test's own binary run as
# workers) saving and loading at once, another instance holding the store at the
# first activation, and a store that another account could change.
quintrel_test(NAME tst_faults_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_faults_store.cpp
  TIMEOUT 300 LABELS faults)
# The real program on an X session of the test's own, against servers that never
# answer, dribble, or send without end.
quintrel_test(NAME tst_faults_shutdown SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_faults_shutdown.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_run.h ${PROJECT_SOURCE_DIR}/tests/common/http_recorder.h
  TIMEOUT 300 LABELS faults)
quintrel_test_uses(tst_faults_shutdown http_recorder)
