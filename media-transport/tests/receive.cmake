# The receive side: reassembler with repair groups and retransmission
# requests, feedback builder, recovery planner, fast resume plan, input
# sequencer and splitter.
file(GLOB receive_test_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/Reassembler*Test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RepairGroupsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FeedbackBuilderTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecoveryPlannerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyframeGateTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FastResumePlanTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InputSequencerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InputSplitterTest.cpp)
if(receive_test_sources)
  halvern_test(media_transport_receive_tests
    SOURCES ${receive_test_sources}
    DEPS halvern_media_transport halvern_viewer_protocol halvern_test_support)
endif()
