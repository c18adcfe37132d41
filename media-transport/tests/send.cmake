# The send side: Reed-Solomon, packetizer, adaptive FEC, retransmit buffer,
# route gate and frame sender.
file(GLOB send_test_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/ReedSolomonTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PacketizerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdaptiveFECTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RetransmitBufferTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RouteSwitchGateTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameSender*Test.cpp)
halvern_test(media_transport_send_tests
  SOURCES ${send_test_sources}
  DEPS halvern_media_transport halvern_viewer_protocol)
