# Pacing and rate control: media scheduler, rate controller and the
# virtual-time link simulator they are tested on. The simulator lives under
# bench/media-transport so that the benchmark program compiles it too.
add_library(halvern_media_transport_linksim STATIC
  ${PROJECT_SOURCE_DIR}/bench/media-transport/LinkSimulator.cpp
  ${PROJECT_SOURCE_DIR}/bench/media-transport/SimulatedSession.cpp)
target_link_libraries(halvern_media_transport_linksim PUBLIC halvern_media_transport halvern_viewer_protocol)

file(GLOB rate_test_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/MediaScheduler*Test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RateController*Test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LinkSimulatorTest.cpp)
halvern_test(media_transport_rate_tests
  SOURCES ${rate_test_sources}
  DEPS halvern_media_transport_linksim halvern_media_transport halvern_viewer_protocol)
