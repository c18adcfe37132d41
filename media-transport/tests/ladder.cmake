halvern_test(media_transport_ladder_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VideoQualityLadderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CaptureActivityTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameRateLimiterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SilenceHoldTest.cpp
  DEPS halvern_media_transport)
