pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)

halvern_test(media_transport_audio_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AudioPacketizerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioRedundancyPolicyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioBudgetTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioJitterBufferTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DriftControllerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AVSyncPolicyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioOpusChannelTest.cpp
  DEPS halvern_media_transport PkgConfig::OPUS halvern_test_support)
