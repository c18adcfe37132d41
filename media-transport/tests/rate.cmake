# Pacing and rate control: media scheduler and rate controller, tested on
# the virtual-time link simulator of test-support.
file(GLOB rate_test_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/MediaScheduler*Test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RateController*Test.cpp)
halvern_test(media_transport_rate_tests
  SOURCES ${rate_test_sources}
  DEPS halvern_test_support halvern_media_transport halvern_viewer_protocol)
