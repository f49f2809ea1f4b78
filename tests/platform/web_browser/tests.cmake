# The page viewer against the HTTP recorder (tests/common/http_recorder.h).
quintrel_test(NAME tst_web_browser SYSTEMS unix windows LIBS quintrel_web_browser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_web_browser.cpp ${PROJECT_SOURCE_DIR}/tests/common/http_recorder.h)
quintrel_test_uses(tst_web_browser http_recorder)
quintrel_test(NAME tst_response_reader SYSTEMS unix windows LIBS quintrel_web_browser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_response_reader.cpp)
